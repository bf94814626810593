// The job driver keeps its own copy of the head's arithmetic, so that its
// rebuild of the page checks the worker rather than repeating it. The two
// copies must agree: a change to the worker's head model that the driver
// does not follow (or the other way round) fails here.

#include <gtest/gtest.h>

#include "converter/Geometry.h"
#include "converter/HeadLineRecord.h"
#include "converter/HeadProfiles.h"
#include "tools/joblib/JobLayout.h"

namespace ovra {
namespace {

TEST(HeadModelAgreement, TheHeadIsTheSameHead) {
    EXPECT_EQ(job::kNozzles, kNozzleCount);
    EXPECT_EQ(job::kNozzleRows, kNozzleRows);
    EXPECT_EQ(static_cast<std::size_t>(job::kRecordBytes), kRecordBytes);
    EXPECT_EQ(job::kRecordDataBytes, kPackedBytes);
    EXPECT_EQ(job::kColumnSpan, kExtraColumns);
    for (int row = 0; row < kNozzleRows; ++row) {
        EXPECT_EQ(job::kRowColumnOffset[static_cast<std::size_t>(row)],
                  kRowColumnOffset[static_cast<std::size_t>(row)])
            << "row " << row;
    }
    EXPECT_EQ(job::kHeadResolutions, kHeadResolutions);
}

TEST(HeadModelAgreement, EveryResolutionHasTheSamePassDepthAndParities) {
    for (const std::uint32_t resolution : kHeadResolutions) {
        EXPECT_EQ(job::passDepth(resolution), static_cast<int>(passDepth(resolution))) << resolution;
        EXPECT_TRUE(job::isHeadResolution(resolution));
        for (const std::int16_t interleave : {1, 2, 3}) {
            for (std::int32_t index = 0; index < 40; ++index) {
                EXPECT_EQ(job::isOddPass(resolution, index, interleave), isOddPass(resolution, index, interleave))
                    << resolution << ", interleave " << interleave << ", pass index " << index;
            }
        }
    }
    EXPECT_FALSE(job::isHeadResolution(750000));
    EXPECT_EQ(job::isOddPass(750000, 1, 2), isOddPass(750000, 1, 2));
}

TEST(HeadModelAgreement, ThePresetsUseModesTheWorkerHasAProfileFor) {
    for (const std::uint32_t resolution : kHeadResolutions) {
        ASSERT_TRUE(job::presetGeometry(resolution)) << resolution;
        const HeadProfileEntry* defaultMode = findHeadProfile(resolution, 3);
        ASSERT_NE(defaultMode, nullptr) << resolution;
        EXPECT_NE(defaultMode->profile, nullptr) << "the driver's default mode 3 has a table at " << resolution;
    }
}

// The wire header tells every parent which modes the worker serves at which
// resolution; the worker's table of nozzle profiles is what serves them.
TEST(HeadModelAgreement, TheWireHeaderNamesTheModesTheWorkerHasWindowsFor) {
    for (const std::uint32_t resolution : kHeadResolutions) {
        for (std::int32_t mode = -2; mode <= 20; ++mode) {
            const HeadProfileEntry* entry = findHeadProfile(resolution, mode);
            EXPECT_EQ(OVC_MODE_IS_SERVED(resolution, mode), entry != nullptr) << resolution << ", mode " << mode;
            EXPECT_EQ(OVC_MODE_HAS_WINDOWS(mode), entry != nullptr && entry->profile != nullptr)
                << resolution << ", mode " << mode;
        }
    }
}

}  // namespace
}  // namespace ovra
