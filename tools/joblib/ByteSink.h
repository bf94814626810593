#pragma once
// Where a writer's bytes go: a file of the job's output folder, or memory.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovra::job {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Takes all the bytes or throws.
    virtual void write(const void* data, std::size_t bytes) = 0;
};

class MemorySink : public ByteSink {
public:
    void write(const void* data, std::size_t bytes) override {
        const auto* from = static_cast<const std::uint8_t*>(data);
        m_Bytes.insert(m_Bytes.end(), from, from + bytes);
    }
    const std::vector<std::uint8_t>& bytes() const { return m_Bytes; }

private:
    std::vector<std::uint8_t> m_Bytes;
};

}  // namespace ovra::job
