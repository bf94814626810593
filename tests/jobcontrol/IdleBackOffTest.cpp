// The command loop's pauses between looks at the status word, told the time
// by the test.

#include "jobcontrol/IdleBackOff.h"

#include <gtest/gtest.h>

#include <vector>

namespace ovra {
namespace {

using namespace std::chrono_literals;
using Clock = IdleBackOff::Clock;

// The pauses of looks at the given times after the last change, in order.
std::vector<long> pausesAt(IdleBackOff& backOff, Clock::time_point start, const std::vector<std::chrono::microseconds>& times) {
    std::vector<long> pauses;
    for (const auto at : times) {
        pauses.push_back(static_cast<long>(backOff.nextPause(start + at).count()));
    }
    return pauses;
}

// Within the quiet stretch the loop only yields; past it, the sleeps double
// from 50 us and stop growing at a millisecond.
TEST(IdleBackOff, YieldsThroughTheQuietStretchThenSleepsLongerUpToAMillisecond) {
    const Clock::time_point start{};
    IdleBackOff backOff(start);
    EXPECT_EQ(pausesAt(backOff, start, {0us, 1us, 5000us, 9999us}), (std::vector<long>{0, 0, 0, 0}));
    EXPECT_EQ(pausesAt(backOff, start, {10000us, 10100us, 10300us, 10700us, 11500us, 13100us, 14100us, 500000us}),
              (std::vector<long>{50, 100, 200, 400, 800, 1000, 1000, 1000}));
}

// A change brings the loop back to yielding at once, for a whole quiet
// stretch, and the next sleeps start short again.
TEST(IdleBackOff, AChangeBringsBackYieldingAndTheShortestSleep) {
    const Clock::time_point start{};
    IdleBackOff backOff(start);
    pausesAt(backOff, start, {20ms, 21ms, 22ms, 23ms, 24ms, 25ms, 26ms});
    backOff.sawChange(start + 1s);
    EXPECT_EQ(pausesAt(backOff, start, {1s, 1s + 9ms, 1s + 10ms, 1s + 10ms}), (std::vector<long>{0, 0, 50, 100}));
}

}  // namespace
}  // namespace ovra
