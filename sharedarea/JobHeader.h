#pragma once
// Byte layout of the shared job area. All values are little-endian.

#include <cstddef>
#include <cstdint>

namespace ovra {

struct JobHeader {
    std::int32_t m_Status;          // 0: request of the parent or reply of the worker
    std::int32_t m_LineLength;      // 4: bytes per scan line
    std::int32_t m_TotalLines;      // 8: scan lines of the image
    std::uint32_t m_Resolution;     // 12: 600000, 900000, 1200000 or 1500000
    std::int32_t m_ColumnCount;     // 16: columns converted per plate, less 1056
    std::int16_t m_Interleave;      // 20
    std::int16_t m_NozzlePitch;     // 22: scan lines between neighbouring nozzles
    std::uint32_t m_Reserved24;     // 24: not read by the worker
    std::int32_t m_LineOffset;      // 28: scan line under nozzle 0 on pass 0
    std::int16_t m_PassStep;        // 32: scan lines the head advances per pass
    std::uint16_t m_Reserved34;     // 34: not read by the worker
    std::int32_t m_PlateCount;      // 36
    std::int64_t m_BandBufferSize;  // 40: bytes of one plate's band buffer
    std::uint32_t m_PlateStride;    // 48: bytes between two plates' output
    std::uint32_t m_PlateMask;      // 52: bit i set: plate number i takes part
    std::uint32_t m_OutputOffset;   // 56: output region, counted from the data region
    std::uint32_t m_Reserved60;     // 60: not read by the worker
    std::uint64_t m_OutputSize;     // 64: bytes cleared at every conversion
};

inline constexpr std::size_t kDataRegionOffset = 72;

static_assert(sizeof(JobHeader) == kDataRegionOffset);
static_assert(offsetof(JobHeader, m_Status) == 0);
static_assert(offsetof(JobHeader, m_LineLength) == 4);
static_assert(offsetof(JobHeader, m_TotalLines) == 8);
static_assert(offsetof(JobHeader, m_Resolution) == 12);
static_assert(offsetof(JobHeader, m_ColumnCount) == 16);
static_assert(offsetof(JobHeader, m_Interleave) == 20);
static_assert(offsetof(JobHeader, m_NozzlePitch) == 22);
static_assert(offsetof(JobHeader, m_LineOffset) == 28);
static_assert(offsetof(JobHeader, m_PassStep) == 32);
static_assert(offsetof(JobHeader, m_PlateCount) == 36);
static_assert(offsetof(JobHeader, m_BandBufferSize) == 40);
static_assert(offsetof(JobHeader, m_PlateStride) == 48);
static_assert(offsetof(JobHeader, m_PlateMask) == 52);
static_assert(offsetof(JobHeader, m_OutputOffset) == 56);
static_assert(offsetof(JobHeader, m_OutputSize) == 64);

}  // namespace ovra
