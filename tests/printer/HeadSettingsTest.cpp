// The head settings a job's attributes choose, and the values refused.

#include "tools/ovraconv-printer/HeadSettings.h"

#include <gtest/gtest.h>

namespace ovra::printer {
namespace {

TEST(HeadSettings, EachOfferedResolutionStandsForOneCode) {
    // A code is expected for four resolutions; 600 and 0 stand for values outside that set, and
    // the function answers them with an empty optional instead of the nearest code. Comparing
    // optionals directly covers both outcomes in one check.
    const struct {
        int dpi;
        std::optional<std::uint32_t> code;
    } cases[] = {{150, 600000}, {180, 900000}, {300, 1200000}, {360, 1500000}, {600, std::nullopt},
                 {0, std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(resolutionCodeForDpi(c.dpi), c.code) << c.dpi;
    }
}

// Normal and High share one halftoning, so going from Normal to High changes nothing here; Draft
// alone goes without.
TEST(HeadSettings, PrintQualityChoosesTheHalftoning) {
    EXPECT_EQ(halftoneFor(Quality::Draft), job::Halftone::None);
    EXPECT_EQ(halftoneFor(Quality::Normal), job::Halftone::Diffuse);
    EXPECT_EQ(halftoneFor(Quality::High), job::Halftone::Diffuse);
}

TEST(HeadSettings, TakesTheVendorValuesAJobGives) {
    SettingsRequest request;
    // The resolution has to be 180 because plate mode 1, asked for below, is refused at 300 dpi.
    request.dpi = 180;
    request.colour = ColourMode::Monochrome;
    request.quality = Quality::Draft;
    // The vendor values arrive as text and come out of settingsFor as numbers, so "400" has to be
    // read as 400.
    request.plateMode = "1";
    request.nozzlePitch = "2";
    request.passStep = "400";
    const SettingsOutcome outcome = settingsFor(request);
    // The outcome holds either settings or a problem text. The assertion ends the test before the
    // empty optional could be dereferenced.
    ASSERT_TRUE(outcome.settings) << outcome.problem;
    const HeadSettings& s = *outcome.settings;
    EXPECT_EQ(s.resolution, 900000U);
    EXPECT_EQ(s.plates(), 1);
    EXPECT_EQ(s.halftone, job::Halftone::None);
    EXPECT_EQ(s.plateMode, 1);
    EXPECT_EQ(s.nozzlePitch, 2);
    EXPECT_EQ(s.passStep, 400);
}

// Text "0" is accepted and leaves passStep empty, unlike empty text, which is refused. The fields
// left alone show the defaults: a colour job with four plates and the default plate mode.
TEST(HeadSettings, PassStepZeroIsThePreset) {
    SettingsRequest request;
    request.passStep = "0";
    const SettingsOutcome outcome = settingsFor(request);
    ASSERT_TRUE(outcome.settings);
    EXPECT_FALSE(outcome.settings->passStep);
    EXPECT_EQ(outcome.settings->plates(), 4);
    EXPECT_EQ(outcome.settings->plateMode, kDefaultPlateMode);
}

TEST(HeadSettings, RefusesValuesTheHeadCannotPrintWithAMessage) {
    // Each row spoils one value and leaves the others acceptable, so the refusal can come from
    // that value alone. A null pointer means the field keeps the request's own default, which is
    // not the same as giving it empty text.
    const struct {
        const char* what;
        int dpi;
        const char* mode;
        const char* pitch;
        const char* step;
        const char* says;
    } cases[] = {
        {"a resolution not offered", 600, nullptr, nullptr, nullptr, "600 dpi"},
        {"a mode past 3", 300, "4", nullptr, nullptr, "plate mode"},
        {"a mode that is no number", 300, "3x", nullptr, nullptr, "plate mode"},
        {"mode 1 at 300 dpi, which has no profile for it", 300, "1", nullptr, nullptr, "180 dpi only"},
        {"pitch 0", 300, nullptr, "0", nullptr, "nozzle pitch"},
        {"a pitch past the largest", 300, nullptr, "9", nullptr, "nozzle pitch"},
        {"a pass step longer than the head", 300, nullptr, nullptr, "1329", "pass step"},
        {"a negative pass step", 300, nullptr, nullptr, "-5", "pass step"},
        {"an empty pass step", 300, nullptr, nullptr, "", "pass step"},
    };
    for (const auto& c : cases) {
        SettingsRequest request;
        request.dpi = c.dpi;
        if (c.mode) request.plateMode = c.mode;
        if (c.pitch) request.nozzlePitch = c.pitch;
        if (c.step) request.passStep = c.step;
        const SettingsOutcome outcome = settingsFor(request);
        EXPECT_FALSE(outcome.settings) << c.what;
        // Looking for a fragment checks that the message names the value at fault while leaving
        // its wording free.
        EXPECT_NE(outcome.problem.find(c.says), std::string::npos) << c.what << ": " << outcome.problem;
    }
}

}  // namespace
}  // namespace ovra::printer
