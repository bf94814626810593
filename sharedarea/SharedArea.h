#pragma once
// The worker's attachment to the shared job area of its job: the job's lock
// and mapping, owned for the whole process, and the view of them that the
// rest of the worker is given.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/FileMapping.h"
#include "platform/NamedLock.h"
#include "sharedarea/JobAreaView.h"
#include "sharedarea/JobHeader.h"
#include "sharedarea/Status.h"

namespace ovra {

// The job's lock; without one it was not created.
struct NamedMutex {
    std::optional<platform::NamedLock> m_Handle;
};

// One named file mapping and its view.
struct SharedMemoryBlock {
    explicit SharedMemoryBlock(std::string_view name);

    char m_Name[256];  // at most 255 characters and the terminating zero
    std::optional<platform::FileMapping> m_Mapping;
    std::optional<platform::MappedView> m_View;
};

struct SharedAreaAttachment {
    SharedAreaAttachment();

    std::unique_ptr<NamedMutex> m_Mutex;
    std::unique_ptr<SharedMemoryBlock> m_Block;
    std::byte* m_Base = nullptr;  // start of the mapped area; null until attached
    std::size_t m_BaseSize = 0;   // bytes mapped at m_Base
};

extern SharedAreaAttachment g_SharedArea;

// Attaches to "OvraConv_" + uid and "OvraConvMem_" + uid. Throws
// ESharedMemoryStatus eCreateError or eOpenError.
void attachJobArea(std::string_view uid);

// The attached job area as the converter and the command loop use it; only
// after attachJobArea has succeeded.
JobAreaView attachedJobArea();

// Closes the lock, unmaps the view and closes the mapping. Runs at process exit.
void releaseJobArea();

// For the loss of the parent, on the watch thread: cuts the view off from the
// shared memory at once (its addresses stay valid, now private, until the
// process ends, so the main thread can neither crash nor reach the parent's
// memory) and closes the mapping. The lock stays for the process end.
void abandonJobArea(SharedAreaAttachment& area);

}  // namespace ovra
