/*
 * Raises a pending interruption as a JobInterrupted carrying its number, and prints messages on
 * standard error under the program's name, passed through printable first.
 */
#include "tools/ovraconv-job/JobErrors.h"

#include <cstdio>

#include "platform/Interruption.h"
#include "tools/joblib/Printable.h"

namespace ovra::job {

void checkInterruption(const std::string& during) {
    if (const int number = platform::interruption()) {
        throw JobInterrupted(number, "interrupted by " + platform::interruptionName(number) + " " + during);
    }
}

void tellUser(const std::string& text) {
    std::fprintf(stderr, "ovraconv-job: %s\n", printable(text, true).c_str());
}

}  // namespace ovra::job
