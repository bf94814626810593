#pragma once
// Helpers for tests of the plate conversion: a band and an output of their
// own, and a reading of head line records that does not reuse the packing
// code under test.

#include <cstdint>
#include <span>
#include <vector>

#include "converter/Geometry.h"
#include "converter/HeadLineRecord.h"
#include "converter/HeadProfiles.h"
#include "converter/ReferenceKernel.h"
#include "sharedarea/JobHeader.h"

namespace ovra::test {

// Every nozzle position of every row may fire, in both windows.
inline constexpr PlateProfile kAllNozzlesProfile = {
    {0, 0, 0, 0, 0, 0, 0, 0},
    {165, 165, 165, 165, 165, 165, 165, 165},
    {0, 0, 0, 0, 0, 0, 0, 0},
    {165, 165, 165, 165, 165, 165, 165, 165},
};

// Drop value of nozzle n in a record: the head's halves alternate in pairs
// of bytes, each byte holds four nozzles, the first in the top two bits.
inline int recordDrop(const std::uint8_t* record, int nozzle) {
    const int half = nozzle / 664;
    const int inHalf = nozzle % 664;
    const int byte = 4 * (inHalf / 8) + 2 * half + (inHalf % 8) / 4;
    const int shift = 6 - 2 * (inHalf % 4);
    return (record[byte] >> shift) & 3;
}

// The nozzles with a non-zero drop value in a record.
inline std::vector<int> firingNozzles(const std::uint8_t* record) {
    std::vector<int> nozzles;
    for (int n = 0; n < 1328; ++n) {
        if (recordDrop(record, n) != 0) {
            nozzles.push_back(n);
        }
    }
    return nozzles;
}

// The conversion of one plate as a job header sets it up, on the pass after
// `scans` passes; the parity follows the header's resolution and interleave.
inline PlateConversion conversionFor(const JobHeader& h, std::int32_t scans, std::int32_t passIndex,
                                     std::span<const std::uint8_t> band, std::span<std::uint8_t> output,
                                     const PlateProfile& profile) {
    PlateConversion c{};
    c.scans = scans;
    c.passDepth = passDepth(h.m_Resolution);
    c.oddPass = isOddPass(h.m_Resolution, passIndex, h.m_Interleave);
    c.passStep = h.m_PassStep;
    c.nozzlePitch = h.m_NozzlePitch;
    c.interleave = h.m_Interleave;
    c.lineOffset = h.m_LineOffset;
    c.lineLength = h.m_LineLength;
    c.totalLines = h.m_TotalLines;
    c.columnCount = h.m_ColumnCount;
    c.band = band.data();
    c.bandBytes = band.size();
    c.output = output.data();
    c.outputBytes = output.size();
    c.profile = profile;
    return c;
}

// A plate conversion over its own band and output. Defaults: 600000 (pass
// depth 4), pass 0, pass step 300, nozzle pitch 1 (nozzle n on scan line n
// of pass 0), interleave 1, 1200 pixels a line, 2000 lines, 1056 columns,
// every nozzle allowed; a band of one head height, zero; an output with room
// for every record, zero.
struct KernelJob {
    KernelJob();

    // Lines and bytes resized to the geometry; call after changing it.
    void resize(std::size_t bandLines, std::size_t outputBytes);
    void setPixel(std::int64_t bandLine, std::int32_t x, std::uint8_t value);
    std::uint8_t* record(std::size_t index) { return output.data() + index * kRecordBytes; }
    std::uint64_t run();

    PlateConversion conversion{};
    std::vector<std::uint8_t> band;
    std::vector<std::uint8_t> output;
};

inline KernelJob::KernelJob() {
    conversion.scans = 0;
    conversion.passDepth = 4;
    conversion.oddPass = false;
    conversion.passStep = 300;
    conversion.nozzlePitch = 1;
    conversion.interleave = 1;
    conversion.lineOffset = 0;
    conversion.lineLength = 1200;
    conversion.totalLines = 2000;
    conversion.columnCount = 0;
    conversion.profile = kAllNozzlesProfile;
    resize(1328, 1056 * kRecordBytes);
}

inline void KernelJob::resize(std::size_t bandLines, std::size_t outputBytes) {
    band.assign(bandLines * static_cast<std::size_t>(conversion.lineLength), 0);
    output.assign(outputBytes, 0);
}

inline void KernelJob::setPixel(std::int64_t bandLine, std::int32_t x, std::uint8_t value) {
    band.at(static_cast<std::size_t>(bandLine) * static_cast<std::size_t>(conversion.lineLength) +
            static_cast<std::size_t>(x)) = value;
}

inline std::uint64_t KernelJob::run() {
    conversion.band = band.data();
    conversion.bandBytes = band.size();
    conversion.output = output.data();
    conversion.outputBytes = output.size();
    return convertPlateReference(conversion);
}

}  // namespace ovra::test
