/*
 * Builds a header whose output fields are worked out from the arguments, so that the mapping size
 * can be read off the header alone.
 */
#include "tests/support/JobHeaders.h"

namespace ovra::test {

JobHeader validHeader(std::int32_t plates, std::int32_t lineLength, std::int32_t columnCount) {
    JobHeader h{};
    h.m_LineLength = lineLength;
    h.m_TotalLines = 2000;
    h.m_Resolution = 600000;
    h.m_ColumnCount = columnCount;
    h.m_Interleave = 2;
    h.m_NozzlePitch = 1;
    h.m_LineOffset = -1200;
    h.m_PassStep = 300;
    h.m_PlateCount = plates;
    h.m_BandBufferSize = std::int64_t{1328} * lineLength;
    // Records of columns 0 to the limit, two columns to a record.
    const std::int32_t limit = columnCount + 1056;
    // Column count 0 gives limit 1056, so 529 records of 336 bytes, 177744 in all; a limit of 0 or
    // less gives stride 0.
    h.m_PlateStride = static_cast<std::uint32_t>((limit > 0 ? limit / 2 + 1 : 0) * 336);
    h.m_PlateMask = (1u << plates) - 1;
    h.m_OutputOffset = static_cast<std::uint32_t>(plates * lineLength);
    h.m_OutputSize = std::uint64_t{h.m_PlateStride} * static_cast<std::uint64_t>(plates);
    return h;
}

std::size_t mappingSizeFor(const JobHeader& header) {
    return kDataRegionOffset + header.m_OutputOffset + header.m_OutputSize;
}

}  // namespace ovra::test
