/*
 * Turns a job's choices into head settings, or into a message for the user. settingsFor is a chain
 * of checks that returns at the first value it must refuse, so the message names one problem even
 * when several values are wrong. The resolution comes first, since the plate mode is checked
 * against its code. Vendor values arrive as text and go through wholeNumber, and a value the job
 * left out keeps its HeadSettings default.
 */
#include "tools/ovraconv-printer/HeadSettings.h"

#include <charconv>

#include "ovraconv/wire.h"

namespace ovra::printer {

namespace {

// A whole number from `low` to `high` written in decimal, or nothing.
std::optional<int> wholeNumber(const std::string& text, int low, int high) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The whole text must be the number: "3x" stops before the end and is refused, as are " 3" and
    // "+3", which from_chars does not take. A number too big for an int comes back as an error,
    // before the range is looked at.
    if (text.empty() || error != std::errc() || stop != end || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<std::uint32_t> resolutionCodeForDpi(int dpi) {
    for (const HeadResolution& r : kHeadResolutions) {
        if (r.dpi == dpi) {
            return r.code;
        }
    }
    return std::nullopt;
}

int widestPage(int dpi) { return kHeadWidthInches * dpi; }

job::Halftone halftoneFor(Quality quality) {
    return quality == Quality::Draft ? job::Halftone::None : job::Halftone::Diffuse;
}

SettingsOutcome settingsFor(const SettingsRequest& request) {
    HeadSettings s;
    const auto code = resolutionCodeForDpi(request.dpi);
    if (!code) {
        return {std::nullopt, "the printer has no resolution of " + std::to_string(request.dpi) +
                                  " dpi (150, 180, 300 and 360 dpi stand for the head's codes 600000 to 1500000)"};
    }
    s.resolution = *code;
    s.dpi = request.dpi;
    s.colour = request.colour;
    s.halftone = halftoneFor(request.quality);
    if (request.plateMode) {
        const auto mode = wholeNumber(*request.plateMode, 0, 3);
        if (!mode) {
            return {std::nullopt, std::string(kPlateModeAttribute) + " \"" + *request.plateMode +
                                      "\" is not a plate mode (0 to 3)"};
        }
        s.plateMode = *mode;
    }
    // Runs for the default mode as well, so a job that names no plate mode is still checked
    // against its resolution.
    if (!OVC_MODE_IS_SERVED(s.resolution, s.plateMode)) {
        return {std::nullopt, "plate mode " + std::to_string(s.plateMode) + " has no nozzle profile at " +
                                  std::to_string(s.dpi) + " dpi (code " + std::to_string(s.resolution) +
                                  "); modes 1 and 2 print at 180 dpi only"};
    }
    if (request.nozzlePitch) {
        const auto pitch = wholeNumber(*request.nozzlePitch, 1, kMaxNozzlePitch);
        if (!pitch) {
            return {std::nullopt, std::string(kNozzlePitchAttribute) + " \"" + *request.nozzlePitch +
                                      "\" is not a nozzle pitch (1 to " + std::to_string(kMaxNozzlePitch) + ")"};
        }
        s.nozzlePitch = *pitch;
    }
    if (request.passStep) {
        const auto step = wholeNumber(*request.passStep, 0, kMaxPassStep);
        if (!step) {
            return {std::nullopt, std::string(kPassStepAttribute) + " \"" + *request.passStep +
                                      "\" is not a pass step (0 for the preset, or 1 to " +
                                      std::to_string(kMaxPassStep) + " scan lines)"};
        }
        // A step of 0 leaves passStep empty, just as if the job had not asked for one.
        if (*step > 0) {
            s.passStep = *step;
        }
    }
    return {s, {}};
}

}  // namespace ovra::printer
