#pragma once
// The worker's attachment to the shared job area of its job, and the one lock
// that orders every access of the worker and the parent to it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/FileMapping.h"
#include "platform/NamedLock.h"
#include "sharedarea/JobHeader.h"
#include "sharedarea/Status.h"

namespace ovra {

// The job's lock.
struct NamedMutex {
    std::unique_ptr<platform::NamedLock> m_Handle;
};

// One named file mapping and its view.
struct SharedMemoryBlock {
    explicit SharedMemoryBlock(std::string_view name);

    char m_Name[256];  // at most 255 characters and the terminating zero
    std::unique_ptr<platform::FileMapping> m_Mapping;
    std::unique_ptr<platform::MappedView> m_View;
    std::int32_t m_Protect = 4;  // read/write; the worker never creates a mapping
    std::int64_t m_Size = 0;     // 0: map the whole mapping
};

struct SharedAreaAttachment {
    SharedAreaAttachment();

    std::unique_ptr<NamedMutex> m_Mutex;
    std::unique_ptr<SharedMemoryBlock> m_Block;
    std::byte* m_Base = nullptr;  // start of the mapped area; null until attached
    std::size_t m_BaseSize = 0;   // bytes mapped at m_Base

    JobHeader* header() const { return reinterpret_cast<JobHeader*>(m_Base); }
};

extern SharedAreaAttachment g_SharedArea;

// Attaches to "OvraConv_" + uid and "OvraConvMem_" + uid. Throws
// ESharedMemoryStatus eCreateError or eOpenError.
void attachJobArea(std::string_view uid);

// Closes the lock, unmaps the view and closes the mapping. Runs at process exit.
void releaseJobArea();

// Writes one value into the status word under the lock, unless the reply
// gate says that nobody listens any more or the job area was cut short.
void setStatus(std::int32_t value);

// A test made under the lock before every status write: false means the
// parent is gone and the reply is dropped. No gate: every reply is written.
using ReplyGate = bool (*)();
void setReplyGate(ReplyGate gate);

// Takes and gives back the job's lock. Both do nothing when there is no lock
// (the default lock could not be created and no attachment has replaced it).
void takeJobLock();
void giveBackJobLock();

// The parent shortened the mapping file under the attached view, and an
// access found it out: the view holds private pages since, nothing written
// reaches the parent any more, and the worker must end.
bool jobAreaCutShort();

// For the loss of the parent, on the watch thread: cuts the view off from the
// shared memory at once (its addresses stay valid, now private, until the
// process ends, so the main thread can neither crash nor reach the parent's
// memory) and closes the mapping. The lock stays for the process end.
void abandonJobArea();

// Gives the lock back when a scope that took it is left by an exception.
// Usage: takeJobLock(); MutexGuard guard; ...; giveBackJobLock(); guard.release();
class MutexGuard {
public:
    MutexGuard() = default;
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;
    ~MutexGuard() {
        if (!m_Released) {
            giveBackJobLock();
        }
    }
    // The scope has given the lock back itself.
    void release() { m_Released = true; }

private:
    bool m_Released = false;
};

}  // namespace ovra
