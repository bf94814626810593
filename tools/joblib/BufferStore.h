#pragma once
// Large buffers handed from one use to the next (a strip of a picture, a
// pass's output region): a fresh buffer of that size would be a fresh mapping
// from the system each time, its pages faulted in and given back again.

#include <cstdint>
#include <mutex>
#include <vector>

namespace ovra::job {

class BufferStore {
public:
    // A buffer given back earlier (its size and contents as they were), or
    // an empty one.
    std::vector<std::uint8_t> take() {
        std::lock_guard lock(m_Mutex);
        if (m_Spare.empty()) {
            return {};
        }
        std::vector<std::uint8_t> buffer = std::move(m_Spare.back());
        m_Spare.pop_back();
        return buffer;
    }
    void give(std::vector<std::uint8_t> buffer) {
        std::lock_guard lock(m_Mutex);
        m_Spare.push_back(std::move(buffer));
    }

private:
    std::mutex m_Mutex;
    std::vector<std::vector<std::uint8_t>> m_Spare;
};

}  // namespace ovra::job
