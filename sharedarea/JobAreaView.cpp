/*
 * Reads and writes the status word, the first four bytes of the job area. Writing and reading take
 * the area's lock, while peeking does so only for a misaligned base. One gate, shared by every
 * view in the process, can refuse a write.
 */
#include "sharedarea/JobAreaView.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/FileMapping.h"

namespace ovra {

namespace {
std::atomic<ReplyGate> g_ReplyGate{nullptr};
}  // namespace

void setReplyGate(ReplyGate gate) { g_ReplyGate.store(gate); }

bool jobAreaCutShort() { return platform::MappedView::guardedViewCutShort(); }

bool JobAreaView::setStatus(std::int32_t value) const {
    platform::ScopedLock hold(*m_Lock);
    const ReplyGate gate = g_ReplyGate.load();
    // Tested with the lock already held; the gate comes last, so it is not asked when the write is
    // impossible anyway.
    if (m_Size >= sizeof value && !jobAreaCutShort() && (gate == nullptr || gate())) {
        std::memcpy(m_Base, &value, sizeof value);
        return true;
    }
    return false;
}

std::int32_t JobAreaView::readStatus() const {
    platform::ScopedLock hold(*m_Lock);
    // Stays 0 when the view is too small for a status word.
    std::int32_t value = 0;
    if (m_Size >= sizeof value) {
        std::memcpy(&value, m_Base, sizeof value);
    }
    return value;
}

std::int32_t JobAreaView::peekStatus() const {
    if (m_Size < sizeof(std::int32_t)) {
        return 0;
    }
    if (reinterpret_cast<std::uintptr_t>(m_Base) % alignof(std::int32_t) != 0) {
        return readStatus();  // no atomic load for a word out of line
    }
    return std::atomic_ref<std::int32_t>(*reinterpret_cast<std::int32_t*>(m_Base)).load(std::memory_order_acquire);
}

}  // namespace ovra
