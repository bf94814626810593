#pragma once
// Threads that carry out the pieces of one task together: the calling
// thread and the pool's own, which sleep between tasks. Made where memory is
// allocated; a task allocates nothing.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/Thread.h"

namespace ovra {

class ConversionPool {
public:
    // Piece `piece` of the task, on thread `worker` (0 for the caller, 1 to
    // threads() - 1 for the pool's own): what a thread keeps per worker,
    // such as its working memory, is found by that number.
    using Task = void (*)(void* context, int piece, int worker);

    // `threads` threads in all, the caller among them (at least 1); fewer
    // when the system cannot start as many.
    explicit ConversionPool(int threads);
    ~ConversionPool();
    ConversionPool(const ConversionPool&) = delete;
    ConversionPool& operator=(const ConversionPool&) = delete;

    // The threads that take part in a task, the caller included.
    int threads() const { return static_cast<int>(m_Threads.size()) + 1; }

    // Runs task(context, piece, worker) once for every piece of [0,
    // pieces), on the caller and the pool's threads, pieces taken in
    // order as threads come free. Returns when every piece is done; what
    // the pieces wrote is then seen by the caller. One task at a time.
    //
    // A thread of the pool that wakes only once the caller has taken the
    // last piece takes no part: the caller does not wait for threads that
    // the system has not run yet (on a busy machine, a whole time slice of
    // another process), only for those still working on a piece.
    void run(int pieces, Task task, void* context);

private:
    struct Helper {
        ConversionPool* pool;
        int worker;
    };
    static void helperMain(void* argument);
    void takePieces(int worker);

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::condition_variable m_Done;
    // Counts the tasks; a helper works on a task whose number it has not
    // seen yet, while the task is open.
    std::uint64_t m_Task = 0;
    bool m_Stopping = false;
    // Helpers may join the current task: the caller has not taken its last
    // piece yet.
    bool m_Open = false;
    // Helpers that joined the current task and have not left it yet.
    int m_Busy = 0;

    Task m_Run = nullptr;
    void* m_Context = nullptr;
    int m_Pieces = 0;
    std::atomic<int> m_Next{0};

    std::vector<Helper> m_Helpers;
    std::vector<platform::JoinableThread> m_Threads;
};

}  // namespace ovra
