// The main of every test program: a child body when the program was started
// as a test's second process, the tests otherwise.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "platform/ProcessThreads.h"
#include "platform/Thread.h"
#include "tests/support/ChildBody.h"

namespace {

#if defined(_WIN32)
// GoogleTest on Windows gives every thread that has used its per-thread
// state (a SCOPED_TRACE, a failure) a watcher thread of its own, which
// waits for that thread to end. The main thread's watcher would still wait
// when the process ends, and a 32-bit process under Wine that ends while
// another of its threads lives now and then dies in Wine's own taking down
// of that thread (SIGSEGV, after its exit code was set). So there the tests
// run on a thread of their own, and the program ends once that thread and
// every watcher are gone.
void runTests(void* result) { *static_cast<int*>(result) = RUN_ALL_TESTS(); }

int runAllTests() {
    int result = 1;
    auto tests = ovra::platform::JoinableThread::start(runTests, &result);
    if (!tests) {
        std::fprintf(stderr, "cannot start the thread of the tests\n");
        return 1;
    }
    tests->join();
    if (!ovra::platform::awaitOnlyThread(std::chrono::seconds(10))) {
        std::fprintf(stderr, "a thread of the test program did not end within 10 s of the tests\n");
        return result != 0 ? result : 1;
    }
    return result;
}
#else
int runAllTests() { return RUN_ALL_TESTS(); }
#endif

}  // namespace

int main(int argc, char** argv) {
    if (const auto code = ovra::test::runRequestedChildBody(argc, argv)) {
        return *code;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return runAllTests();
}
