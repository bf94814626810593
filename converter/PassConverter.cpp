#include "converter/PassConverter.h"

#include <algorithm>
#include <cstring>

namespace ovra {

namespace {

// Column pieces per thread: enough that threads which come free early take
// over the pieces of a plate with more ink, few enough that each piece
// reads its lines in runs of some thousand bytes.
constexpr int kPiecesPerThread = 3;
// Pieces start at whole chunks of the kernel's columns.
constexpr std::int64_t kPieceColumns = 32;
// Clear pieces split the region at cache lines.
constexpr std::uint64_t kLineBytes = 64;

}  // namespace

struct PassConverter::Task {
    PassConverter* self;
    std::span<const PlateConversion> plates;
    std::span<const InkSpan* const> spans;
    std::uint8_t* region;
    std::size_t regionBytes;
    std::int64_t totalColumns;
    int columnPieces;
    int clearPieces;

    // The plate whose columns hold column `column` of all plates in a row
    // (the last plate that starts at or before it).
    std::size_t plateOf(std::int64_t column) const {
        const std::vector<std::int64_t>& before = self->m_ColumnsBefore;
        const auto end = before.begin() + static_cast<std::ptrdiff_t>(plates.size()) + 1;
        return static_cast<std::size_t>(std::upper_bound(before.begin(), end, column) - before.begin() - 1);
    }

    // Where column piece `piece` starts in the columns of all plates in a
    // row: an even share of them, moved back to a whole chunk of its plate.
    std::int64_t pieceStart(int piece) const {
        if (piece >= columnPieces) {
            return totalColumns;
        }
        const std::int64_t share = evenShare(totalColumns, piece, columnPieces);
        const std::int64_t first = self->m_ColumnsBefore[plateOf(share)];
        return first + (share - first) / kPieceColumns * kPieceColumns;
    }

    // Where clear piece `piece` starts in the region: an even share of it,
    // moved back to a cache line of the memory itself, so that neighbouring
    // pieces share no line.
    std::uint64_t clearStart(int piece) const {
        if (piece >= clearPieces) {
            return regionBytes;
        }
        if (piece == 0) {
            return 0;
        }
        const auto share = static_cast<std::uint64_t>(evenShare(static_cast<std::int64_t>(regionBytes), piece, clearPieces));
        const std::uint64_t past = (reinterpret_cast<std::uintptr_t>(region) + share) % kLineBytes;
        return share >= past ? share - past : 0;
    }

    // total * piece / pieces, without overflowing for a total near the
    // 64-bit limit.
    static std::int64_t evenShare(std::int64_t total, int piece, int pieces) {
        return total / pieces * piece + total % pieces * piece / pieces;
    }

    void convertPiece(int piece, int worker) const;
    void clearPiece(int piece) const;
};

PassConverter::PassConverter(std::int32_t plates, int threads, std::int64_t leastPieceColumns)
    : m_Pool(threads), m_LeastPieceColumns(std::max(leastPieceColumns, kPieceColumns)) {
    const auto count = static_cast<std::size_t>(std::max(plates, 0));
    const auto workers = static_cast<std::size_t>(m_Pool.threads());
    m_Scratch.resize(workers);
    m_Plans.resize(workers);
    m_Prepared.assign(workers, -1);
    m_ColumnsBefore.assign(count + 1, 0);
    m_StretchBegin.assign(count, 0);
    m_StretchEnd.assign(count, 0);
}

void PassConverter::Task::convertPiece(int piece, int worker) const {
    std::int64_t at = pieceStart(piece);
    const std::int64_t end = pieceStart(piece + 1);
    const std::vector<std::int64_t>& before = self->m_ColumnsBefore;
    std::size_t plate = plateOf(at);
    PlatePlan& plan = self->m_Plans[static_cast<std::size_t>(worker)];
    std::int32_t& prepared = self->m_Prepared[static_cast<std::size_t>(worker)];
    while (at < end) {
        const std::int64_t plateEnd = std::min(end, before[plate + 1]);
        if (at < plateEnd) {
            if (prepared != static_cast<std::int32_t>(plate)) {
                plan.prepare(plates[plate], spans[plate], RecordWrites::eWholeStretch);
                prepared = static_cast<std::int32_t>(plate);
            }
            convertColumns(plan, static_cast<std::int32_t>(at - before[plate]),
                           static_cast<std::int32_t>(plateEnd - before[plate]), self->m_Scratch[static_cast<std::size_t>(worker)]);
            at = plateEnd;
        }
        ++plate;
    }
}

void PassConverter::Task::clearPiece(int piece) const {
    std::uint64_t at = clearStart(piece);
    const std::uint64_t end = clearStart(piece + 1);
    const std::vector<std::uint64_t>& stretchEnd = self->m_StretchEnd;
    const std::vector<std::uint64_t>& stretchBegin = self->m_StretchBegin;
    // The stretches are in order and apart: the first that ends past `at`
    // is the first that may lie in the piece.
    const auto ends = stretchEnd.begin() + static_cast<std::ptrdiff_t>(plates.size());
    auto plate = static_cast<std::size_t>(std::upper_bound(stretchEnd.begin(), ends, at) - stretchEnd.begin());
    while (at < end) {
        std::uint64_t gapEnd = end;
        if (plate < plates.size()) {
            gapEnd = std::min(end, stretchBegin[plate]);
        }
        if (at < gapEnd) {
            clearRoundTheCaches(region + at, static_cast<std::size_t>(gapEnd - at));
        }
        if (plate >= plates.size()) {
            break;
        }
        at = std::max(at, stretchEnd[plate]);
        ++plate;
    }
}

void PassConverter::runPiece(void* context, int piece, int worker) {
    const Task& task = *static_cast<const Task*>(context);
    if (piece < task.columnPieces) {
        task.convertPiece(piece, worker);
    } else {
        task.clearPiece(piece - task.columnPieces);
    }
}

void PassConverter::convert(std::span<const PlateConversion> plates, std::span<const InkSpan* const> spans,
                            std::uint8_t* region, std::size_t regionBytes, std::span<std::uint64_t> leftOut) {
    Task task{this, plates, spans, region, regionBytes, 0, 0, 0};

    // Every plate's reach, and whether their stretches lie in order, apart,
    // inside the region: then they can be written piece by piece.
    bool apart = true;
    std::uint64_t lastEnd = 0;
    for (std::size_t i = 0; i < plates.size(); ++i) {
        const PlateConversion& plate = plates[i];
        const PlateReach reach = plateReach(plate, RecordWrites::eWholeStretch);
        leftOut[i] = reach.leftOut;
        apart = apart && (plate.interleave == 1 || plate.interleave == 2);
        m_ColumnsBefore[i + 1] = m_ColumnsBefore[i] + reach.columns;
        std::uint64_t begin = lastEnd;
        if (reach.stretchBytes > 0) {
            begin = static_cast<std::uint64_t>(plate.output - region);
            apart = apart && plate.output >= region && begin >= lastEnd && begin + reach.stretchBytes <= regionBytes;
        }
        m_StretchBegin[i] = begin;
        m_StretchEnd[i] = begin + reach.stretchBytes;
        lastEnd = m_StretchEnd[i];
    }
    if (!apart) {
        convertInOrder(task);
        return;
    }

    task.totalColumns = m_ColumnsBefore[plates.size()];
    const int threads = m_Pool.threads();
    // As many pieces as the threads share out well, none narrower than
    // m_LeastPieceColumns (so never more than the chunks), none without
    // columns.
    const std::int64_t wanted = threads == 1 ? 1 : std::int64_t{threads} * kPiecesPerThread;
    const std::int64_t widest = (task.totalColumns + m_LeastPieceColumns - 1) / m_LeastPieceColumns;
    task.columnPieces = static_cast<int>(std::min(wanted, widest));
    task.clearPieces = regionBytes > 0 ? threads : 0;
    std::fill(m_Prepared.begin(), m_Prepared.end(), -1);
    m_Pool.run(task.columnPieces + task.clearPieces, runPiece, &task);
}

void PassConverter::convertInOrder(const Task& task) {
    if (task.regionBytes > 0) {
        std::memset(task.region, 0, task.regionBytes);
    }
    PlatePlan& plan = m_Plans[0];
    for (std::size_t i = 0; i < task.plates.size(); ++i) {
        // The region is zero where the first plate writes; a later one may
        // find the records of the plates before it.
        plan.prepare(task.plates[i], task.spans[i], i == 0 ? RecordWrites::eIntoZeroed : RecordWrites::eEveryRecord);
        convertColumns(plan, 0, plan.columns(), m_Scratch[0]);
    }
}

}  // namespace ovra
