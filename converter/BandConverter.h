#pragma once
// The worker's band converter: set up once from the job header, then driven
// by the command loop. Its operations take the shared-area lock themselves.
//
// Set-up copies the job header, selects a nozzle profile per plate from the
// plate list file, allocates one band buffer per plate and a one-line
// carry-out buffer, and answers eReady, or eAllocError when the header asks
// for buffers that cannot be had. After set-up nothing is allocated.
//
// A converter that answered eAllocError stays failed: its operations log an
// error and touch neither the shared area nor any buffer; store answers 0.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "converter/FastKernel.h"
#include "converter/HeadProfiles.h"
#include "converter/OutputRegion.h"
#include "converter/PassConverter.h"
#include "sharedarea/JobAreaView.h"

namespace ovra {

class BandConverter {
public:
    // Reads the job header of `area` under its lock, selects the plate
    // profiles, allocates the buffers, starts the conversion threads and
    // writes eReady or eAllocError. An exception from reading the plate list
    // file leaves the constructor with the lock given back and no reply
    // written. The area must outlive the converter. Conversions run on
    // conversionThreads() threads, or on `threads` (the main thread among
    // them; fewer when the system cannot start as many).
    explicit BandConverter(const JobAreaView& area);
    BandConverter(const JobAreaView& area, int threads);
    ~BandConverter();
    BandConverter(const BandConverter&) = delete;
    BandConverter& operator=(const BandConverter&) = delete;

    // Appends the data region's line of every plate; 1 when the band is
    // complete. When the band buffers have no room for another line nothing
    // is written, the line is not counted, and the answer is 1: the band is
    // as complete as it can get.
    int store();
    // The same store in two steps, for a caller that reads the request and
    // answers it in one hold of the lock and wants that hold short.
    // takeInLines() takes the lock (re-entrant for the caller's hold),
    // copies the data region's line set into the converter's intake, a
    // buffer that stays in the caches, and answers as store() does;
    // fileLines() then moves the set into the band buffers and finds its
    // ink spans, without the lock. A set larger than the intake is stored
    // straight into the band buffers by takeInLines(). Every operation
    // files a set still in the intake first, so the bands are always those
    // of store(); fileLines() without a set in the intake does nothing.
    int takeInLines();
    void fileLines();
    // Clears the output region and converts the band of every plate into
    // head line records, holding the lock throughout; then advances the
    // pass counters. The bytes are those of converting the plates one
    // after another on one thread, whatever the thread count.
    void convertAllPlate();
    // Moves the lines the next band shares to the front of the band buffers.
    void carryOut();

    // State for diagnostics and tests.
    bool isReady() const { return m_IsReady; }
    std::int16_t passesPerCycle() const { return m_PassesPerCycle; }
    std::int32_t passIndex() const { return m_PassIndex; }
    std::int32_t cycleCount() const { return m_CycleCount; }
    std::int32_t scans() const { return m_Scans; }
    std::int64_t neededLines() const { return m_NeededLines; }
    std::int64_t storedLines() const { return m_StoredLines; }
    const std::vector<PlateProfile>& profiles() const { return m_Profiles; }
    // Band buffer of plate position `plate`; empty when there is none.
    std::span<const std::uint8_t> bandBuffer(std::int32_t plate) const;
    // Ink span of every whole line of that band buffer; empty when there is
    // no buffer or its spans could not be had.
    std::span<const InkSpan> inkSpans(std::int32_t plate) const;

private:
    void selectPlateProfiles(std::uint32_t plateMask);
    // Fills `profile` for `mode` at the job's resolution. Throws the int 0
    // when no table covers them; leaves `profile` as it is for a mode served
    // without a table.
    void getHeadProfile(std::int32_t mode, PlateProfile* profile) const;
    bool isOddPass() const;
    // The conversion of plate position `plate` into the `outputBytes` bytes
    // at `output`, on this pass.
    PlateConversion olConvert(std::uint8_t* output, std::size_t outputBytes, std::int32_t plate) const;

    // Set-up steps: false after logging why the header cannot be served.
    bool headerCanBeServed() const;
    bool allocateBuffers();
    // Moves lines from, from + 1, ... of plate `plate`'s band buffer, and
    // their ink spans, to lines 0, 1, ...
    void moveLines(std::int32_t plate, std::int64_t from, std::int64_t count);
    // The store, the line set copied into the band buffers or into the
    // intake.
    int storeOrTakeIn(bool intoIntake);
    // Copies a line set (every plate's line after the other) into band
    // line `bandLine` of every band buffer, with the lines' ink spans.
    void storeLines(const std::uint8_t* lines, std::int64_t bandLine);
    // Whole lines a band buffer holds.
    std::int64_t bufferLines() const;

    JobAreaView m_Area;
    std::uint32_t m_PlateStride = 0;
    std::int16_t m_Interleave = 0;
    std::int16_t m_NozzlePitch = 0;
    std::int16_t m_PassesPerCycle = 0;
    std::int16_t m_PassStep = 0;
    std::int32_t m_LineOffset = 0;
    std::uint32_t m_Resolution = 0;
    std::int32_t m_PlateCount = 0;
    std::vector<PlateProfile> m_Profiles;
    std::uint8_t* m_CarryoutBuff = nullptr;
    std::int64_t m_CarryoutBuffSize = 0;
    std::int32_t m_ColumnCount = 0;
    std::int32_t m_LineLength = 0;
    std::int32_t m_TotalLines = 0;
    std::int32_t m_PassIndex = 0;
    std::int32_t m_CycleCount = 0;
    std::int32_t m_Scans = 0;
    std::vector<std::uint8_t*> m_BandBuffer;
    // Per band buffer, the ink span of each of its whole lines, kept in step
    // by store and carryOut, so the conversion passes over lines without
    // ink. Allocated with the band buffers; an entry that could not be had
    // is null, and that plate converts without.
    std::vector<InkSpan*> m_InkSpans;
    std::int64_t m_NeededLines = 0;
    std::int64_t m_StoredLines = 0;
    std::uint64_t m_OutputSize = 0;
    std::int64_t m_BandBufferSize = 0;
    // The band store writes round the caches (see kCachedBandBytes).
    bool m_StreamStores = false;
    // The intake of one line set, every plate's line after the other; null
    // when the set is too large for it (see kIntakeBytes) or it could not be
    // had. The band line the set in it belongs to; -1: it holds none.
    std::unique_ptr<std::uint8_t[]> m_Intake;
    std::int64_t m_IntakeLine = -1;
    // The conversion of a pass on its threads, with their working memory,
    // and what a pass tells it per plate; allocated with the buffers.
    int m_Threads = 1;
    std::optional<PassConverter> m_Pass;
    std::vector<PlateConversion> m_Conversions;
    std::vector<const InkSpan*> m_PassSpans;
    std::vector<std::uint64_t> m_LeftOut;
    // Set-up wrote eReady: the header was served and every buffer allocated.
    bool m_IsReady = false;
};

}  // namespace ovra
