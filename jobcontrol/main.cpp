#include "jobcontrol/ProcessEntry.h"
#include "platform/Process.h"

namespace {

// Static initialisers open files (the default lock), so how the process was
// started is made safe before the first of them runs: a priority
// constructor runs ahead of every ordinary one.
[[gnu::constructor(101)]] void prepareBeforeStaticInitialisers() { ovra::platform::prepareProcess(); }

}  // namespace

int main(int argc, char** argv) { return ovra::runWorker(argc, argv); }
