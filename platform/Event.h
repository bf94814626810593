#pragma once
// Manual-reset events: a named one that another process can signal by name,
// and an unnamed one private to the process.

#include <memory>
#include <string>
#include <string_view>

#include "platform/Result.h"
#include "platform/UniqueFd.h"

namespace ovra::platform {

// A named event is a FIFO in the object directory: it is signalled while at
// least one byte is unread in it.
class NamedEvent {
public:
    // Creates the FIFO, not signalled, or opens the existing one. A name
    // that is taken by something other than an event of this user (a link,
    // a file, somebody else's FIFO) fails with std::errc::file_exists.
    static Result<NamedEvent> createOrOpen(std::string_view name);
    // Signals the event `name` from any process. False when it cannot be opened.
    static bool signalByName(std::string_view name);

    NamedEvent(NamedEvent&& other) noexcept;
    NamedEvent& operator=(NamedEvent&&) = delete;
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
    // Makes this process the one that holds the event, for the rest of its
    // life (the hold ends with the process, however it ends). False when
    // another living process holds it already.
    bool holdExclusively();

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
