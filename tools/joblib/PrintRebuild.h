#pragma once
// The page as the head prints it, rebuilt from the head line records alone:
// every drop goes back to the scan line and pixel column its nozzle passed
// over. Keeps per pixel of every plate one byte: the drop value, whether it
// was printed once or more often, and which pass printed it first; and
// compares that with the plates the job was made from.

#include <cstdint>
#include <functional>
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
    // `plates` in plate order, all of the header's page size; they and the
    // pool must outlive the rebuild. Making it clears a byte or more per
    // pixel and plate, which for a large page takes a while: `poll` is
    // called between the pieces of that work, and may throw to stop it.
    PrintRebuild(const JobHeader& header, std::vector<const GrayImage*> plates, WorkPool& pool,
                 const std::function<void()>& poll = {});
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

    std::vector<PlateCoverage> coverage() const;
    // The coverage of rows [firstRow, lastRow) alone, without the pixels
    // two passes printed with different drops (see conflicts()).
    std::vector<PlateCoverage> coverage(int firstRow, int lastRow) const;
    // Pixels that two passes printed with different drop values.
    std::int64_t conflicts(int plate) const;
    // The rows no pass after `pass` can reach: they are final once `pass`
    // has been added.
    int finalRowsAfter(int pass) const;

    int plates() const { return static_cast<int>(m_Plates.size()); }
    const JobHeader& header() const { return m_Header; }
    const GrayImage& page(int plate) const { return *m_Plates[static_cast<std::size_t>(plate)]; }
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

    JobHeader m_Header;
    std::vector<const GrayImage*> m_Plates;
    WorkPool& m_Pool;
    std::vector<std::unique_ptr<Plate>> m_State;
    int m_Records = 0;
    int m_Passes = 0;
    bool m_PassCodes = true;  // the first pass kept in the state byte
};

}  // namespace ovra::job
