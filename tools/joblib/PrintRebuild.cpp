#include "tools/joblib/PrintRebuild.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/Memory.h"
#include "tools/joblib/HeadRecord.h"
#include "tools/joblib/JobLayout.h"
#include "tools/joblib/PixelWords.h"

namespace ovra::job {

namespace {

// The state byte of a pixel: bits 0-1 the drop value, bits 2-3 how often it
// was printed (0, 1, 2 for more), bits 4-7 the first pass that printed it,
// counted from the first pass that can reach the pixel's scan line.
constexpr std::uint8_t kDropMask = 0x03;
constexpr int kTimesShift = 2;
constexpr int kCodeShift = 4;
constexpr int kMaxCodes = 16;

constexpr int kRecordsPerTask = 256;
constexpr int kRowsPerTask = 64;

struct FreeBytes {
    void operator()(void* p) const { std::free(p); }
};

std::string hex4(std::uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v);
    return text;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

// The first pass whose nozzles can fall on scan line y.
std::int64_t firstPassOver(const JobHeader& h, std::int64_t y) {
    const std::int64_t reach = std::int64_t{h.m_NozzlePitch} * (kNozzles - 1);
    return std::max<std::int64_t>(0, -floorDiv(-(y - h.m_LineOffset - reach), h.m_PassStep));
}

// Byte `at` of a record holds the drops of four nozzles from this one on.
constexpr std::array<std::int16_t, kRecordDataBytes> kFirstNozzle = [] {
    std::array<std::int16_t, kRecordDataBytes> first{};
    for (int at = 0; at < kRecordDataBytes; ++at) {
        const int lane = at % 4;
        first[static_cast<std::size_t>(at)] =
            static_cast<std::int16_t>((lane / 2) * (kNozzles / 2) + 8 * (at / 4) + 4 * (lane % 2));
    }
    return first;
}();

constexpr std::array<std::uint8_t, 256> kDropOfLevel = [] {
    std::array<std::uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v) {
        table[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v >= 192 ? 3 : v >= 128 ? 2 : v >= 64 ? 1 : 0);
    }
    return table;
}();

bool isBlank(const std::uint8_t* record) {
    std::uint64_t any = 0;
    for (int i = 0; i < kRecordBytes; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, record + i, sizeof word);
        any |= word;
    }
    return any == 0;
}

}  // namespace

struct PrintRebuild::Plate {
    std::unique_ptr<std::uint8_t, FreeBytes> state;
    std::unique_ptr<std::uint16_t, FreeBytes> firstPass;  // only without pass codes
    std::int64_t conflicts = 0;
};

// Where each nozzle of a pass drops its ink: its scan line, the pixel index
// of column 0 under it, and the pass's code on that line.
struct PrintRebuild::PassTable {
    int pass = 0;
    std::array<std::int64_t, kNozzles> base{};
    std::array<std::int32_t, kNozzles> line{};
    std::array<std::uint8_t, kNozzles> code{};
};

struct PrintRebuild::Task {
    int plate = 0;
    int firstRecord = 0;
    int lastRecord = 0;
    PassStats stats;
    std::int64_t conflicts = 0;
    std::optional<std::string> error;
};

int PrintRebuild::bytesPerPixel(const JobHeader& h) {
    if (h.m_PassStep < 1 || h.m_NozzlePitch < 1) {
        return 3;
    }
    const std::int64_t crossing = std::int64_t{h.m_NozzlePitch} * (kNozzles - 1) / h.m_PassStep + 1;
    return crossing <= kMaxCodes ? 1 : 3;
}

PrintRebuild::PrintRebuild(const JobHeader& header, const PlateRows& levels, int heldRows, WorkPool& pool)
    : m_Header(header), m_Levels(&levels), m_HeldRows(std::clamp(heldRows, 1, std::max(header.m_TotalLines, 1))),
      m_Pool(pool), m_Records(recordsPerPlate(header)), m_PassCodes(bytesPerPixel(header) == 1) {
    allocate();
}

namespace {

std::vector<const GrayImage*> completePlates(const JobHeader& header, std::vector<const GrayImage*> plates) {
    for (const GrayImage* plate : plates) {
        if (plate->width() != header.m_LineLength || plate->height() != header.m_TotalLines ||
            plate->rows() != plate->height()) {
            throw std::invalid_argument("a plate image does not have the job's page size");
        }
    }
    return plates;
}

}  // namespace

PrintRebuild::PrintRebuild(const JobHeader& header, std::vector<const GrayImage*> plates, WorkPool& pool)
    : m_Header(header), m_Images(std::make_unique<ImagePlates>(completePlates(header, std::move(plates)))),
      m_Levels(m_Images.get()), m_HeldRows(std::max(header.m_TotalLines, 1)), m_Pool(pool),
      m_Records(recordsPerPlate(header)), m_PassCodes(bytesPerPixel(header) == 1) {
    allocate();
}

void PrintRebuild::allocate() {
    if (m_Header.m_LineLength < 0 || m_Header.m_TotalLines < 0) {
        throw std::invalid_argument("a page has no negative size");
    }
    const std::size_t pixels = std::max<std::size_t>(
        static_cast<std::size_t>(m_Header.m_LineLength) * static_cast<std::size_t>(m_HeldRows), 1);
    for (int p = 0; p < m_Levels->plates(); ++p) {
        auto state = std::make_unique<Plate>();
        state->state.reset(static_cast<std::uint8_t*>(std::malloc(pixels)));
        if (!m_PassCodes) {
            state->firstPass.reset(static_cast<std::uint16_t*>(std::malloc(pixels * sizeof(std::uint16_t))));
        }
        if (!state->state || (!m_PassCodes && !state->firstPass)) {
            throw std::bad_alloc();
        }
        // A pass's nozzles drop on lines a line's width apart: huge pages
        // keep every drop from missing the TLB.
        platform::adviseHugePages(state->state.get(), pixels);
        if (state->firstPass) {
            platform::adviseHugePages(state->firstPass.get(), pixels * sizeof(std::uint16_t));
        }
        m_State.push_back(std::move(state));
    }
    if (m_HeldRows >= m_Header.m_TotalLines) {
        // The whole page is held: every row is cleared at once.
        prepareRows(m_Header.m_TotalLines);
    }
}

void PrintRebuild::prepareRows(int rows) {
    const int from = m_Cleared;
    const int to = std::min(rows, m_Header.m_TotalLines);
    if (to <= from) {
        return;
    }
    // Cleared one plate per thread: a ring's pages first touched by the
    // rebuild's many threads at once would each fault twice (read, then
    // copy on write), all of them queueing on the process's page tables.
    const std::size_t width = static_cast<std::size_t>(m_Header.m_LineLength);
    m_Pool.forEach(m_State.size(), [&](std::size_t plate) {
        for (int y = from; y < to; ++y) {
            std::memset(m_State[plate]->state.get() + offsetOf(y), 0, width);
            if (!m_PassCodes) {
                std::memset(m_State[plate]->firstPass.get() + offsetOf(y), 0, width * sizeof(std::uint16_t));
            }
        }
    });
    m_Cleared = to;
}

PrintRebuild::~PrintRebuild() = default;

void PrintRebuild::runTask(const PassTable& table, Task& task, std::span<const std::uint8_t> output) const {
    const JobHeader& h = m_Header;
    Plate& plate = *m_State[static_cast<std::size_t>(task.plate)];
    std::uint8_t* state = plate.state.get();
    std::uint16_t* firstPass = plate.firstPass.get();
    const std::int64_t width = h.m_LineLength;
    const std::uint16_t passNumber = static_cast<std::uint16_t>(std::min(table.pass, 65535));
    const std::size_t base = static_cast<std::size_t>(task.plate) * h.m_PlateStride;
    auto where = [&](int r) {
        return "pass " + std::to_string(table.pass) + ", plate " + std::to_string(task.plate) + ", record " +
               std::to_string(r);
    };

    // The records with drops, their sums checked.
    struct Inked {
        const std::uint8_t* bytes;
        int record;
        int column;
    };
    std::array<Inked, kRecordsPerTask> inked;
    std::size_t count = 0;
    for (int r = task.firstRecord; r < task.lastRecord; ++r) {
        const std::uint8_t* bytes = output.data() + base + static_cast<std::size_t>(r) * kRecordBytes;
        if (isBlank(bytes)) {
            continue;
        }
        const RecordBytes record(bytes, kRecordBytes);
        const RecordSums stored = storedSums(record);
        const RecordSums computed = computeSums(record);
        if (!(stored == computed)) {
            task.error = where(r) + ": the record carries the sums " + hex4(stored.firstHalf) + " " +
                         hex4(stored.secondHalf) + " but its drops sum to " + hex4(computed.firstHalf) + " " +
                         hex4(computed.secondHalf);
            return;
        }
        if (std::all_of(bytes, bytes + kRecordDataBytes, [](std::uint8_t b) { return b == 0; })) {
            continue;  // no drop; sums of zero
        }
        const std::optional<int> column = columnOfRecord(h, table.pass, r);
        if (!column) {
            task.error = where(r) + ": holds drops, but this pass converts no column into it";
            return;
        }
        inked[count++] = {bytes, r, *column};
    }
    task.stats.inkedRecords += static_cast<std::int64_t>(count);

    // Byte by byte of the records, across them: the four nozzles of a byte
    // drop on four scan lines, and record after record they go along those
    // lines, so the states they change stay in the caches. What a nozzle
    // needs is read before the records, and the counts are kept here: the
    // state bytes written could alias anything else to the compiler, which
    // would read it all again after every drop.
    std::int64_t drops = 0;
    std::int64_t conflicts = 0;
    for (int at = 0; at < kRecordDataBytes; ++at) {
        const int first = kFirstNozzle[static_cast<std::size_t>(at)];
        std::array<std::int64_t, 4> baseOf{};
        std::array<std::uint8_t, 4> firstState{};  // printed once, with the pass's code, less the drop
        std::array<int, 4> columnOffset{};
        std::array<bool, 4> onPage{};  // the nozzle's scan line
        for (int t = 0; t < 4; ++t) {
            const auto n = static_cast<std::size_t>(first + t);
            baseOf[static_cast<std::size_t>(t)] = table.base[n];
            firstState[static_cast<std::size_t>(t)] = static_cast<std::uint8_t>(
                (1 << kTimesShift) | (m_PassCodes ? table.code[n] << kCodeShift : 0));
            columnOffset[static_cast<std::size_t>(t)] = nozzleColumnOffset(first + t);
            onPage[static_cast<std::size_t>(t)] = table.line[n] >= 0;
        }
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint8_t byte = inked[k].bytes[at];
            if (byte == 0) {
                continue;
            }
            const int column = inked[k].column;
            for (int t = 0; t < 4; ++t) {
                const auto drop = static_cast<std::uint8_t>((byte >> (6 - 2 * t)) & 3);
                if (drop == 0) {
                    continue;
                }
                const auto slot = static_cast<std::size_t>(t);
                const std::int64_t x = column + columnOffset[slot];
                if (!onPage[slot] || x < 0 || x >= width) {
                    const int n = first + t;
                    const Pixel p = pixelOf(h, table.pass, column, n);
                    task.error = where(inked[k].record) + " (column " + std::to_string(column) + "): nozzle " +
                                 std::to_string(n) + " drops ink at pixel " + std::to_string(p.x) + ", line " +
                                 std::to_string(p.y) + ", outside the page";
                    return;
                }
                const auto i = static_cast<std::size_t>(baseOf[slot] + column);
                const std::uint8_t s = state[i];
                const int times = (s >> kTimesShift) & 3;
                const int kept = s & kDropMask;
                ++drops;
                if (times == 0) {
                    state[i] = static_cast<std::uint8_t>(firstState[slot] | drop);
                    if (!m_PassCodes) {
                        firstPass[i] = passNumber;
                    }
                    continue;
                }
                conflicts += kept != drop;
                state[i] = static_cast<std::uint8_t>((s & ~(kDropMask | (3 << kTimesShift))) | std::max<int>(kept, drop) |
                                                     (std::min(times + 1, 2) << kTimesShift));
            }
        }
    }
    task.stats.drops += drops;
    task.conflicts += conflicts;
}

PassStats PrintRebuild::addPass(int pass, std::span<const std::uint8_t> output) {
    const JobHeader& h = m_Header;
    const std::size_t plateBytes = static_cast<std::size_t>(m_Records) * kRecordBytes;
    for (std::size_t plate = 0; plate < m_State.size(); ++plate) {
        if (plate * h.m_PlateStride + plateBytes > output.size()) {
            throw RecordError("the output region of " + std::to_string(output.size()) +
                              " bytes is too short for plate " + std::to_string(plate));
        }
    }
    PassTable table;
    table.pass = pass;
    std::int64_t lowest = h.m_TotalLines;
    std::int64_t highest = -1;
    for (int n = 0; n < kNozzles; ++n) {
        const std::int64_t y = nozzleScanLine(h, pass, n);
        const auto k = static_cast<std::size_t>(n);
        if (y < 0 || y >= h.m_TotalLines) {
            table.line[k] = -1;
            continue;
        }
        lowest = std::min(lowest, y);
        highest = std::max(highest, y);
        table.line[k] = static_cast<std::int32_t>(y);
        table.base[k] = static_cast<std::int64_t>(offsetOf(static_cast<int>(y))) + nozzleColumnOffset(n);
        table.code[k] = static_cast<std::uint8_t>(
            std::clamp<std::int64_t>(pass - firstPassOver(h, y), 0, kMaxCodes - 1));
    }

    if (highest >= 0) {
        if (highest - lowest >= m_HeldRows) {
            throw std::logic_error("pass " + std::to_string(pass) + " reaches more scan lines than the rebuild holds");
        }
        prepareRows(static_cast<int>(highest) + 1);
    }

    // Within one pass every (column, nozzle) lands on a pixel of its own, so
    // the records of a pass can be taken apart in any order and at once.
    std::vector<Task> tasks;
    for (int plate = 0; plate < plates(); ++plate) {
        for (int r = 0; r < m_Records; r += kRecordsPerTask) {
            Task task;
            task.plate = plate;
            task.firstRecord = r;
            task.lastRecord = std::min(m_Records, r + kRecordsPerTask);
            tasks.push_back(task);
        }
    }
    m_Pool.forEach(tasks.size(), [&](std::size_t i) { runTask(table, tasks[i], output); });

    PassStats stats;
    for (const Task& task : tasks) {
        if (task.error) {
            throw RecordError(*task.error);
        }
    }
    for (const Task& task : tasks) {
        stats.inkedRecords += task.stats.inkedRecords;
        stats.drops += task.stats.drops;
        m_State[static_cast<std::size_t>(task.plate)]->conflicts += task.conflicts;
    }
    m_Passes = std::max(m_Passes, pass + 1);
    return stats;
}

std::vector<PlateCoverage> PrintRebuild::coverage() const {
    std::vector<PlateCoverage> all = coverage(0, m_Header.m_TotalLines);
    for (std::size_t plate = 0; plate < all.size(); ++plate) {
        all[plate].wrongLevel += m_State[plate]->conflicts;
    }
    return all;
}

std::int64_t PrintRebuild::conflicts(int plate) const { return m_State[static_cast<std::size_t>(plate)]->conflicts; }

int PrintRebuild::finalRowsAfter(int pass) const {
    // Passes go down the page: the next pass's nozzle 0 is the highest
    // line any later pass reaches.
    const std::int64_t next = nozzleScanLine(m_Header, pass + 1, 0);
    return static_cast<int>(std::clamp<std::int64_t>(next, 0, m_Header.m_TotalLines));
}

PlateCoverage PrintRebuild::countRows(int plate, int firstRow, int lastRow) const {
    const std::uint8_t* state = m_State[static_cast<std::size_t>(plate)]->state.get();
    const std::size_t width = static_cast<std::size_t>(m_Header.m_LineLength);
    // How often each pair of ink level and drop-and-times occurs; the
    // figures follow from that table.
    std::array<std::uint32_t, 256 * 16> seen{};
    // Pixels whose ink level asks for a drop and which were printed once
    // with it, counted apart.
    std::int64_t asAsked = 0;
    for (int y = firstRow; y < lastRow; ++y) {
        const std::uint8_t* levels = m_Levels->row(plate, y);
        const std::uint8_t* printed = state + offsetOf(y);
        std::size_t x = 0;
        // Eight pixels at a time: paper nothing printed on, and paper
        // beside pixels printed once as asked.
        for (; x + 8 <= width; x += 8) {
            if (pixels::paper8(levels + x, printed + x)) {
                seen[0] += 8;
                continue;
            }
            const std::uint64_t once = pixels::printedOnce8(levels + x, printed + x);
            if (once != 0 && (once & ~pixels::inked8(levels + x)) == 0) {
                const int n = pixels::countMarked(once);
                asAsked += n;
                seen[0] += static_cast<std::uint32_t>(8 - n);
                continue;
            }
            for (std::size_t i = x; i < x + 8; ++i) {
                ++seen[(static_cast<std::size_t>(levels[i]) << 4) | (printed[i] & 15U)];
            }
        }
        for (; x < width; ++x) {
            ++seen[(static_cast<std::size_t>(levels[x]) << 4) | (printed[x] & 15U)];
        }
    }
    PlateCoverage c;
    c.inked = asAsked;
    c.once = asAsked;
    for (std::size_t level = 0; level < 256; ++level) {
        const std::uint8_t wanted = kDropOfLevel[level];
        for (std::size_t s = 0; s < 16; ++s) {
            const std::int64_t n = seen[(level << 4) | s];
            if (n == 0) {
                continue;
            }
            const std::size_t times = s >> kTimesShift;
            if (wanted == 0) {
                c.faint += level != 0 ? n : 0;
                c.stray += times != 0 ? n : 0;
                continue;
            }
            c.inked += n;
            c.gaps += times == 0 ? n : 0;
            c.once += times == 1 ? n : 0;
            c.overlaps += times > 1 ? n : 0;
            c.wrongLevel += times != 0 && (s & kDropMask) != wanted ? n : 0;
        }
    }
    return c;
}

std::vector<PlateCoverage> PrintRebuild::coverage(int firstRow, int lastRow) const {
    const int height = std::max(0, lastRow - firstRow);
    const int bands = (height + kRowsPerTask - 1) / kRowsPerTask;
    std::vector<PlateCoverage> parts(static_cast<std::size_t>(plates()) * static_cast<std::size_t>(bands));
    m_Pool.forEach(parts.size(), [&](std::size_t task) {
        const int plate = static_cast<int>(task / static_cast<std::size_t>(bands));
        const int top = firstRow + static_cast<int>(task % static_cast<std::size_t>(bands)) * kRowsPerTask;
        parts[task] = countRows(plate, top, std::min(lastRow, top + kRowsPerTask));
    });
    std::vector<PlateCoverage> all(static_cast<std::size_t>(plates()));
    for (std::size_t task = 0; task < parts.size(); ++task) {
        all[task / static_cast<std::size_t>(bands)] += parts[task];
    }
    return all;
}

PrintRebuild::StateRow PrintRebuild::stateRow(int plate, int y) const {
    const Plate& state = *m_State[static_cast<std::size_t>(plate)];
    const std::size_t start = offsetOf(y);
    StateRow row;
    row.state = state.state.get() + start;
    row.firstPass = m_PassCodes ? nullptr : state.firstPass.get() + start;
    row.firstPassOver = static_cast<int>(firstPassOver(m_Header, y));
    return row;
}

Printed PrintRebuild::printed(int plate, int x, int y) const {
    const Plate& state = *m_State[static_cast<std::size_t>(plate)];
    const std::size_t i = offsetOf(y) + static_cast<std::size_t>(x);
    const std::uint8_t s = state.state.get()[i];
    Printed p;
    p.drop = s & kDropMask;
    p.times = (s >> kTimesShift) & 3;
    if (p.times != 0) {
        p.pass = m_PassCodes ? static_cast<int>(firstPassOver(m_Header, y)) + (s >> kCodeShift)
                             : state.firstPass.get()[i];
    }
    return p;
}

}  // namespace ovra::job
