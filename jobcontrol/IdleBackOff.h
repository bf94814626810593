#pragma once
// How the command loop waits between two looks at the status word.
//
// Right after a change of the word (a request, or the worker's own reply)
// the next request usually follows within microseconds, so the loop looks
// again at once for a short stretch, without giving up the processor (a
// system call that gives it up costs more here than such a wait). Then it
// yields between looks, as a loop that never blocks does, so a request is
// still seen within one pass. A worker whose parent is busy elsewhere would
// keep a processor busy that way, so after a quiet stretch the loop sleeps
// between looks instead, in steps that grow to about a millisecond. The
// first change it sees brings it back to looking at once.

#include <algorithm>
#include <chrono>

namespace ovra {

class IdleBackOff {
public:
    using Clock = std::chrono::steady_clock;

    // Looks without a pause after a change, then with yields, then sleeps.
    static constexpr std::chrono::microseconds kLookingAtOnce{50};
    static constexpr std::chrono::milliseconds kQuietBeforeSleeping{10};
    // The first sleep, and the longest: each sleep doubles the one before.
    static constexpr std::chrono::microseconds kFirstSleep{50};
    static constexpr std::chrono::microseconds kLongestSleep{1000};

    enum class Wait { eNone, eYield, eSleep };
    struct Pause {
        Wait wait;
        std::chrono::microseconds sleep;  // with eSleep
        friend bool operator==(const Pause&, const Pause&) = default;
    };

    explicit IdleBackOff(Clock::time_point now) : m_LastChange(now) {}

    // What to do before the next look.
    Pause nextPause(Clock::time_point now) {
        const auto quiet = now - m_LastChange;
        if (quiet < kLookingAtOnce) {
            return {Wait::eNone, {}};
        }
        if (quiet < kQuietBeforeSleeping) {
            return {Wait::eYield, {}};
        }
        const std::chrono::microseconds sleep = m_NextSleep;
        m_NextSleep = std::min(2 * m_NextSleep, kLongestSleep);
        return {Wait::eSleep, sleep};
    }

    // The status word changed: the loop looks at once again from now on.
    void sawChange(Clock::time_point now) {
        m_LastChange = now;
        m_NextSleep = kFirstSleep;
    }

private:
    Clock::time_point m_LastChange;
    std::chrono::microseconds m_NextSleep = kFirstSleep;
};

}  // namespace ovra
