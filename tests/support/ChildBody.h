#pragma once
// A second process for a test: a named piece of code of the test program,
// which the program runs when it is started again with that name (its own
// main looks for it). Children are started through the same child-process
// type as the worker, so the tests need no fork.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/Event.h"

namespace ovra::test {

// Long enough for any step of a test on a loaded machine; a wait that runs
// into it is a failure, never a hang.
inline constexpr std::chrono::milliseconds kWaitLimit{10000};

using ChildBody = int (*)(const std::vector<std::string>& arguments);

struct ChildBodyRegistration {
    ChildBodyRegistration(const char* name, ChildBody body);
};

// Defines the child body `name`; it ends the child with its result.
#define OVRA_CHILD_BODY(name)                                                             \
    static int name(const std::vector<std::string>& arguments);                            \
    static const ::ovra::test::ChildBodyRegistration name##Registration(#name, &name); \
    static int name([[maybe_unused]] const std::vector<std::string>& arguments)

// Starts body `name` with `arguments` in a new copy of this test program,
// with this process's environment and standard streams, or as `options`
// say.
platform::ChildProcess startChild(const std::string& name, const std::vector<std::string>& arguments = {},
                                  const platform::ChildProcess::Options& options = {});
#if !defined(_WIN32)
// The same, with SIGCHLD ignored from the child's start, as a daemon that
// wants no zombies runs (bash ignores it when told to, and the disposition stays
// through exec): the system reaps the child's own children itself.
platform::ChildProcess startChildIgnoringChildEnds(const std::string& name, const std::vector<std::string>& arguments = {},
                                                   const platform::ChildProcess::Options& options = {});
#endif
// Starts it and waits for its end: its exit status, nothing at the limit
// (the child is then killed).
std::optional<int> runChild(const std::string& name, const std::vector<std::string>& arguments = {},
                            std::chrono::milliseconds limit = kWaitLimit);

// A program started with a command line of someone else's (a stand-in for
// the worker, say) is this test program when the variable names a body: it
// runs that body with the whole command line as its arguments.
inline constexpr char kChildBodyVariable[] = "OVRATEST_CHILD_BODY";

// For the test program's main: runs the body that argv, or else the
// variable, asks for. Nothing when neither asks for one.
std::optional<int> runRequestedChildBody(int argc, char** argv);

// A handshake between processes, by name: one side raises it, the other
// waits for it, bounded.
class Signal {
public:
    // A signal of a name no other test uses; its name goes to the child.
    Signal();
    const std::string& name() const { return m_Name; }
    bool wait(std::chrono::milliseconds limit = kWaitLimit) const { return m_Event->waitSignalled(limit); }
    void raise() { m_Event->set(); }

    // For the child: the signal named `name`.
    static bool raise(const std::string& name) { return platform::NamedEvent::signalByName(name); }
    static bool wait(const std::string& name, std::chrono::milliseconds limit = kWaitLimit);

private:
    std::string m_Name;
    std::optional<platform::NamedEvent> m_Event;
};

}  // namespace ovra::test
