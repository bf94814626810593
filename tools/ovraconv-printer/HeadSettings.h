#pragma once
// What a print job asks of the 1328-nozzle head, in the head's own terms,
// from the job's IPP attributes: the resolution code, the plates, the
// halftoning and the head's geometry. Pure functions, so that every choice
// the printer makes can be checked without a server.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/joblib/Halftone.h"

namespace ovra::printer {

// The resolution codes are pass depths (4, 6, 8, 10 passes over every
// band), not dots per inch. The printer offers each as the raster
// resolution below: a page for that code is rendered at that many pixels
// per inch, one pixel per column and scan line.
struct HeadResolution {
    std::uint32_t code = 0;
    int dpi = 0;
};
inline constexpr std::array<HeadResolution, 4> kHeadResolutions = {
    {{600000, 150}, {900000, 180}, {1200000, 300}, {1500000, 360}}};
inline constexpr int kDefaultDpi = 300;

// The code a raster resolution stands for; nothing for one the printer does
// not offer.
std::optional<std::uint32_t> resolutionCodeForDpi(int dpi);

// The widest page the head prints across, in inches, and the longest roll
// length a job may ask for (a banner).
inline constexpr int kHeadWidthInches = 13;
inline constexpr int kBannerLengthInches = 118;  // 3 m
// The widest page in pixels at `dpi`.
int widestPage(int dpi);

// The vendor attributes of the head settings, as IPP job attributes (with
// -default and -supported on the printer).
inline constexpr const char* kPlateModeAttribute = "ovraconv-plate-mode";
inline constexpr const char* kNozzlePitchAttribute = "ovraconv-nozzle-pitch";
inline constexpr const char* kPassStepAttribute = "ovraconv-pass-step";
inline constexpr int kDefaultPlateMode = 3;
inline constexpr int kMaxNozzlePitch = 8;
inline constexpr int kMaxPassStep = 1328;  // 0: the resolution's preset

enum class Quality { Draft, Normal, High };
enum class ColourMode { Colour, Monochrome };

struct HeadSettings {
    std::uint32_t resolution = 1200000;
    int dpi = kDefaultDpi;
    ColourMode colour = ColourMode::Colour;
    job::Halftone halftone = job::Halftone::Diffuse;
    int plateMode = kDefaultPlateMode;
    int nozzlePitch = 1;
    std::optional<int> passStep;  // nothing: the resolution's preset

    int plates() const { return colour == ColourMode::Colour ? 4 : 1; }
};

// Draft prints every pixel at the drop value of its ink level; normal and
// high spread each plate by error diffusion first.
job::Halftone halftoneFor(Quality quality);

// The settings from the job's choices; the vendor values as IPP gave them
// (text), nothing where the job left them to the printer's defaults.
// Returns the settings, or a message a user can read when a value is out of
// range or does not go with the resolution.
struct SettingsRequest {
    int dpi = kDefaultDpi;
    ColourMode colour = ColourMode::Colour;
    Quality quality = Quality::Normal;
    std::optional<std::string> plateMode;
    std::optional<std::string> nozzlePitch;
    std::optional<std::string> passStep;
};
struct SettingsOutcome {
    std::optional<HeadSettings> settings;
    std::string problem;
};
SettingsOutcome settingsFor(const SettingsRequest& request);

}  // namespace ovra::printer
