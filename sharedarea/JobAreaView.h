#pragma once
// What the converter and the command loop are given of the job area: its
// mapped bytes and the lock that orders every access to them. The view owns
// neither: the process-wide attachment does in the worker (it must outlive
// every user, and the exit-time release and the lost-parent path need it),
// and tests make views over mappings of their own.

#include <cstddef>
#include <cstdint>

#include "platform/NamedLock.h"
#include "sharedarea/JobHeader.h"

namespace ovra {

class JobAreaView {
public:
    JobAreaView(std::byte* base, std::size_t size, platform::NamedLock& lock)
        : m_Base(base), m_Size(size), m_Lock(&lock) {}

    std::byte* base() const { return m_Base; }
    std::uint8_t* bytes() const { return reinterpret_cast<std::uint8_t*>(m_Base); }
    std::size_t size() const { return m_Size; }
    // The header; only when size() holds one.
    JobHeader& header() const { return *reinterpret_cast<JobHeader*>(m_Base); }
    bool holdsHeader() const { return m_Base != nullptr && m_Size >= sizeof(JobHeader); }

    // Take it with a ScopedLock around every access to the bytes.
    platform::NamedLock& lock() const { return *m_Lock; }

    // Writes one value into the status word under the lock, unless the
    // reply gate says that nobody listens any more or the job area was cut
    // short; whether it was written. The one way the worker writes the
    // status word.
    bool setStatus(std::int32_t value) const;
    // Reads the status word under the lock.
    std::int32_t readStatus() const;
    // Looks at the status word without the lock (an aligned 32-bit atomic
    // load), only to see whether it has changed: a value is acted on only
    // after readStatus() has read it again under the lock. 0 when the view
    // holds no status word.
    std::int32_t peekStatus() const;

private:
    std::byte* m_Base;
    std::size_t m_Size;
    platform::NamedLock* m_Lock;
};

// A test made under the lock before every status write: false means the
// parent is gone and the reply is dropped. No gate: every reply is written.
using ReplyGate = bool (*)();
void setReplyGate(ReplyGate gate);

// The parent shortened the mapping under the attached view, and an access
// found it out: the view holds private pages since, nothing written reaches
// the parent any more, and the worker must end.
bool jobAreaCutShort();

}  // namespace ovra
