/*
 * Tells whether standard error goes to a terminal, using isatty().
 */
#include "platform/Console.h"

#include <unistd.h>

namespace ovra::platform {

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace ovra::platform
