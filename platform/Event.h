#pragma once
// Manual-reset events: a named one that another process can signal by name,
// and an unnamed one private to the process.

#include <memory>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

namespace ovra::platform {

// A named event is a FIFO in the object directory: it is signalled while at
// least one byte is unread in it.
class NamedEvent {
public:
    // Creates the FIFO, not signalled, or opens the existing one. Null on failure.
    static std::unique_ptr<NamedEvent> createOrOpen(std::string_view name);
    // Signals the event `name` from any process. False when it cannot be opened.
    static bool signalByName(std::string_view name);

    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;
    // Closes the event and removes the FIFO when this object created it.
    ~NamedEvent();

    void set();
    void reset();
    bool isSignalled() const;
    int fd() const { return m_Fd.get(); }
    // Removes the FIFO now if this object created it; the descriptor stays open.
    void removeName();

private:
    NamedEvent(UniqueFd fd, std::string path, bool created)
        : m_Fd(std::move(fd)), m_Path(std::move(path)), m_Created(created) {}
    UniqueFd m_Fd;
    std::string m_Path;
    bool m_Created;
};

class UnnamedEvent {
public:
    static std::unique_ptr<UnnamedEvent> create();

    UnnamedEvent(const UnnamedEvent&) = delete;
    UnnamedEvent& operator=(const UnnamedEvent&) = delete;

    void set();
    void reset();
    bool isSignalled() const;
    int fd() const { return m_Fd.get(); }

private:
    explicit UnnamedEvent(UniqueFd fd) : m_Fd(std::move(fd)) {}
    UniqueFd m_Fd;
};

}  // namespace ovra::platform
