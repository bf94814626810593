// Feeds the converter a random header, random data and a random sequence of
// store, conversion and carry-over requests on a mapping of random size, on
// one, two or eight conversion threads.
// Whatever the bytes say, the converter must stay inside the mapping and its
// own buffers.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "converter/BandConverter.h"
#include "platform/Environment.h"
#include "platform/FileMapping.h"
#include "platform/ObjectName.h"
#include "sharedarea/SharedArea.h"

namespace {

// Buffers above this are replaced by sizes the converter must refuse, so the
// fuzzer explores the arithmetic instead of the machine's memory.
constexpr std::int64_t kBufferBudget = std::int64_t{64} << 20;

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : m_Data(data), m_Size(size) {}
    template <typename T>
    T take() {
        T value{};
        const std::size_t n = std::min(sizeof value, m_Size - m_At);
        std::memcpy(&value, m_Data + m_At, n);
        m_At += n;
        return value;
    }
    const std::uint8_t* rest() const { return m_Data + m_At; }
    std::size_t restSize() const { return m_Size - m_At; }

private:
    const std::uint8_t* m_Data;
    std::size_t m_Size;
    std::size_t m_At = 0;
};

// The job's objects live in a folder of the fuzzer's own, made once.
void useOwnObjectFolder() {
    static const bool done = [] {
        auto dir = ovra::platform::makeTemporaryFolder("ovrafuzz-");
        if (!dir || !ovra::platform::setEnvironmentVariable("OVRACONV_OBJECT_DIR", *dir) ||
            !ovra::platform::setEnvironmentVariable("OVRACONV_REGISTRY_ROOT", *dir + "/no-registry")) {
            std::abort();
        }
        return true;
    }();
    (void)done;
}

// The parent's side: a mapping of `size` bytes holding the header and then
// the input's other bytes. A size of 0 makes none, and the attachment fails.
void makeMapping(std::uint32_t size, const ovra::JobHeader& header, const FuzzInput& in) {
    ovra::platform::removeObjectName("OvraConvMem_fuzz");
    if (size == 0) {
        return;
    }
    auto mapping = ovra::platform::FileMapping::create("OvraConvMem_fuzz", size);
    if (!mapping) {
        std::abort();
    }
    auto view = ovra::platform::MappedView::map(*mapping);
    if (!view) {
        std::abort();
    }
    std::memcpy(view->data(), &header, std::min<std::size_t>(sizeof header, size));
    if (size > sizeof header) {
        std::memcpy(view->data() + sizeof header, in.rest(), std::min<std::size_t>(in.restSize(), size - sizeof header));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    useOwnObjectFolder();
    FuzzInput in(data, size);

    ovra::JobHeader header = in.take<ovra::JobHeader>();
    const std::uint32_t mappingSize = in.take<std::uint32_t>() % (std::uint32_t{4} << 20);
    const std::uint8_t requestCount = in.take<std::uint8_t>();

    // Conversions cost columns times plates; keep each input to a few
    // thousand columns of a few plates so the fuzzer runs many inputs.
    if (header.m_ColumnCount < -1100 || header.m_ColumnCount > 3000) {
        header.m_ColumnCount = header.m_ColumnCount % 3000 - 1056;
    }
    if (header.m_PlateCount > 4) {
        header.m_PlateCount = header.m_PlateCount % 5;
    }
    const std::int64_t plates = std::clamp<std::int64_t>(header.m_PlateCount, 1, 1 << 20);
    if (header.m_BandBufferSize > kBufferBudget / plates) {
        // Odd sizes become negative, even ones 4 GiB or more: both refused.
        header.m_BandBufferSize = (header.m_BandBufferSize & 1) != 0 ? -(header.m_BandBufferSize & 0xFFFF'FFFF)
                                                                     : header.m_BandBufferSize | (std::int64_t{1} << 32);
    }

    makeMapping(mappingSize, header, in);

    try {
        ovra::attachJobArea("fuzz");
    } catch (ovra::ESharedMemoryStatus) {
        ovra::releaseJobArea();
        return 0;
    }
    {
        // The header's bytes at 24, which the converter never reads, pick the
        // thread count: the one-thread form, a pool of two, and one of eight.
        constexpr int kThreads[] = {1, 2, 8};
        ovra::BandConverter converter(ovra::attachedJobArea(), kThreads[header.m_Reserved24 % 3]);
        for (unsigned i = 0; i < requestCount % 64u; ++i) {
            switch (in.take<std::uint8_t>() % 3) {
                case 0:
                    converter.store();
                    break;
                case 1:
                    converter.carryOut();
                    break;
                default:
                    converter.convertAllPlate();
                    break;
            }
        }
    }
    ovra::releaseJobArea();
    return 0;
}
