#include "converter/ConversionPool.h"

#include <algorithm>

namespace ovra {

ConversionPool::ConversionPool(int threads) {
    const int helpers = std::max(threads, 1) - 1;
    // Grown once: a helper keeps the address of its entry.
    m_Helpers.reserve(static_cast<std::size_t>(helpers));
    m_Threads.reserve(static_cast<std::size_t>(helpers));
    for (int worker = 1; worker <= helpers; ++worker) {
        m_Helpers.push_back({this, worker});
        auto thread = platform::JoinableThread::start(helperMain, &m_Helpers.back());
        if (!thread) {
            m_Helpers.pop_back();
            break;  // the threads made so far do the work
        }
        m_Threads.push_back(std::move(*thread));
    }
}

ConversionPool::~ConversionPool() {
    {
        std::lock_guard<std::mutex> hold(m_Mutex);
        m_Stopping = true;
    }
    m_Wake.notify_all();
    for (platform::JoinableThread& thread : m_Threads) {
        thread.join();
    }
}

void ConversionPool::helperMain(void* argument) {
    const Helper& helper = *static_cast<const Helper*>(argument);
    ConversionPool& pool = *helper.pool;
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(pool.m_Mutex);
            pool.m_Wake.wait(hold, [&] { return pool.m_Stopping || pool.m_Task != seen; });
            if (pool.m_Stopping) {
                return;
            }
            seen = pool.m_Task;
            if (!pool.m_Open) {
                continue;  // woken too late: the task is done or nearly so
            }
            ++pool.m_Busy;
        }
        pool.takePieces(helper.worker);
        {
            std::lock_guard<std::mutex> hold(pool.m_Mutex);
            if (--pool.m_Busy == 0) {
                pool.m_Done.notify_one();
            }
        }
    }
}

void ConversionPool::takePieces(int worker) {
    for (int piece = m_Next.fetch_add(1, std::memory_order_relaxed); piece < m_Pieces;
         piece = m_Next.fetch_add(1, std::memory_order_relaxed)) {
        m_Run(m_Context, piece, worker);
    }
}

void ConversionPool::run(int pieces, Task task, void* context) {
    if (pieces <= 0) {
        return;
    }
    if (m_Threads.empty() || pieces == 1) {
        for (int piece = 0; piece < pieces; ++piece) {
            task(context, piece, 0);
        }
        return;
    }
    {
        // The task is set under the mutex, and every helper reads it only
        // after it has taken the mutex to see the new task number.
        std::lock_guard<std::mutex> hold(m_Mutex);
        m_Run = task;
        m_Context = context;
        m_Pieces = pieces;
        m_Next.store(0, std::memory_order_relaxed);
        m_Open = true;
        ++m_Task;
    }
    m_Wake.notify_all();
    takePieces(0);
    // Every piece is taken; the helpers that joined finish theirs.
    std::unique_lock<std::mutex> hold(m_Mutex);
    m_Open = false;
    m_Done.wait(hold, [&] { return m_Busy == 0; });
}

}  // namespace ovra
