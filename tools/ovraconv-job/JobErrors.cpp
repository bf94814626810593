#include "tools/ovraconv-job/JobErrors.h"

#include "tools/ovraconv-job/OsFacilities.h"

namespace ovra::job {

void checkInterruption(const std::string& during) {
    if (const int signal = os::interruption()) {
        throw JobInterrupted(signal, "interrupted by " + os::signalName(signal) + " " + during);
    }
}

}  // namespace ovra::job
