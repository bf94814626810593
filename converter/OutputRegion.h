#pragma once
// The part of the shared area that one conversion may write: the output
// region that the header describes, cut off where the mapping ends.
// Offsets count from the start of the shared area.

#include <cstdint>
#include <limits>

#include "sharedarea/JobHeader.h"

namespace ovra {

struct OutputRegion {
    std::uint64_t begin;  // 72 + m_OutputOffset
    std::uint64_t end;    // begin + m_OutputSize, or the end of the mapping if that comes first
    bool clipped;         // the region as described passes the end of the mapping

    constexpr std::uint64_t bytes() const { return end > begin ? end - begin : 0; }
};

constexpr OutputRegion outputRegion(std::uint32_t outputOffset, std::uint64_t outputSize,
                                    std::uint64_t mappingSize) {
    const std::uint64_t begin = kDataRegionOffset + static_cast<std::uint64_t>(outputOffset);
    std::uint64_t end = begin + outputSize;
    if (end < begin) {
        end = std::numeric_limits<std::uint64_t>::max();
    }
    const bool clipped = end > mappingSize;
    return {begin, clipped ? mappingSize : end, clipped};
}

// Where a plate's output starts and how many bytes of the region follow it there.
struct PlateOutput {
    std::uint64_t begin;
    std::uint64_t bytes;
};

constexpr PlateOutput plateOutput(const OutputRegion& region, std::int32_t plate, std::uint32_t plateStride) {
    const std::uint64_t begin =
        region.begin + static_cast<std::uint64_t>(plate) * static_cast<std::uint64_t>(plateStride);
    return {begin, begin < region.end ? region.end - begin : 0};
}

}  // namespace ovra
