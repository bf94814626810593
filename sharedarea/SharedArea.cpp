#include "sharedarea/SharedArea.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ovra {

SharedMemoryBlock::SharedMemoryBlock(std::string_view name) {
    const std::size_t length = std::min<std::size_t>(name.size(), sizeof m_Name - 1);
    std::memcpy(m_Name, name.data(), length);
    m_Name[length] = '\0';
}

namespace {

std::unique_ptr<NamedMutex> createLock(std::string_view name) {
    auto mutex = std::make_unique<NamedMutex>();
    if (auto lock = platform::NamedLock::createOrOpen(name)) {
        mutex->m_Handle.emplace(std::move(*lock));
    }
    return mutex;
}

}  // namespace

SharedAreaAttachment::SharedAreaAttachment()
    : m_Mutex(createLock("OvraConv")), m_Block(new SharedMemoryBlock("OvraConvMem")) {}

SharedAreaAttachment g_SharedArea;

namespace {

// The release must run at every ordinary end of the process, so it is
// registered before the entry point runs.
const bool g_ReleaseRegistered = [] {
    std::atexit(releaseJobArea);
    return true;
}();

}  // namespace

void attachJobArea(std::string_view uid) {
    const std::string id(uid);
    auto mutex = createLock("OvraConv_" + id);
    auto block = std::make_unique<SharedMemoryBlock>("OvraConvMem_" + id);
    const bool lockCreated = mutex->m_Handle.has_value();
    // m_Base may point into the view of the block replaced below; until the
    // new view is in place the area is not attached.
    g_SharedArea.m_Base = nullptr;
    g_SharedArea.m_BaseSize = 0;
    // The job's objects replace the default ones, which are closed here.
    g_SharedArea.m_Mutex = std::move(mutex);
    g_SharedArea.m_Block = std::move(block);
    if (!lockCreated) {
        throw eCreateError;
    }
    SharedMemoryBlock& b = *g_SharedArea.m_Block;
    auto mapping = platform::FileMapping::open(b.m_Name);
    if (!mapping) {
        throw eOpenError;
    }
    b.m_Mapping.emplace(std::move(*mapping));
    auto view = platform::MappedView::map(*b.m_Mapping);
    if (!view) {
        throw eOpenError;
    }
    b.m_View.emplace(std::move(*view));
    // The parent owns the mapping and may shorten it under the view; an
    // access past its end then cuts the view off instead of ending the process.
    b.m_View->guardAgainstCutShort();
    platform::ScopedLock hold(*g_SharedArea.m_Mutex->m_Handle);
    g_SharedArea.m_Base = b.m_View->data();
    g_SharedArea.m_BaseSize = b.m_View->size();
}

JobAreaView attachedJobArea() {
    return JobAreaView(g_SharedArea.m_Base, g_SharedArea.m_BaseSize, *g_SharedArea.m_Mutex->m_Handle);
}

void releaseJobArea() {
    g_SharedArea.m_Base = nullptr;
    g_SharedArea.m_BaseSize = 0;
    g_SharedArea.m_Mutex.reset();
    if (g_SharedArea.m_Block) {
        g_SharedArea.m_Block->m_View.reset();
        g_SharedArea.m_Block->m_Mapping.reset();
        g_SharedArea.m_Block.reset();
    }
}

void abandonJobArea(SharedAreaAttachment& area) {
    SharedMemoryBlock* block = area.m_Block.get();
    if (block == nullptr) {
        return;
    }
    if (block->m_View) {
        block->m_View->detach();
        // The main thread may still address the private pages until the
        // process ends, so they are never unmapped.
        block->m_View->leaveMapped();
    }
    block->m_Mapping.reset();
    // The block object itself stays: the main thread may be reading its fields.
}

}  // namespace ovra
