#pragma once
// The job as the parent lays it out: from the page size and the head
// geometry to the job header, the checks that keep every sample inside the
// band, the worker's band counters as its carry-over sets them, and the way
// back from a head line record to the pixels its drops land on.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ovraconv/wire.h"

namespace ovra::job {

using JobHeader = ovraconv::JobHeader;

// The head, in the driver's names for the facts of the wire header. The
// arithmetic on them below is the driver's own, so that its rebuild of the
// page checks the worker's rather than repeating it.
inline constexpr int kNozzles = ovraconv::kNozzles;
inline constexpr int kNozzleRows = ovraconv::kNozzleRows;
inline constexpr int kRecordBytes = static_cast<int>(ovraconv::kRecordBytes);
inline constexpr int kRecordDataBytes = static_cast<int>(ovraconv::kRecordDropBytes);
// A conversion covers m_ColumnCount + kColumnSpan columns per plate.
inline constexpr int kColumnSpan = ovraconv::kColumnSpan;
inline constexpr int kMaxPlates = ovraconv::kMaxPlates;

// Added to a column to find the pixel column a nozzle of row k passes over.
inline constexpr std::array<int, kNozzleRows> kRowColumnOffset = OVC_ROW_COLUMN_OFFSETS;
// The widest of those offsets: the columns a conversion must reach past the page.
inline constexpr int kWidestRowOffset = ovraconv::kWidestRowOffset;

struct Geometry {
    std::uint32_t resolution = 600000;
    int interleave = 2;
    int nozzlePitch = 1;
    int passStep = 529;
    int lineOffset = -2116;
};

bool isHeadResolution(std::uint32_t resolution);
// Low 31 bits of the resolution code divided by 150000: 4, 6, 8 or 10.
int passDepth(std::uint32_t resolution);
// The tuned set-up of a resolution, or nothing for a code the head lacks.
std::optional<Geometry> presetGeometry(std::uint32_t resolution);
inline constexpr std::array<std::uint32_t, 4> kHeadResolutions = {OVC_RESOLUTION_600, OVC_RESOLUTION_900,
                                                                  OVC_RESOLUTION_1200, OVC_RESOLUTION_1500};

struct LayoutRequest {
    Geometry geometry;
    int width = 0;   // pixels per scan line
    int height = 0;  // scan lines of the page
    std::vector<int> plateNumbers;  // in plate order; each 0 to 13, ascending
    // Band buffers sized for this many scan lines instead of the head height.
    std::optional<std::int64_t> bandBufferLines;
};

struct Layout {
    JobHeader header{};
    std::size_t mappingSize = 0;
    // The passes the job runs: up to the last one whose head still reaches
    // the page. The worker would go on until its band start passes the last
    // scan line; passes after the head has left the page print nothing.
    int passCount = 0;
    int recordsPerPlate = 0;
};

class LayoutError : public std::runtime_error {
public:
    explicit LayoutError(std::vector<std::string> problems);
    const std::vector<std::string>& problems() const { return m_Problems; }

private:
    std::vector<std::string> m_Problems;
};

// The header of a job over this page with this geometry. Throws LayoutError
// naming every problem that checkLayout finds.
Layout deriveLayout(const LayoutRequest& request);

// What is wrong with a job header, as the worker would meet it: empty when
// the job can run. `mappingSize` is the size of the shared job area.
std::vector<std::string> checkLayout(const JobHeader& header, std::size_t mappingSize);

// ---- The worker's pass arithmetic, mirrored ----

std::int64_t headLines(const JobHeader& header);  // m_NozzlePitch × 1328
int passesPerCycle(const JobHeader& header);      // interleave × pitch, kept to 16 bits
// Passes the worker's arithmetic takes: until the band start reaches the
// last scan line.
int passCount(const JobHeader& header);
// The nozzles of pass `pass` that fall on the page, first and last; nothing
// when the head is wholly off the page on that pass.
struct NozzleRange {
    int first = 0;
    int last = 0;
};
std::optional<NozzleRange> nozzlesOnPage(const JobHeader& header, int pass);
// The passes a job needs: one past the last pass with a nozzle on the page
// (0 when no pass has one).
int passesOnPage(const JobHeader& header);
bool isOddPass(std::uint32_t resolution, std::int32_t passIndex, std::int16_t interleave);
// 1 when pass `pass` (counted from 0) converts the odd columns, else 0.
int passParity(const JobHeader& header, int pass);

struct BandWindow {
    std::int64_t start = 0;  // scan line held by band buffer line 0
    std::int64_t end = 0;    // one past the band's last line
};
BandWindow bandOf(const JobHeader& header, int pass);

// The band counters of the worker as its carry-over sets them pass by pass:
// which scan line the parent stores next and how many the band still wants.
class BandTracker {
public:
    explicit BandTracker(const JobHeader& header) : m_Header(header) {}
    // The carry-over before pass `pass`; passes come in order from 0.
    void carryOver(int pass);
    // One more scan line stored; true when the band is now complete.
    bool store();
    std::int64_t neededLines() const { return m_Needed; }
    std::int64_t storedLines() const { return m_Stored; }
    std::int64_t bandStart() const { return m_Start; }
    std::int64_t nextScanLine() const { return m_Start + m_Stored; }
    std::int64_t linesToStore() const { return m_Needed > m_Stored ? m_Needed - m_Stored : 0; }
    // Of those, the lines on the page. The conversion reads lines past the
    // last one as blank and never looks at the band there, so they need not
    // be stored: the band is then converted short of its end.
    std::int64_t linesToStoreOnPage() const {
        const std::int64_t onPage = std::int64_t{m_Header.m_TotalLines} - nextScanLine();
        return std::max<std::int64_t>(0, std::min(linesToStore(), onPage));
    }

private:
    JobHeader m_Header;
    std::int64_t m_Needed = 0;
    std::int64_t m_Stored = 0;
    std::int64_t m_Start = 0;
};

// ---- From records back to the page ----

std::int64_t nozzleScanLine(const JobHeader& header, int pass, int nozzle);
inline int nozzleColumnOffset(int nozzle) { return kRowColumnOffset[static_cast<std::size_t>(nozzle % kNozzleRows)]; }
// Records per plate per pass that the output region holds.
int recordsPerPlate(const JobHeader& header);
// The column that pass `pass` writes into record `record`, or nothing when
// the pass converts no column there (that record stays zero).
std::optional<int> columnOfRecord(const JobHeader& header, int pass, int record);

struct Pixel {
    std::int64_t x = 0;
    std::int64_t y = 0;
};
// Where nozzle `nozzle` drops its ink when pass `pass` converts column `column`.
Pixel pixelOf(const JobHeader& header, int pass, int column, int nozzle);

}  // namespace ovra::job
