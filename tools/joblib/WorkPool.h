#pragma once
// A fixed set of helper threads for the driver's own work: the rebuild of a
// pass plate by plate, the coverage, and the pictures strip by strip.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <vector>

#include "tools/joblib/HelperThread.h"

namespace ovra::job {

class WorkPool {
public:
    // `threads` helper threads (at least one); each runs `threadStart` first.
    explicit WorkPool(unsigned threads, std::function<void()> threadStart = {});
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    unsigned size() const { return static_cast<unsigned>(m_Threads.size()); }
    // The helper threads a machine's processors warrant, less `spare` kept
    // for other threads (at least one).
    static unsigned defaultSize(unsigned spare = 0);

    template <typename F>
    auto submit(F task) -> std::future<decltype(task())> {
        using Result = decltype(task());
        auto packaged = std::make_shared<std::packaged_task<Result()>>(std::move(task));
        std::future<Result> result = packaged->get_future();
        enqueue([packaged] { (*packaged)(); });
        return result;
    }

    // At most `helpers` helper threads run jobs at once from now on (all of
    // them again with size()); a limit keeps processors free for other work.
    void limitActive(unsigned helpers);

    // Runs task(0) ... task(count - 1) on the helpers (at most `helpers` of
    // them) and the calling thread, and returns when all have ended; these
    // go before anything submit() has queued. The first exception a task
    // throws is thrown here, after the running tasks have ended; tasks not
    // yet started are then skipped.
    void forEach(std::size_t count, const std::function<void(std::size_t)>& task, unsigned helpers = ~0U);

private:
    void enqueue(std::function<void()> job, bool urgent = false);
    void serve();
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::queue<std::function<void()>> m_Urgent;
    std::queue<std::function<void()>> m_Jobs;
    unsigned m_Active = 0;
    unsigned m_Limit = ~0U;
    bool m_Stopping = false;
    std::function<void()> m_ThreadStart;
    std::vector<HelperThread> m_Threads;
};

}  // namespace ovra::job
