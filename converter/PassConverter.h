#pragma once
// One pass of the conversion, every plate of the job: the output region
// cleared and each plate's records written into it, on the threads of a
// pool.
//
// The bytes are those of clearing the whole region and then converting the
// plates one after another in plate order, whatever the thread count. A
// job whose plates write disjoint stretches of the region (an interleave of
// 1 or 2, plates no closer than their records reach: every job a parent
// lays out as the header describes) is cut into pieces: runs of whole
// chunks of columns of one plate or of successive plates, and parts of the
// region that no record covers, to be cleared. Each piece writes every byte
// it covers exactly once, with streaming stores, and the pieces go to
// whichever thread comes free. Any other job (plates whose records reach
// into the next plate's output, other interleaves) is converted as the one
// thread would: the region cleared, then the plates in order, on the
// calling thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "converter/ConversionPool.h"
#include "converter/FastKernel.h"
#include "converter/ReferenceKernel.h"

namespace ovra {

class PassConverter {
public:
    // For jobs of `plates` plates, on `threads` threads in all (the caller
    // among them). Allocates everything a pass needs; throws
    // std::bad_alloc when that cannot be had. Fewer threads take part
    // when the system cannot start as many.
    //
    // A pass is cut into pieces of at least `leastPieceColumns` columns:
    // each piece first works out where the lines of all 1328 nozzles lie in
    // its columns, some microseconds, so a small pass (one plate of short
    // lines) cut as finely as a large one spends more on that than it
    // gains. Tests cut down to the kernel's chunks of 32 columns, to see
    // every cut give the same bytes.
    static constexpr std::int64_t kLeastPieceColumns = 256;
    PassConverter(std::int32_t plates, int threads, std::int64_t leastPieceColumns = kLeastPieceColumns);

    int threads() const { return m_Pool.threads(); }

    // Converts plates[i] with the ink spans spans[i] (null: none) for every
    // i, plate order, and writes into leftOut[i] the number of its converted
    // columns whose records do not fit. Every plate's output lies inside
    // the `regionBytes` bytes at `region` (or has no bytes); the region is
    // cleared, so records outside every plate's output read as zero. At
    // most the `plates` of the constructor.
    void convert(std::span<const PlateConversion> plates, std::span<const InkSpan* const> spans, std::uint8_t* region,
                 std::size_t regionBytes, std::span<std::uint64_t> leftOut);

private:
    struct Task;
    static void runPiece(void* context, int piece, int worker);

    // The one-thread form: clear, then every plate in order.
    void convertInOrder(const Task& task);

    ConversionPool m_Pool;
    std::int64_t m_LeastPieceColumns;
    // Per thread: its working memory and the plate it last prepared.
    std::vector<KernelScratch> m_Scratch;
    std::vector<PlatePlan> m_Plans;
    std::vector<std::int32_t> m_Prepared;
    // Per plate, for the pass at hand: columns that fit from the plates
    // before it on (the columns of all plates in a row, which pieces cut),
    // and where its stretch of the region begins and ends.
    std::vector<std::int64_t> m_ColumnsBefore;
    std::vector<std::uint64_t> m_StretchBegin;
    std::vector<std::uint64_t> m_StretchEnd;
};

}  // namespace ovra
