// The options that size a job come from the command line: whatever their
// words, the driver reads them or refuses them, and a job they describe is
// laid out, its lines held, pictures and memory weighed, or refused with
// JobRefused, before anything is made. The input is the command line, one
// word per line; runs that name page or plate files are left out (they would
// read whatever files the words name).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tools/jobcore/JobSetUp.h"
#include "tools/ovraconv-job/CommandLine.h"
#include "tools/ovraconv-job/JobRun.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n' || c == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    std::ostringstream out, err;
    const ovra::job::CommandLine line = ovra::job::parseCommandLine(words, out, err);
    if (!line.options || line.options->page || !line.options->plates.empty()) return 0;
    try {
        const ovra::job::PageShape shape = ovra::job::chartShape(*line.options);
        const ovra::job::JobPlan plan = ovra::job::planJob(line.options->settings, shape, 4);
        // What a job that is not refused promises its parts.
        const ovra::job::Layout& layout = plan.layout;
        if (plan.windowLines < 1 || plan.windowLines > plan.height || layout.passCount < 1 ||
            plan.pictures.scale < 1 || plan.pictures.sideWidth > ovra::job::kPictureSideLimit ||
            plan.pictures.height > ovra::job::kPictureSideLimit) {
            std::abort();
        }
    } catch (const ovra::job::JobRefused&) {
        // refused, saying why
    }
    return 0;
}
