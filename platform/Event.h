#pragma once
// Manual-reset events: a named one that another process can signal by name,
// and an unnamed one private to the process.

#include <chrono>
#include <string>
#include <string_view>

#include "platform/NativeHandle.h"
#include "platform/ObjectName.h"
#include "platform/Result.h"

namespace ovra::platform {

class NamedEvent {
public:
    // Creates the event, not signalled, or opens the existing one. A name
    // that is taken by something other than an event of this user fails
    // with std::errc::file_exists.
    static Result<NamedEvent> createOrOpen(std::string_view name);
    // Signals the event `name` in `folder` from any process. False when it
    // cannot be opened.
    static bool signalByName(std::string_view name, const ObjectFolder& folder = ObjectFolder::current());

    NamedEvent(NamedEvent&& other) noexcept;
    NamedEvent& operator=(NamedEvent&&) = delete;
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;
    // Closes the event, and removes its name when this object created it.
    ~NamedEvent();

    void set();
    void reset();
    bool isSignalled() const;
    // Waits until the event is signalled, at most `timeout`; true when it is.
    bool waitSignalled(std::chrono::milliseconds timeout) const;
    // Removes the name now if this object created it: nobody can open the
    // event by name any more, while this object goes on working.
    void removeName();
    // Makes this process the one that holds the event, for the rest of its
    // life (the hold ends with the process, however it ends). False when
    // another living process holds it already.
    bool holdExclusively();

    NativeHandle nativeHandle() const { return m_Handle.get(); }

private:
    NamedEvent(UniqueHandle handle, std::string name, bool created)
        : m_Handle(std::move(handle)), m_Name(std::move(name)), m_Created(created) {}
    UniqueHandle m_Handle;
    std::string m_Name;  // what removeName removes
    bool m_Created;
};

class UnnamedEvent {
public:
    static Result<UnnamedEvent> create();

    UnnamedEvent(UnnamedEvent&&) noexcept = default;
    UnnamedEvent& operator=(UnnamedEvent&&) noexcept = default;
    UnnamedEvent(const UnnamedEvent&) = delete;
    UnnamedEvent& operator=(const UnnamedEvent&) = delete;

    void set();
    void reset();
    bool isSignalled() const;

    NativeHandle nativeHandle() const { return m_Handle.get(); }

private:
    explicit UnnamedEvent(UniqueHandle handle) : m_Handle(std::move(handle)) {}
    UniqueHandle m_Handle;
};

}  // namespace ovra::platform
