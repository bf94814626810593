#pragma once
// The page as the head prints it, rebuilt from the head line records alone:
// every drop goes back to the scan line and pixel column its nozzle passed
// over. Keeps per pixel of every plate one byte: the drop value, whether it
// was printed once or more often, and which pass printed it first; and
// compares that with the plates the job was made from.

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "tools/joblib/JobLayout.h"
#include "tools/joblib/Raster.h"
#include "tools/joblib/WorkPool.h"

namespace ovra::job {

// The drop value a pixel's ink level gives: 3 from 192, 2 from 128, 1 from 64.
constexpr int dropValue(std::uint8_t level) { return level >= 192 ? 3 : level >= 128 ? 2 : level >= 64 ? 1 : 0; }
// The ink level that stands for a drop value: 0, 85, 170, 255.
constexpr std::uint8_t dropLevel(int drop) { return static_cast<std::uint8_t>(drop * 85); }

struct PlateCoverage {
    std::int64_t inked = 0;       // pixels whose ink level gives a drop
    std::int64_t once = 0;        // of those, printed exactly once
    std::int64_t gaps = 0;        // never printed
    std::int64_t overlaps = 0;    // printed more than once
    std::int64_t faint = 0;       // pixels with ink too faint for the smallest drop
    std::int64_t wrongLevel = 0;  // printed with a drop value the ink level does not give
    std::int64_t stray = 0;       // printed where the page asks for no drop
    bool operator==(const PlateCoverage&) const = default;
    PlateCoverage& operator+=(const PlateCoverage& other) {
        inked += other.inked;
        once += other.once;
        gaps += other.gaps;
        overlaps += other.overlaps;
        faint += other.faint;
        wrongLevel += other.wrongLevel;
        stray += other.stray;
        return *this;
    }
};

struct PassStats {
    std::int64_t inkedRecords = 0;  // records with at least one drop
    std::int64_t drops = 0;
};

class RecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the head did at one pixel of one plate.
struct Printed {
    int drop = 0;
    int times = 0;  // 0, 1, or 2 for "more than once"
    int pass = 0;   // the first pass that printed it (when printed)
};

class PrintRebuild {
public:
    // The rebuild of a job whose ink levels `levels` holds, keeping the
    // print of the last `heldRows` scan lines: row y's state lies in the
    // slot of row y - heldRows, which is cleared for it when a pass first
    // reaches it. Whoever hands the levels over drops a row only once it is
    // final and its coverage and pictures are made, and holds every row a
    // pass reaches when that pass is added. `levels` and the pool must
    // outlive the rebuild.
    PrintRebuild(const JobHeader& header, const PlateRows& levels, int heldRows, WorkPool& pool);
    // The whole page at once: `plates` in plate order, complete, all of the
    // header's page size.
    PrintRebuild(const JobHeader& header, std::vector<const GrayImage*> plates, WorkPool& pool);
    ~PrintRebuild();
    PrintRebuild(const PrintRebuild&) = delete;
    PrintRebuild& operator=(const PrintRebuild&) = delete;

    // Bytes the rebuild keeps per pixel of a plate for this job: 1, or 3
    // when more than 16 passes cross one scan line and the first pass needs
    // a number of its own.
    static int bytesPerPixel(const JobHeader& header);

    // Takes the output region of one pass; passes come in order. Checks both
    // sums of every record and that every drop lands on the page; throws
    // RecordError naming the first bad record otherwise.
    PassStats addPass(int pass, std::span<const std::uint8_t> output);

    // The coverage of the whole page (when the rebuild holds all of it).
    std::vector<PlateCoverage> coverage() const;
    // The coverage of rows [firstRow, lastRow) alone, without the pixels
    // two passes printed with different drops (see conflicts()).
    std::vector<PlateCoverage> coverage(int firstRow, int lastRow) const;
    // The same for one plate, on the calling thread.
    PlateCoverage countRows(int plate, int firstRow, int lastRow) const;
    // Pixels that two passes printed with different drop values.
    std::int64_t conflicts(int plate) const;
    // The rows no pass after `pass` can reach: they are final once `pass`
    // has been added.
    int finalRowsAfter(int pass) const;
    // Rows [0, rows) have their state: a row that no pass has reached yet
    // (between the nozzles of a head with a pitch, or below the last pass)
    // is cleared now. Called before final rows are read.
    void prepareRows(int rows);

    int plates() const { return static_cast<int>(m_State.size()); }
    const JobHeader& header() const { return m_Header; }
    // The ink levels the print is compared with.
    const PlateRows& levels() const { return *m_Levels; }
    // The passes added so far.
    int passes() const { return m_Passes; }

    Printed printed(int plate, int x, int y) const;

    // The state bytes of one row of a plate, for the pictures: bits 0-1 the
    // drop value, bits 2-3 how often printed (0, 1, 2 for more), bits 4-7
    // the first pass that printed it less firstPassOver, unless firstPass
    // holds the pass numbers themselves.
    struct StateRow {
        const std::uint8_t* state = nullptr;
        const std::uint16_t* firstPass = nullptr;
        int firstPassOver = 0;
    };
    StateRow stateRow(int plate, int y) const;
    static constexpr int drop(std::uint8_t state) { return state & 3; }
    static constexpr int times(std::uint8_t state) { return (state >> 2) & 3; }
    static int pass(const StateRow& row, int x) {
        return row.firstPass != nullptr ? row.firstPass[x] : row.firstPassOver + (row.state[x] >> 4);
    }

private:
    struct Plate;
    struct PassTable;
    struct Task;
    void runTask(const PassTable& table, Task& task, std::span<const std::uint8_t> output) const;

    std::size_t offsetOf(int y) const {
        return static_cast<std::size_t>(y % m_HeldRows) * static_cast<std::size_t>(m_Header.m_LineLength);
    }
    void allocate();

    JobHeader m_Header;
    std::unique_ptr<ImagePlates> m_Images;  // the whole-page form's own
    const PlateRows* m_Levels;
    int m_HeldRows = 1;
    int m_Cleared = 0;  // rows [0, m_Cleared) have had their slot cleared
    WorkPool& m_Pool;
    std::vector<std::unique_ptr<Plate>> m_State;
    int m_Records = 0;
    int m_Passes = 0;
    bool m_PassCodes = true;  // the first pass kept in the state byte
};

}  // namespace ovra::job
