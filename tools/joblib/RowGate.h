#pragma once
// How far down the page the print is final: the rebuild moves it on after
// every pass, and the pictures wait on it, so that they are written while
// the head still works further down.

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace ovra::job {

class RowGate {
public:
    class Abandoned : public std::runtime_error {
    public:
        Abandoned() : std::runtime_error("the job ended before its rows were final") {}
    };

    // Rows [0, rows) are final.
    void advance(int rows) {
        {
            std::lock_guard lock(m_Mutex);
            m_Rows = std::max(m_Rows, rows);
        }
        m_Changed.notify_all();
    }
    // The job will not get further: every waiter gives up.
    void abandon() {
        {
            std::lock_guard lock(m_Mutex);
            m_Abandoned = true;
        }
        m_Changed.notify_all();
    }
    // The rows final now.
    int rows() {
        std::lock_guard lock(m_Mutex);
        return m_Rows;
    }
    // Blocks until rows [0, rows) are final and returns how many are;
    // throws Abandoned.
    int waitFor(int rows) {
        std::unique_lock lock(m_Mutex);
        m_Changed.wait(lock, [&] { return m_Rows >= rows || m_Abandoned; });
        if (m_Rows < rows) {
            throw Abandoned();
        }
        return m_Rows;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_Rows = 0;
    bool m_Abandoned = false;
};

}  // namespace ovra::job
