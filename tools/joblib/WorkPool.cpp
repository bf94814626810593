/*
 * Runs jobs on a fixed set of threads and spreads indexed loops over them. Jobs wait in two queues
 * under one mutex; each thread loops in serve(), taking urgent jobs before the others while fewer
 * than m_Limit are running. forEach() queues urgent helpers that share a counter with the calling
 * thread, and returns once every index is accounted for.
 */
#include "tools/joblib/WorkPool.h"

#include <algorithm>

#include "platform/Process.h"

namespace ovra::job {

WorkPool::WorkPool(unsigned threads, std::function<void()> threadStart) : m_ThreadStart(std::move(threadStart)) {
    for (unsigned i = 0; i < std::max(threads, 1U); ++i) {
        m_Threads.emplace_back([this] { serve(); });
    }
}

WorkPool::~WorkPool() {
    {
        std::lock_guard lock(m_Mutex);
        m_Stopping = true;
    }
    m_Wake.notify_all();
    for (HelperThread& t : m_Threads) {
        t.join();
    }
}

unsigned WorkPool::defaultSize(unsigned spare) {
    const unsigned processors = std::clamp(platform::usableProcessorCount(), 1U, 32U);
    // The comparison keeps the unsigned subtraction from wrapping: 8 processors with 2 spare give
    // 6 threads, with 8 spare 1.
    return processors > spare ? processors - spare : 1U;
}

void WorkPool::enqueue(std::function<void()> job, bool urgent) {
    {
        std::lock_guard lock(m_Mutex);
        (urgent ? m_Urgent : m_Jobs).push(std::move(job));
    }
    m_Wake.notify_one();
}

void WorkPool::limitActive(unsigned helpers) {
    {
        std::lock_guard lock(m_Mutex);
        // A limit of 0 would let no job start. Lowering the limit stops no running job; it only
        // holds back the next ones.
        m_Limit = std::max(helpers, 1U);
    }
    m_Wake.notify_all();
}

void WorkPool::serve() {
    if (m_ThreadStart) {
        m_ThreadStart();
    }
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_Mutex);
            m_Wake.wait(lock, [this] {
                return (m_Stopping && m_Jobs.empty() && m_Urgent.empty()) ||
                       (m_Active < m_Limit && (!m_Jobs.empty() || !m_Urgent.empty()));
            });
            std::queue<std::function<void()>>& from = !m_Urgent.empty() ? m_Urgent : m_Jobs;
            // Empty here means stopping, as the other way out of the wait needs a queued job. Jobs
            // queued before the stop are therefore still run.
            if (from.empty()) {
                return;
            }
            job = std::move(from.front());
            from.pop();
            ++m_Active;
        }
        job();
        {
            std::lock_guard lock(m_Mutex);
            --m_Active;
        }
        m_Wake.notify_one();
    }
}

void WorkPool::forEach(std::size_t count, const std::function<void(std::size_t)>& task, unsigned helpers) {
    if (count == 0) {
        return;
    }
    // The state outlives this call: a helper that starts after all the work
    // is done finds nothing left and touches only this.
    struct Shared {
        std::atomic<std::size_t> next{0};
        std::size_t count = 0;
        std::size_t finished = 0;
        bool failed = false;
        std::exception_ptr error;
        std::mutex mutex;
        std::condition_variable done;
        const std::function<void(std::size_t)>* task = nullptr;
    };
    auto shared = std::make_shared<Shared>();
    shared->count = count;
    // A pointer to the caller's function is enough: it is followed only for an index below count,
    // and forEach() does not return before all of those are finished.
    shared->task = &task;
    auto work = [shared] {
        for (;;) {
            const std::size_t i = shared->next.fetch_add(1);
            if (i >= shared->count) {
                return;
            }
            bool skip = false;
            {
                std::lock_guard lock(shared->mutex);
                skip = shared->failed;
            }
            std::exception_ptr error;
            if (!skip) {
                try {
                    (*shared->task)(i);
                } catch (...) {
                    error = std::current_exception();
                }
            }
            std::lock_guard lock(shared->mutex);
            if (error && !shared->failed) {
                shared->failed = true;
                shared->error = error;
            }
            // Indices skipped after a failure count too, or the wait below would never end.
            if (++shared->finished == shared->count) {
                shared->done.notify_all();
            }
        }
    };
    // The caller takes a share itself, hence count - 1: 10 tasks, 4 threads and 8 helpers allowed
    // queue 4 helpers, and a single task queues none.
    const std::size_t started = std::min<std::size_t>({count - 1, m_Threads.size(), helpers});
    for (std::size_t i = 0; i < started; ++i) {
        enqueue(work, true);
    }
    // The caller works through the indices too, so the loop completes even when no pool thread is
    // free.
    work();
    std::unique_lock lock(shared->mutex);
    shared->done.wait(lock, [&] { return shared->finished == shared->count; });
    if (shared->error) {
        std::rethrow_exception(shared->error);
    }
}

}  // namespace ovra::job
