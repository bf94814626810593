#include "converter/BandConverter.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "converter/BufferMemory.h"
#include "converter/ConversionThreads.h"
#include "converter/FastKernel.h"
#include "converter/Geometry.h"
#include "converter/HeadLineRecord.h"
#include "converter/LineCopy.h"
#include "converter/OutputRegion.h"
#include "converter/ReferenceKernel.h"
#include "diagnostics/Log.h"
#include "platform/Memory.h"
#include "platform/NamedLock.h"
#include "sharedarea/Status.h"

namespace ovra {
namespace {

// Sizes in the header are 32-bit byte counts; 4 GiB or more cannot be one.
constexpr std::int64_t kByteCountLimit = std::int64_t{1} << 32;

// Band buffers of all plates together up to this size are stored through
// the caches, larger ones round them.
constexpr std::uint64_t kCachedBandBytes = std::uint64_t{16} << 20;
// The shortest shift the carry-over of such a band makes with streaming
// stores, a step of the shift at a time: shorter steps would be many and
// small, and gain nothing over one move.
constexpr std::size_t kLeastStreamedShift = std::size_t{64} << 10;

// A line set up to this size is taken in through the intake, which then
// stays in a core's own cache; a larger one would only be read twice from
// further away.
constexpr std::uint64_t kIntakeBytes = std::uint64_t{256} << 10;

}  // namespace

BandConverter::BandConverter(const JobAreaView& area) : BandConverter(area, conversionThreads()) {}

BandConverter::BandConverter(const JobAreaView& area, int threads)
    : m_Area(area), m_Threads(std::clamp(threads, 1, kMostConversionThreads)) {
    platform::ScopedLock hold(m_Area.lock());

    if (!m_Area.holdsHeader()) {
        logMessage(eLogError, "shared area of %zu bytes holds no job header\n", m_Area.size());
        m_Area.setStatus(eAllocError);
        return;
    }

    const JobHeader& header = m_Area.header();
    m_BandBufferSize = header.m_BandBufferSize;
    m_PlateStride = header.m_PlateStride;
    m_OutputSize = header.m_OutputSize;
    m_LineLength = header.m_LineLength;
    m_TotalLines = header.m_TotalLines;
    m_Resolution = header.m_Resolution;
    m_ColumnCount = header.m_ColumnCount;
    m_PlateCount = header.m_PlateCount;
    m_Interleave = header.m_Interleave;
    m_NozzlePitch = header.m_NozzlePitch;
    // The product keeps its low 16 bits.
    m_PassesPerCycle = static_cast<std::int16_t>(m_Interleave * m_NozzlePitch);
    m_LineOffset = header.m_LineOffset;
    m_PassStep = header.m_PassStep;

    selectPlateProfiles(header.m_PlateMask);

    if (headerCanBeServed() && allocateBuffers()) {
        m_IsReady = true;
        m_Area.setStatus(eReady);
    } else {
        m_Area.setStatus(eAllocError);
    }
}

BandConverter::~BandConverter() {
    // The conversion threads go first: nothing of theirs may outlive the buffers.
    m_Pass.reset();
    const BufferMemory& memory = bufferMemory();
    for (std::uint8_t*& buffer : m_BandBuffer) {
        memory.release(buffer);
        buffer = nullptr;
    }
    m_BandBuffer.clear();
    if (m_CarryoutBuff != nullptr) {
        memory.release(m_CarryoutBuff);
        m_CarryoutBuff = nullptr;
    }
    for (InkSpan*& spans : m_InkSpans) {
        std::free(spans);
        spans = nullptr;
    }
}

std::span<const std::uint8_t> BandConverter::bandBuffer(std::int32_t plate) const {
    if (plate < 0 || static_cast<std::size_t>(plate) >= m_BandBuffer.size()) {
        return {};
    }
    return {m_BandBuffer[static_cast<std::size_t>(plate)], static_cast<std::size_t>(m_BandBufferSize)};
}

std::span<const InkSpan> BandConverter::inkSpans(std::int32_t plate) const {
    if (plate < 0 || static_cast<std::size_t>(plate) >= m_InkSpans.size() ||
        m_InkSpans[static_cast<std::size_t>(plate)] == nullptr) {
        return {};
    }
    return {m_InkSpans[static_cast<std::size_t>(plate)], static_cast<std::size_t>(bufferLines())};
}

std::int64_t BandConverter::bufferLines() const {
    if (m_LineLength <= 0 || m_BandBufferSize <= 0) {
        return 0;
    }
    return m_BandBufferSize / m_LineLength;
}

bool BandConverter::headerCanBeServed() const {
    if (m_LineLength <= 0) {
        logMessage(eLogError, "m_LineLength:%d cannot size a scan line\n", m_LineLength);
        return false;
    }
    if (m_PlateCount < 0) {
        logMessage(eLogError, "m_PlateCount:%d cannot count band buffers\n", m_PlateCount);
        return false;
    }
    if (m_BandBufferSize < 0 || m_BandBufferSize >= kByteCountLimit || (m_PlateCount > 0 && m_BandBufferSize == 0)) {
        logMessage(eLogError, "m_BandBufferSize:%lld cannot size a band buffer\n",
                   static_cast<long long>(m_BandBufferSize));
        return false;
    }
    std::uint64_t total = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(m_PlateCount),
                               static_cast<std::uint64_t>(m_BandBufferSize), &total)) {
        logMessage(eLogError, "m_PlateCount:%d band buffers of m_BandBufferSize:%lld overflow a byte count\n",
                   m_PlateCount, static_cast<long long>(m_BandBufferSize));
        return false;
    }
    std::uint64_t dataEnd = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(m_PlateCount), static_cast<std::uint64_t>(m_LineLength),
                               &dataEnd) ||
        __builtin_add_overflow(dataEnd, std::uint64_t{kDataRegionOffset}, &dataEnd) ||
        dataEnd > m_Area.size()) {
        logMessage(eLogError,
                   "data region of m_PlateCount:%d lines of m_LineLength:%d does not fit the shared area of %zu "
                   "bytes\n",
                   m_PlateCount, m_LineLength, m_Area.size());
        return false;
    }
    return true;
}

bool BandConverter::allocateBuffers() {
    const BufferMemory& memory = bufferMemory();
    // Grown once, before the first buffer exists, so that appending cannot
    // fail with a buffer in hand.
    m_BandBuffer.reserve(static_cast<std::size_t>(m_PlateCount));

    std::uint64_t requested = 0;
    for (std::int32_t i = 0; i < m_PlateCount; ++i) {
        requested += static_cast<std::uint64_t>(m_BandBufferSize);
        errno = 0;
        void* buffer = memory.allocateZeroed(static_cast<std::size_t>(m_BandBufferSize));
        if (buffer == nullptr) {
            const int error = errno;
            logMessage(eLogError, "cannot malloc m_BandBuffer[%d]:%lld, buffsum:%llu, getlasterr:%d\n", i,
                       static_cast<long long>(m_BandBufferSize), static_cast<unsigned long long>(requested), error);
            return false;
        }
        m_BandBuffer.push_back(static_cast<std::uint8_t*>(buffer));
        // The conversion reads the whole band, some thousand pages, at
        // every pass; huge pages save most of the TLB misses. Only advice:
        // the buffer is the same without.
        platform::adviseHugePages(buffer, static_cast<std::size_t>(m_BandBufferSize));
    }

    // Bands larger than a last-level cache leave it before the conversion
    // reads them; writing them round the caches saves reading the old bytes
    // in first. Smaller ones may still be there when the conversion comes.
    m_StreamStores = requested > kCachedBandBytes;

    m_CarryoutBuffSize = m_LineLength;
    errno = 0;
    m_CarryoutBuff = static_cast<std::uint8_t*>(memory.allocate(static_cast<std::size_t>(m_CarryoutBuffSize)));
    if (m_CarryoutBuff == nullptr) {
        const int error = errno;
        logMessage(eLogError, "cannot malloc carryout buff m_CarryoutBuffSize:%lld, getlasterr:%d\n",
                   static_cast<long long>(m_CarryoutBuffSize), error);
        return false;
    }

    // The conversion's threads and working memory (some 700 KiB a thread).
    // When they cannot all be had the conversion makes do with one thread.
    try {
        const auto plates = static_cast<std::size_t>(m_PlateCount);
        m_Conversions.resize(plates);
        m_PassSpans.resize(plates);
        m_LeftOut.resize(plates);
        try {
            m_Pass.emplace(m_PlateCount, m_Threads);
        } catch (const std::bad_alloc&) {
            m_Pass.reset();
            m_Pass.emplace(m_PlateCount, 1);
        }
    } catch (const std::bad_alloc&) {
        logMessage(eLogError, "cannot allocate the conversion's working memory\n");
        return false;
    }
    if (m_Pass->threads() != m_Threads) {
        logMessage(eLogError, "the conversion runs on %d threads instead of %d\n", m_Pass->threads(), m_Threads);
    }
    logMessage(eLogInfo, "conversion threads: %d\n", m_Pass->threads());

    // Nor is the intake: without it a line set is stored straight into the
    // band buffers, in the hold of the lock.
    const std::uint64_t lineSet = static_cast<std::uint64_t>(m_PlateCount) * static_cast<std::uint64_t>(m_LineLength);
    if (lineSet > 0 && lineSet <= kIntakeBytes) {
        m_Intake.reset(new (std::nothrow) std::uint8_t[lineSet]);
    }

    // The ink spans are no buffer the job asked for: without them the
    // conversion only reads more. Zero-filled, like the band buffers, they
    // start out blank; calloc leaves the pages untouched until used.
    m_InkSpans.reserve(static_cast<std::size_t>(m_PlateCount));
    for (std::int32_t i = 0; i < m_PlateCount; ++i) {
        m_InkSpans.push_back(static_cast<InkSpan*>(std::calloc(static_cast<std::size_t>(bufferLines()), sizeof(InkSpan))));
    }
    return true;
}

void BandConverter::getHeadProfile(std::int32_t mode, PlateProfile* profile) const {
    if (profile == nullptr) {
        throw 0;
    }
    const HeadProfileEntry* entry = findHeadProfile(m_Resolution, mode);
    if (entry == nullptr) {
        throw 0;
    }
    if (entry->profile != nullptr) {
        *profile = *entry->profile;
    }
}

bool BandConverter::isOddPass() const { return ovra::isOddPass(m_Resolution, m_PassIndex, m_Interleave); }

int BandConverter::store() { return storeOrTakeIn(false); }

int BandConverter::takeInLines() { return storeOrTakeIn(m_Intake != nullptr); }

int BandConverter::storeOrTakeIn(bool intoIntake) {
    if (!m_IsReady) {
        logMessage(eLogError, "store: the converter has no band buffers; nothing is stored\n");
        return 0;
    }
    fileLines();
    platform::ScopedLock hold(m_Area.lock());
    logMessage(eLogInfo, "start store\n");

    // Without plates there is no buffer to run out of room.
    const bool full = m_PlateCount > 0 &&
                      !bandHoldsLine(m_StoredLines, static_cast<std::uint64_t>(m_BandBufferSize), m_LineLength);
    if (full) {
        logMessage(eLogError, "store: the band buffers hold no line %lld; the line is not stored\n",
                   static_cast<long long>(m_StoredLines));
    } else {
        const std::uint8_t* data = m_Area.bytes() + kDataRegionOffset;
        if (intoIntake) {
            const std::size_t set = static_cast<std::size_t>(m_PlateCount) * static_cast<std::size_t>(m_LineLength);
            std::memcpy(m_Intake.get(), data, set);
            m_IntakeLine = m_StoredLines;
        } else {
            storeLines(data, m_StoredLines);
        }
        ++m_StoredLines;
    }

    logMessage(eLogInfo, "end store\n");
    return (full || m_StoredLines == m_NeededLines) ? 1 : 0;
}

void BandConverter::fileLines() {
    if (m_IntakeLine < 0) {
        return;
    }
    storeLines(m_Intake.get(), m_IntakeLine);
    m_IntakeLine = -1;
}

void BandConverter::storeLines(const std::uint8_t* lines, std::int64_t bandLine) {
    const auto lineLength = static_cast<std::size_t>(m_LineLength);
    const auto line = static_cast<std::size_t>(bandLine);
    for (std::int32_t i = 0; i < m_PlateCount; ++i) {
        std::uint8_t* target = m_BandBuffer[static_cast<std::size_t>(i)] + line * lineLength;
        const InkSpan span =
            copyLineFindingInk(target, lines + static_cast<std::size_t>(i) * lineLength, lineLength, m_StreamStores);
        if (InkSpan* spans = m_InkSpans[static_cast<std::size_t>(i)]) {
            spans[line] = span;
        }
    }
}

void BandConverter::convertAllPlate() {
    if (!m_IsReady) {
        logMessage(eLogError, "convertAllPlate: the converter has no band buffers; nothing is converted\n");
        return;
    }
    fileLines();
    // One hold of the lock for the whole pass: the threads of the pass
    // write into the job area while the main thread holds it for them.
    platform::ScopedLock hold(m_Area.lock());

    // The output region stands where the header says now, not at set-up.
    const OutputRegion region = outputRegion(m_Area.header().m_OutputOffset, m_OutputSize, m_Area.size());
    if (region.clipped) {
        logMessage(eLogError,
                   "convertAllPlate: output region at %llu of m_OutputSize:%llu passes the end of the shared area "
                   "of %zu bytes\n",
                   static_cast<unsigned long long>(region.begin), static_cast<unsigned long long>(m_OutputSize),
                   m_Area.size());
    }
    if (m_Profiles.size() < static_cast<std::size_t>(m_PlateCount)) {
        logMessage(eLogError, "convertAllPlate: plates %zu to %d have no plate profile and fire no nozzle\n",
                   m_Profiles.size(), m_PlateCount - 1);
    }

    for (std::int32_t i = 0; i < m_PlateCount; ++i) {
        const PlateOutput output = plateOutput(region, i, m_PlateStride);
        // A plate that starts past the mapping gets no address at all.
        std::uint8_t* address = output.bytes > 0 ? m_Area.bytes() + output.begin : nullptr;
        const auto at = static_cast<std::size_t>(i);
        m_Conversions[at] = olConvert(address, static_cast<std::size_t>(output.bytes), i);
        m_PassSpans[at] = m_InkSpans[at];
    }
    std::uint8_t* const regionBytes = region.bytes() > 0 ? m_Area.bytes() + region.begin : nullptr;
    m_Pass->convert(m_Conversions, m_PassSpans, regionBytes, static_cast<std::size_t>(region.bytes()), m_LeftOut);

    for (std::int32_t i = 0; i < m_PlateCount; ++i) {
        logMessage(eLogInfo, "start olConvert\n");
        logMessage(eLogInfo, "end olConvert\n");
        logMessage(eLogInfo, "scans = :%d\n", m_Scans);
        if (const std::uint64_t leftOut = m_LeftOut[static_cast<std::size_t>(i)]; leftOut > 0) {
            logMessage(eLogError,
                       "olConvert: %llu records of plate %d lie outside the output region and are not written\n",
                       static_cast<unsigned long long>(leftOut), i);
        }
    }

    m_PassIndex = wrapAdd(m_PassIndex, 1);
    if (m_PassIndex == m_PassesPerCycle) {
        m_CycleCount = wrapAdd(m_CycleCount, 1);
        m_PassIndex = 0;
    }
}

PlateConversion BandConverter::olConvert(std::uint8_t* output, std::size_t outputBytes, std::int32_t plate) const {
    PlateConversion conversion{};
    conversion.profile = static_cast<std::size_t>(plate) < m_Profiles.size()
                             ? m_Profiles[static_cast<std::size_t>(plate)]
                             : kNoNozzleProfile;
    conversion.scans = m_Scans;
    conversion.passDepth = passDepth(m_Resolution);
    conversion.oddPass = isOddPass();
    conversion.passStep = m_PassStep;
    conversion.nozzlePitch = m_NozzlePitch;
    conversion.interleave = m_Interleave;
    conversion.lineOffset = m_LineOffset;
    conversion.lineLength = m_LineLength;
    conversion.totalLines = m_TotalLines;
    conversion.columnCount = m_ColumnCount;
    conversion.band = m_BandBuffer[static_cast<std::size_t>(plate)];
    conversion.bandBytes = static_cast<std::size_t>(m_BandBufferSize);
    conversion.output = output;
    conversion.outputBytes = outputBytes;
    return conversion;
}

void BandConverter::carryOut() {
    if (!m_IsReady) {
        logMessage(eLogError, "carryOut: the converter has no band buffers; nothing is carried over\n");
        return;
    }
    fileLines();
    m_Scans = wrapAdd(wrapMul(m_PassesPerCycle, m_CycleCount), m_PassIndex);

    const std::uint32_t depth = passDepth(m_Resolution);
    const BandWindow next = bandWindow(m_Scans, depth, m_PassStep, m_NozzlePitch);
    m_NeededLines = wrapSub(next.end, next.start);

    if (0 < next.start && next.start < m_TotalLines) {
        const BandWindow previous = bandWindow(std::int64_t{m_Scans} - 1, depth, m_PassStep, m_NozzlePitch);
        const std::int32_t previousEnd = previous.end < m_TotalLines ? previous.end : m_TotalLines;
        std::int32_t kept = wrapSub(previousEnd, next.start);
        if (kept < 0) {
            // A pass step beyond the head height: the bands share no line.
            logMessage(eLogError, "carryOut: the band of pass %d shares no line with the previous one (%d)\n",
                       m_Scans, kept);
            kept = 0;
        }
        m_StoredLines = kept;

        const std::int32_t shiftLines = wrapSub(next.start, previous.start);
        const std::int32_t shift = wrapMul(shiftLines, m_LineLength);
        const std::int64_t moved = std::int64_t{m_LineLength} * kept;

        logMessage(eLogInfo, "start carryout\n");
        for (std::int32_t i = 0; i < m_PlateCount; ++i) {
            logMessage(eLogInfo, "m_CarryoutBuffSize:%lld\toffsetAdjustment:%lld\ttmpLength:%lld\n",
                       static_cast<long long>(m_CarryoutBuffSize), static_cast<long long>(shift),
                       static_cast<long long>(moved));
            if (kept > 0) {
                moveLines(i, shiftLines, kept);
            }
        }
        logMessage(eLogInfo, "end carryout\n");
    } else if (next.start >= m_TotalLines) {
        // The head has passed the last scan line.
        logMessage(eLogInfo, "start carryout without new line\n");
        for (std::uint8_t* buffer : m_BandBuffer) {
            std::memset(buffer, 0, static_cast<std::size_t>(m_BandBufferSize));
        }
        for (InkSpan* spans : m_InkSpans) {
            if (spans != nullptr) {
                std::memset(spans, 0, static_cast<std::size_t>(bufferLines()) * sizeof(InkSpan));
            }
        }
        logMessage(eLogInfo, "end carryout without new line\n");
    }
    // Otherwise the band still starts at line 0: it keeps its lines and grows.
}

void BandConverter::moveLines(std::int32_t plate, std::int64_t from, std::int64_t count) {
    std::uint8_t* buffer = m_BandBuffer[static_cast<std::size_t>(plate)];
    InkSpan* spans = m_InkSpans[static_cast<std::size_t>(plate)];
    const auto lineLength = static_cast<std::size_t>(m_LineLength);
    // Only whole lines inside the buffer move; the geometry of a valid job
    // keeps every one of them inside. Lines j and from + j both lie inside
    // for one run of j, so a hostile header costs no more than the buffer's
    // own lines, however many lines it asks to keep.
    const std::int64_t lines = bufferLines();
    const std::int64_t first = std::max<std::int64_t>(0, -from);
    const std::int64_t last = std::min({count, lines, lines - from});
    if (first >= last || from == 0) {
        return;
    }
    const auto run = static_cast<std::size_t>(last - first);
    if (from > 0) {
        // Lines move towards the front: taken one by one, lowest first,
        // every line is read before it is overwritten, which is what one
        // move of the whole run does. (The carry-out buffer, which a move
        // line by line went through, is not needed for it.)
        const std::size_t shift = static_cast<std::size_t>(from) * lineLength;
        const std::size_t bytes = run * lineLength;
        if (m_StreamStores && shift >= kLeastStreamedShift) {
            // A band that leaves the caches before its conversion is written
            // round them, as the stores write it. Streaming stores do not
            // go over their own source as a move does: the run goes in steps
            // no longer than the shift, so that each step reads only bytes
            // past its target, none of them written yet.
            for (std::size_t done = 0; done < bytes; done += shift) {
                copyStreaming(buffer + done, buffer + shift + done, std::min(shift, bytes - done));
            }
        } else {
            std::memmove(buffer, buffer + shift, bytes);
        }
        if (spans != nullptr) {
            std::memmove(spans, spans + from, run * sizeof(InkSpan));
        }
        return;
    }
    // Lines move towards the end (a pass step that goes backwards): one by
    // one, lowest first, a line already moved is moved on again. So lines
    // 0 to d - 1 (d = -from) land on lines d to 2d - 1, and from there on
    // every line repeats the one d lines before it: the moved lines are
    // that block of d lines, over and over. Copied a block at a time,
    // doubling, so that a band of tiny lines costs a few calls, not one per
    // line.
    const auto period = static_cast<std::size_t>(-from);
    const auto start = static_cast<std::size_t>(first);
    const auto copyLines = [&](std::size_t to, std::size_t fromLine, std::size_t count) {
        std::memcpy(buffer + to * lineLength, buffer + fromLine * lineLength, count * lineLength);
        if (spans != nullptr) {
            std::memcpy(spans + to, spans + fromLine, count * sizeof(InkSpan));
        }
    };
    std::size_t done = std::min(period, run);
    copyLines(start, start - period, done);
    while (done < run) {
        const std::size_t count = std::min(done, run - done);  // done stays a multiple of the period
        copyLines(start + done, start, count);
        done += count;
    }
}

}  // namespace ovra
