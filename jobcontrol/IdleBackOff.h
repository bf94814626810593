#pragma once
// How long the command loop pauses between two looks at the status word.
//
// While requests come, the loop only yields between looks, so a request is
// seen within one pass. A worker whose parent is busy elsewhere would keep a
// processor busy that way, so after a quiet stretch without any change of
// the status word the loop sleeps between looks instead, in steps that grow
// to about a millisecond; the first change it sees brings it back to
// yielding.

#include <algorithm>
#include <chrono>

namespace ovra {

class IdleBackOff {
public:
    using Clock = std::chrono::steady_clock;

    // Looks at a quiet word that only yield between them, before sleeping.
    static constexpr std::chrono::milliseconds kQuietBeforeSleeping{10};
    // The first sleep, and the longest: each sleep doubles the one before.
    static constexpr std::chrono::microseconds kFirstSleep{50};
    static constexpr std::chrono::microseconds kLongestSleep{1000};

    explicit IdleBackOff(Clock::time_point now) : m_LastChange(now) {}

    // The pause before the next look: zero to yield, otherwise how long to
    // sleep.
    std::chrono::microseconds nextPause(Clock::time_point now) {
        if (now - m_LastChange < kQuietBeforeSleeping) {
            return std::chrono::microseconds::zero();
        }
        const std::chrono::microseconds pause = m_NextSleep;
        m_NextSleep = std::min(2 * m_NextSleep, kLongestSleep);
        return pause;
    }

    // The status word changed: the loop yields again from now on.
    void sawChange(Clock::time_point now) {
        m_LastChange = now;
        m_NextSleep = kFirstSleep;
    }

private:
    Clock::time_point m_LastChange;
    std::chrono::microseconds m_NextSleep = kFirstSleep;
};

}  // namespace ovra
