// The command loop's pauses between looks at the status word, told the time
// by the test.

#include "jobcontrol/IdleBackOff.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace ovra {

void PrintTo(const IdleBackOff::Pause& pause, std::ostream* out) {
    static const char* const kWaits[] = {"at once", "yield", "sleep"};
    *out << kWaits[static_cast<int>(pause.wait)];
    if (pause.wait == IdleBackOff::Wait::eSleep) {
        *out << " " << pause.sleep.count() << " us";
    }
}

namespace {

using namespace std::chrono_literals;
using Clock = IdleBackOff::Clock;
using Pause = IdleBackOff::Pause;
using Wait = IdleBackOff::Wait;

constexpr Pause kAtOnce{Wait::eNone, 0us};
constexpr Pause kYield{Wait::eYield, 0us};
constexpr Pause sleepFor(std::chrono::microseconds time) { return {Wait::eSleep, time}; }

// The pauses of looks at the given times after `start`, in order.
std::vector<Pause> pausesAt(IdleBackOff& backOff, Clock::time_point start,
                            const std::vector<std::chrono::microseconds>& times) {
    std::vector<Pause> pauses;
    for (const auto at : times) {
        pauses.push_back(backOff.nextPause(start + at));
    }
    return pauses;
}

// Looks at once for 50 us, then yields until 10 ms have passed without a
// change; past that the sleeps double from 50 us and stop growing at 1 ms.
TEST(IdleBackOff, LooksAtOnceThenYieldsThenSleepsLongerUpToAMillisecond) {
    const Clock::time_point start{};
    IdleBackOff backOff(start);
    EXPECT_EQ(pausesAt(backOff, start, {0us, 49us, 50us, 5000us, 9999us}),
              (std::vector<Pause>{kAtOnce, kAtOnce, kYield, kYield, kYield}));
    EXPECT_EQ(pausesAt(backOff, start, {10000us, 10100us, 10300us, 10700us, 11500us, 13100us, 14100us, 500000us}),
              (std::vector<Pause>{sleepFor(50us), sleepFor(100us), sleepFor(200us), sleepFor(400us), sleepFor(800us),
                                  sleepFor(1000us), sleepFor(1000us), sleepFor(1000us)}));
}

// A change brings the loop back to looking at once, for the whole stretch
// again, and the next sleeps start short again.
TEST(IdleBackOff, AChangeBringsBackLookingAtOnceAndTheShortestSleep) {
    const Clock::time_point start{};
    IdleBackOff backOff(start);
    pausesAt(backOff, start, {20ms, 21ms, 22ms, 23ms, 24ms, 25ms, 26ms});
    backOff.sawChange(start + 1s);
    EXPECT_EQ(pausesAt(backOff, start, {1s, 1s + 60us, 1s + 9ms, 1s + 10ms, 1s + 10ms}),
              (std::vector<Pause>{kAtOnce, kYield, kYield, sleepFor(50us), sleepFor(100us)}));
}

}  // namespace
}  // namespace ovra
