// ovraconv-job: prints a page through a real OvraConvExe worker, playing the
// parent application's part, and shows what the head would print.

#include <iostream>
#include <string>
#include <vector>

#include "platform/Interruption.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "tools/ovraconv-job/CommandLine.h"
#include "tools/ovraconv-job/JobRun.h"

int main(int argc, char** argv) {
    // Before anything else: standard streams that were closed point at the
    // null device, a write to a closed pipe or past a file-size limit fails
    // with a message instead of ending the run, and an interruption from now
    // on ends the run with its files cleaned up.
    ovra::platform::prepareProcess();
    ovra::platform::catchInterruptions();

    // The arguments in UTF-8, as every name of the driver is (on Windows
    // the C runtime's argv holds the active code page's text instead).
    std::vector<std::string> arguments = ovra::platform::programArguments(argc, argv);
    const ovra::job::CommandLine line = ovra::job::parseCommandLine(arguments, std::cout, std::cerr);
    if (!line.options) {
        return line.exitStatus;
    }
    return ovra::job::runJob(*line.options);
}
