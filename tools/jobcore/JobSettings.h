#pragma once
// What a job is asked to do and what it is given to print: the settings that
// shape the job (geometry, plate modes, halftoning, pictures, limits, where
// its files go) and the shape of the page that will be handed over line by
// line.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/joblib/Halftone.h"
#include "tools/joblib/ImageReader.h"

namespace ovra::job {

struct JobSettings {
    std::uint32_t resolution = 600000;
    // The preset geometry of the resolution, unless given.
    std::optional<int> interleave;
    std::optional<int> nozzlePitch;
    std::optional<int> passStep;
    std::optional<int> lineOffset;
    std::optional<std::int64_t> bandBufferLines;
    std::vector<int> modes;  // none: mode 3 for every plate; one: for every plate
    std::optional<std::filesystem::path> installDir;
    Halftone halftone = Halftone::None;
    std::vector<std::string> inks;  // one per plate, or comma-separated lists; none: the defaults
    std::optional<int> previewScale;
    std::optional<std::uint64_t> maxMemory;
    bool debug = false;
    std::filesystem::path out = "out";
    std::optional<std::filesystem::path> worker;
    double replyTimeoutSeconds = 10.0;
};

// The page as its lines will come.
struct PageShape {
    int width = 0;   // pixels per scan line
    int height = 0;  // scan lines
    // What one line of samples holds (PageJob::pushSamples): a picture in
    // CMYK, grey or RGB, with or without alpha (light is paper), or the ink
    // levels of `inkPlates` plates one after the other (InkLevel).
    SampleKind samples = SampleKind::Cmyk;
    int inkPlates = 1;
    // For messages and the report: what is printed ("page.pam", "the
    // built-in chart", a job's title), its format ("PAM CMYK"; empty for
    // none), and where each plate comes from (empty: from the name).
    std::string name = "the page";
    std::string format;
    std::vector<std::string> plateSources;
    bool builtInChart = false;
    // Memory the caller holds while it reads the page (its reading
    // buffers), weighed with the job's own.
    std::uint64_t readerBytes = 0;

    int plates() const { return samples == SampleKind::InkLevel ? inkPlates : platesOf(samples); }
};

}  // namespace ovra::job
