// The pool that a pass runs on: every piece of a task runs once, on one of
// the pool's threads, and is done when run() returns, whatever threads woke
// in time to take part.

#include "converter/ConversionPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace ovra {
namespace {

struct Counts {
    std::vector<std::atomic<int>> runs;
    std::atomic<int> badWorker{0};
    int threads = 0;
    explicit Counts(int pieces) : runs(static_cast<std::size_t>(pieces)) {}
};

void countPiece(void* context, int piece, int worker) {
    auto& counts = *static_cast<Counts*>(context);
    if (worker < 0 || worker >= counts.threads) {
        counts.badWorker.fetch_add(1);
    }
    counts.runs[static_cast<std::size_t>(piece)].fetch_add(1);
}

// Thousands of short tasks one after another: threads of the pool that
// wake for one task while the next is already set must neither miss a
// piece, run one twice, run it after run() has returned, nor run it with
// another task's context.
TEST(ConversionPoolTest, EveryPieceOfEveryTaskRunsOnceBeforeRunReturns) {
    for (const int threads : {1, 2, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        ConversionPool pool(threads);
        constexpr int kTasks = 3000;
        std::vector<std::unique_ptr<Counts>> tasks;
        for (int task = 0; task < kTasks; ++task) {
            // One piece, a few, and more than the threads.
            tasks.push_back(std::make_unique<Counts>(1 + task % 13));
            tasks.back()->threads = pool.threads();
        }
        for (int task = 0; task < kTasks; ++task) {
            Counts& counts = *tasks[static_cast<std::size_t>(task)];
            pool.run(static_cast<int>(counts.runs.size()), countPiece, &counts);
            for (std::size_t piece = 0; piece < counts.runs.size(); ++piece) {
                ASSERT_EQ(counts.runs[piece].load(), 1) << "task " << task << ", piece " << piece;
            }
        }
        // Nothing ran late into a task that had returned.
        for (int task = 0; task < kTasks; ++task) {
            const Counts& counts = *tasks[static_cast<std::size_t>(task)];
            for (std::size_t piece = 0; piece < counts.runs.size(); ++piece) {
                ASSERT_EQ(counts.runs[piece].load(), 1) << "task " << task << ", piece " << piece;
            }
            ASSERT_EQ(counts.badWorker.load(), 0) << "task " << task;
        }
    }
}

}  // namespace
}  // namespace ovra
