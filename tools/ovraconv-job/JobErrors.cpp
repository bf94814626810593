#include "tools/ovraconv-job/JobErrors.h"

#include "platform/Interruption.h"

namespace ovra::job {

void checkInterruption(const std::string& during) {
    if (const int number = platform::interruption()) {
        throw JobInterrupted(number, "interrupted by " + platform::interruptionName(number) + " " + during);
    }
}

}  // namespace ovra::job
