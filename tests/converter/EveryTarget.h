#pragma once
// Runs a check once for every instruction set that the Highway code of the
// converter is built for and this processor has.

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdint>

namespace ovra::test {

template <class Check>
void forEveryTarget(Check check) {
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        check();
    }
    hwy::SetSupportedTargetsForTest(0);
}

}  // namespace ovra::test
