/*
 * Builds the library's exception: a message, its code and an optional exit status.
 */
#include "ovraconv/Error.h"

namespace ovraconv {

Error::Error(ErrorCode code, const std::string& message, std::optional<int> exitStatus)
    : std::runtime_error(message), m_Code(code), m_ExitStatus(exitStatus) {}

}  // namespace ovraconv
