/* What the parent and the worker exchange through the job area, byte for
 * byte: the header at its start, the status codes of the status word, and
 * the facts of the head that fix where the records lie. The one definition
 * of these for the worker and for every parent, in C and in C++.
 *
 * The job area is one block of shared memory:
 *
 *   0                      the header (72 bytes), starting with the status word
 *   72                     the data region: plate i's next scan line at
 *                          72 + i * m_LineLength
 *   72 + m_OutputOffset    the output region, m_OutputSize bytes: plate i's
 *                          records from 72 + m_OutputOffset + i * m_PlateStride,
 *                          OVC_RECORD_BYTES per record
 *
 * Every value is little-endian, except the two sums at the end of a record,
 * which are big-endian. The layout is the same for 32-bit and 64-bit
 * programs: every field has a fixed width and stands at a fixed offset, which
 * the assertions below check on every compiler that reads this file. */
#ifndef OVRACONV_WIRE_H
#define OVRACONV_WIRE_H

#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus)
#define OVC_STATIC_ASSERT(condition, text) static_assert(condition, text)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define OVC_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#else
/* Before C11: an array of negative size stops the compiler. */
#define OVC_STATIC_ASSERT_JOIN_(a, b) a##b
#define OVC_STATIC_ASSERT_NAME_(line) OVC_STATIC_ASSERT_JOIN_(ovc_static_assert_, line)
#define OVC_STATIC_ASSERT(condition, text) typedef char OVC_STATIC_ASSERT_NAME_(__LINE__)[(condition) ? 1 : -1]
#endif

/* The header: bytes 0 to 71 of the job area. The parent fills it before it
 * starts the worker; the worker reads it once, during its set-up, except
 * m_OutputOffset, which it reads again at every conversion. */
typedef struct OvcJobHeader {
    int32_t m_Status;          /*  0: the status word: a request of the parent or a reply of the worker */
    int32_t m_LineLength;      /*  4: bytes per scan line, one byte per pixel (its ink level, 0 to 255) */
    int32_t m_TotalLines;      /*  8: scan lines of the page; a line at or past it prints nothing */
    uint32_t m_Resolution;     /* 12: 600000, 900000, 1200000 or 1500000 */
    int32_t m_ColumnCount;     /* 16: a conversion covers m_ColumnCount + OVC_COLUMN_SPAN columns per plate */
    int16_t m_Interleave;      /* 20: record number = column / m_Interleave */
    int16_t m_NozzlePitch;     /* 22: scan lines between neighbouring nozzles */
    uint32_t m_Reserved24;     /* 24: not read by the worker */
    int32_t m_LineOffset;      /* 28: the scan line under nozzle 0 on pass 0; may be negative */
    int16_t m_PassStep;        /* 32: scan lines the head advances per pass */
    uint16_t m_Reserved34;     /* 34: not read by the worker */
    int32_t m_PlateCount;      /* 36: plates of the job, one band buffer each */
    int64_t m_BandBufferSize;  /* 40: bytes of one plate's band buffer */
    uint32_t m_PlateStride;    /* 48: bytes from one plate's records to the next plate's */
    uint32_t m_PlateMask;      /* 52: bit i set: plate number i takes part (bits 0 to 13) */
    uint32_t m_OutputOffset;   /* 56: the output region, counted from the end of the header */
    uint32_t m_Reserved60;     /* 60: not read by the worker */
    uint64_t m_OutputSize;     /* 64: bytes of the output region, cleared at every conversion */
} OvcJobHeader;

/* Where the data region starts: right after the header. */
#define OVC_DATA_REGION_OFFSET 72
/* One head line record: the drops of one column of one plate. Its first
 * OVC_RECORD_DROP_BYTES bytes hold a 2-bit drop value per nozzle, four
 * nozzles to a byte; the two 16-bit sums follow. */
#define OVC_RECORD_BYTES 336
#define OVC_RECORD_DROP_BYTES 332
/* Nozzles of the head, in OVC_NOZZLE_ROWS rows: nozzle n sits in row n mod 8,
 * at position n div 8 of that row. */
#define OVC_NOZZLES 1328
#define OVC_NOZZLE_ROWS 8
/* Where the rows lie along the columns: when a pass converts column c, a
 * nozzle of row k drops its ink on pixel column c plus the k-th of these (an
 * initializer for an array of OVC_NOZZLE_ROWS ints). */
#define OVC_ROW_COLUMN_OFFSETS {-528, -216, -352, -40, -488, -176, -312, 0}
/* Columns a conversion covers beyond m_ColumnCount. */
#define OVC_COLUMN_SPAN 1056
/* The farthest a nozzle row lies behind the column being converted (row 0):
 * a conversion must run this many columns past the page's right edge for
 * every row to pass over every pixel. */
#define OVC_WIDEST_ROW_OFFSET 528
/* Plate numbers are the mask bits 0 to 13. */
#define OVC_MAX_PLATES 14

/* The head's resolution codes, the values of m_Resolution. */
#define OVC_RESOLUTION_600 600000u
#define OVC_RESOLUTION_900 900000u
#define OVC_RESOLUTION_1200 1200000u
#define OVC_RESOLUTION_1500 1500000u
/* The pass depth of a resolution code: its low 31 bits over 150000 (4, 6, 8
 * and 10 for the head's four codes). The band of pass s starts at scan line
 * (s - depth) * m_PassStep. */
#define OVC_PASS_DEPTH(resolution) ((((uint32_t)(resolution)) & 0x7FFFFFFFu) / 150000u)
/* A pass converts the even columns of a plate (0, 2, 4, ...) or the odd ones.
 * The worker counts passes in cycles of m_Interleave * m_NozzlePitch (kept to
 * 16 bits); the pass's index in its cycle decides. At 600000 and 1200000 the
 * indices of these bit sets are odd (600000: 1 and 2; 1200000: 1, 3, 4 and
 * 6), every other one is even; at 900000 and 1500000 an index is odd when it
 * leaves 1 divided by m_Interleave. */
#define OVC_ODD_PASSES_600 0x06u
#define OVC_ODD_PASSES_1200 0x5Au

/* Plate modes, as a plate list gives each plate one: the nozzle windows
 * through which the plate's nozzles may fire. Mode 3 has narrow windows of
 * its own at every resolution; every other mode but 1 and 2 shares one set
 * of wide windows at 600000 and 1200000, another at 900000 and 1500000.
 * Modes 1 and 2 have none: at 900000 a plate in such a mode fires through the
 * windows of the plate before it (no nozzle for the first plate); at the
 * other resolutions the worker passes over it, and every later plate fires
 * through the windows of the one before. */
#define OVC_MODE_HAS_WINDOWS(mode) ((mode) != 1 && (mode) != 2)
#define OVC_MODE_IS_SERVED(resolution, mode) (OVC_MODE_HAS_WINDOWS(mode) || (resolution) == OVC_RESOLUTION_900)

OVC_STATIC_ASSERT(sizeof(OvcJobHeader) == OVC_DATA_REGION_OFFSET, "the header fills bytes 0 to 71");
OVC_STATIC_ASSERT(offsetof(OvcJobHeader, m_Status) == 0, "m_Status at 0");
OVC_STATIC_ASSERT(offsetof(OvcJobHeader, m_LineLength) == 4, "m_LineLength at 4");
OVC_STATIC_ASSERT(offsetof(OvcJobHeader, m_TotalLines) == 8, "m_TotalLines at 8");
OVC_STATIC_ASSERT(offsetof(OvcJobHeader, m_Resolution) == 12, "m_Resolution at 12");
OVC_STATIC_ASSERT(offsetof(OvcJobHeader, m_ColumnCount) == 16, "m_ColumnCount at 16");
OVC_STATIC_ASSERT(offsetof(OvcJobHeader, m_Interleave) == 20, "m_Interleave at 20");
OVC_STATIC_ASSERT(offsetof(OvcJobHeader, m_NozzlePitch) == 22, "m_NozzlePitch at 22");
OVC_STATIC_ASSERT(offsetof(OvcJobHeader, m_Reserved24) == 24, "m_Reserved24 at 24");
OVC_STATIC_ASSERT(offsetof(OvcJobHeader, m_LineOffset) == 28, "m_LineOffset at 28");
OVC_STATIC_ASSERT(offsetof(OvcJobHeader, m_PassStep) == 32, "m_PassStep at 32");
OVC_STATIC_ASSERT(offsetof(OvcJobHeader, m_Reserved34) == 34, "m_Reserved34 at 34");
OVC_STATIC_ASSERT(offsetof(OvcJobHeader, m_PlateCount) == 36, "m_PlateCount at 36");
OVC_STATIC_ASSERT(offsetof(OvcJobHeader, m_BandBufferSize) == 40, "m_BandBufferSize at 40");
OVC_STATIC_ASSERT(offsetof(OvcJobHeader, m_PlateStride) == 48, "m_PlateStride at 48");
OVC_STATIC_ASSERT(offsetof(OvcJobHeader, m_PlateMask) == 52, "m_PlateMask at 52");
OVC_STATIC_ASSERT(offsetof(OvcJobHeader, m_OutputOffset) == 56, "m_OutputOffset at 56");
OVC_STATIC_ASSERT(offsetof(OvcJobHeader, m_Reserved60) == 60, "m_Reserved60 at 60");
OVC_STATIC_ASSERT(offsetof(OvcJobHeader, m_OutputSize) == 64, "m_OutputSize at 64");

/* The status codes, as signed 32-bit values of the status word:
 * X(name, value). The parent writes the four requests (3, 5, 9, 11); the
 * worker overwrites a request with its reply and never answers eEnd.
 * eOpenError and eCreateError never appear in the status word: the worker
 * raises them inside itself when it cannot attach to the job area. */
#define OVC_STATUS_CODES(X)     \
    X(eReady, 1)                \
    X(eCarryOverLine, 3)        \
    X(eCarryOverLineDone, 4)    \
    X(eStoreScrLine, 5)         \
    X(eWaitScrLine, 6)          \
    X(eFullSetScrLine, 7)       \
    X(eConvertAllPlate, 9)      \
    X(eConvertAllPlateDone, 10) \
    X(eEnd, 11)                 \
    X(eAllocError, 13)          \
    X(eOpenError, 14)           \
    X(eCreateError, 16)

/* In C: OVC_eReady, OVC_eCarryOverLine, ... */
#define OVC_STATUS_ENUMERATOR_(name, value) OVC_##name = value,
enum OvcStatus { OVC_STATUS_CODES(OVC_STATUS_ENUMERATOR_) };
#undef OVC_STATUS_ENUMERATOR_

#if defined(__cplusplus)
#include <cstddef>
#include <cstdint>

namespace ovraconv {

using JobHeader = ::OvcJobHeader;

inline constexpr std::size_t kDataRegionOffset = OVC_DATA_REGION_OFFSET;
inline constexpr std::size_t kRecordBytes = OVC_RECORD_BYTES;
inline constexpr std::size_t kRecordDropBytes = OVC_RECORD_DROP_BYTES;
inline constexpr int kNozzles = OVC_NOZZLES;
inline constexpr int kNozzleRows = OVC_NOZZLE_ROWS;
inline constexpr std::int32_t kRowColumnOffset[OVC_NOZZLE_ROWS] = OVC_ROW_COLUMN_OFFSETS;
inline constexpr int kColumnSpan = OVC_COLUMN_SPAN;
inline constexpr int kWidestRowOffset = OVC_WIDEST_ROW_OFFSET;
inline constexpr int kMaxPlates = OVC_MAX_PLATES;
inline constexpr std::uint32_t kHeadResolutions[] = {OVC_RESOLUTION_600, OVC_RESOLUTION_900, OVC_RESOLUTION_1200,
                                                     OVC_RESOLUTION_1500};

static_assert(kRecordDropBytes * 4 == static_cast<std::size_t>(kNozzles), "four nozzles to a byte");
static_assert(kRecordDropBytes + 4 == kRecordBytes, "two 16-bit sums after the drops");
static_assert(-kRowColumnOffset[0] == kWidestRowOffset, "row 0 lies farthest behind");

/* In C++: ovraconv::eReady, ... A plain enumeration over int32_t, so that a
 * code compares with the 32-bit value read from the status word. */
#define OVC_STATUS_ENUMERATOR_(name, value) name = value,
enum Status : std::int32_t { OVC_STATUS_CODES(OVC_STATUS_ENUMERATOR_) };
#undef OVC_STATUS_ENUMERATOR_

/* "eReady" for 1 and so on; nullptr for a value that is no status code. */
constexpr const char* statusName(std::int32_t value) {
    switch (value) {
#define OVC_STATUS_NAME_(name, value) \
    case value: return #name;
        OVC_STATUS_CODES(OVC_STATUS_NAME_)
#undef OVC_STATUS_NAME_
        default: return nullptr;
    }
}

}  // namespace ovraconv
#endif

#endif
