/*
 * Decides a whole job in memory and either returns a finished JobPlan or throws. planJob passes
 * one plan through a chain of steps in which later ones read what earlier ones stored: the page
 * shape gives the plates, the plate count governs inks, modes and layout, and the layout with the
 * picture scale gives the number of lines to hold. The memory estimate needs all of these, so it
 * comes near the end, before the worker program is looked up. Refusals meant for the user are
 * thrown as JobRefused, and remarks that do not stop the job are collected in the plan's notes.
 */
#include "tools/jobcore/JobSetUp.h"

#include <algorithm>
#include <limits>
#include <sstream>

#include "ovraconv/wire.h"
#include "platform/ChildProcess.h"
#include "platform/Memory.h"
#include "platform/Paths.h"
#include "tools/jobcore/JobErrors.h"
#include "tools/joblib/PrintRebuild.h"
#include "tools/joblib/Printable.h"

namespace ovra::job {

namespace {

// Covers what can be judged from the settings alone, before the page is looked at. Later steps
// rely on it: chooseLayout ignores the modes when an install directory is given, which is sound
// because that combination has been refused here.
void checkSettings(const JobSettings& settings) {
    if (settings.installDir && (!settings.modes.empty() || settings.debug)) {
        throw JobRefused("--install-dir uses that installation's own plate list and settings: "
                         "--mode and --debug do not go with it");
    }
    if (settings.installDir) {
        // With an error code the file tests return false instead of throwing, so a path that
        // cannot be examined ends in the same refusal as one that does not exist.
        std::error_code error;
        if (!std::filesystem::is_directory(*settings.installDir, error)) {
            throw JobRefused("--install-dir " + printablePath(*settings.installDir) + " is not a folder");
        }
        const auto plateList = *settings.installDir / "Setting" / "BlkList.xml";
        if (!std::filesystem::is_regular_file(plateList, error)) {
            throw JobRefused("--install-dir " + printablePath(*settings.installDir) + " has no plate list " +
                             printablePath(plateList) +
                             ": the worker would give no plate a mode and print nothing");
        }
    }
    // Written as a negated comparison so that NaN is refused along with zero and negative numbers:
    // NaN > 0 is false. Infinity passes and means no time-out.
    if (!(settings.replyTimeoutSeconds > 0)) {
        throw JobRefused("--timeout must be a positive number of seconds (inf: no time-out)");
    }
    if (settings.previewScale && *settings.previewScale < 1) {
        throw JobRefused("--preview-scale must be at least 1 (" + std::to_string(*settings.previewScale) + " given)");
    }
}

// The page's size and its plates, as the caller describes them.
void takeShape(const PageShape& shape, JobPlan& plan) {
    // For ink levels the count is the caller's own number; for the other sample kinds it follows
    // from the kind. The limits on size and count are checked before anything is stored, and later
    // arithmetic depends on width and height being at least 1.
    const int plates = shape.plates();
    if (shape.width < 1 || shape.height < 1 || shape.width > kMaxImageSide || shape.height > kMaxImageSide) {
        throw JobRefused(printable(shape.name) + ": a page of " + std::to_string(shape.width) + " x " +
                         std::to_string(shape.height) + " pixels is outside 1 to " + std::to_string(kMaxImageSide) +
                         " pixels a side");
    }
    if (plates < 1 || plates > kMaxPlates) {
        throw JobRefused(printable(shape.name) + ": a job has 1 to 14 plates (" + std::to_string(plates) + " given)");
    }
    // A wrong number of source names is a mistake in the calling code and not in the user's input,
    // hence a different exception type from the refusals around it.
    if (!shape.plateSources.empty() && shape.plateSources.size() != static_cast<std::size_t>(plates)) {
        throw std::invalid_argument("a page shape names its plates' sources once per plate");
    }
    plan.name = shape.name;
    plan.width = shape.width;
    plan.height = shape.height;
    static const char* const kChannels[] = {"cyan", "magenta", "yellow", "black"};
    const bool grey = shape.samples == SampleKind::Gray || shape.samples == SampleKind::GrayAlpha;
    for (int i = 0; i < plates; ++i) {
        std::string source;
        if (!shape.plateSources.empty()) {
            source = shape.plateSources[static_cast<std::size_t>(i)];
        } else if (shape.samples == SampleKind::InkLevel) {
            // A single plate keeps the plain name. With two plates, "a.pam" becomes "a.pam (plate
            // 0)" and "a.pam (plate 1)". Ink-level pages end here, so their larger plate counts do
            // not index the four channel names.
            source = shape.name + (plates == 1 ? "" : " (plate " + std::to_string(i) + ")");
        } else {
            source = shape.name + " (" + (grey ? "ink of the grey" : kChannels[i]) + ")";
        }
        // A grey page takes the default ink at index 3, the place black has in the channel list,
        // instead of index 0, which its plate number would select.
        plan.plates.push_back({source, grey ? defaultInk(3) : defaultInk(i)});
    }
}

// Flattens repeated options and comma-separated lists into one list, so "cyan,magenta" followed by
// "yellow" counts as three inks. With no inks at all, the defaults set by takeShape stay.
void chooseInks(const JobSettings& settings, JobPlan& plan) {
    std::vector<std::string> inks;
    for (const std::string& given : settings.inks) {
        std::stringstream list(given);
        std::string one;
        while (std::getline(list, one, ',')) {
            const auto first = one.find_first_not_of(" \t");
            const auto last = one.find_last_not_of(" \t");
            // A blank entry is kept as an empty string, so "cyan,,black" still counts as three and
            // black stays in third place. A comma at the very end adds no entry, because getline
            // finds nothing after it.
            inks.push_back(first == std::string::npos ? std::string() : one.substr(first, last - first + 1));
        }
    }
    if (inks.empty()) {
        return;
    }
    if (inks.size() != plan.plates.size()) {
        throw JobRefused("--inks names " + std::to_string(inks.size()) + " ink" + (inks.size() == 1 ? "" : "s") +
                         " for " + std::to_string(plan.plates.size()) + " plate" +
                         (plan.plates.size() == 1 ? "" : "s") + ": give one per plate, in plate order");
    }
    for (std::size_t i = 0; i < inks.size(); ++i) {
        const auto ink = parseInk(inks[i]);
        if (!ink) {
            throw JobRefused("--inks: \"" + printable(inks[i]) + "\" is no ink; use #RRGGBB or one of " + inkNames());
        }
        plan.plates[i].ink = *ink;
    }
}

// Returns one mode per plate: 3 for all if none is given, a single one repeated, or the list as it
// stands when its length matches. Any other length is refused, as there is no telling which plates
// were meant.
std::vector<int> plateModes(const JobSettings& settings, std::size_t plates, std::vector<std::string>& notes) {
    std::vector<int> modes;
    if (settings.modes.empty()) {
        modes.assign(plates, 3);
    } else if (settings.modes.size() == 1) {
        modes.assign(plates, settings.modes.front());
    } else if (settings.modes.size() == plates) {
        modes = settings.modes;
    } else {
        throw JobRefused("--mode is given " + std::to_string(settings.modes.size()) + " times for " +
                         std::to_string(plates) + " plates: give it once for all plates or once per plate");
    }
    for (std::size_t i = 0; i < modes.size(); ++i) {
        // A mode that is not served stops the job, since skipping one plate would shift the
        // profiles of those after it. The test below is milder: such a plate still runs, so it
        // only adds a warning to the notes.
        if (!OVC_MODE_IS_SERVED(settings.resolution, modes[i])) {
            throw JobRefused("plate " + std::to_string(i) + ": mode " + std::to_string(modes[i]) +
                             " has no nozzle profile at resolution " + std::to_string(settings.resolution) +
                             "; the worker would skip the plate and hand its profile to the next one");
        }
        if (!OVC_MODE_HAS_WINDOWS(modes[i])) {
            notes.push_back("warning: plate " + std::to_string(i) + " is in mode " + std::to_string(modes[i]) +
                            ", which has no nozzle profile of its own at " + std::to_string(settings.resolution) +
                            "; it fires through the windows of the plate before it (no nozzle for the first plate)");
        }
    }
    return modes;
}

// Starts from the resolution's preset and replaces the values the user gave one by one. An unknown
// resolution is refused even if every other value is given, because there is no preset to start
// from.
Geometry chooseGeometry(const JobSettings& settings) {
    const auto preset = presetGeometry(settings.resolution);
    if (!preset) {
        throw JobRefused("resolution " + std::to_string(settings.resolution) +
                         " is not one of 600000, 900000, 1200000, 1500000");
    }
    Geometry g = *preset;
    g.interleave = settings.interleave.value_or(g.interleave);
    g.nozzlePitch = settings.nozzlePitch.value_or(g.nozzlePitch);
    g.passStep = settings.passStep.value_or(g.passStep);
    // Without an offset of its own the head keeps nozzle 0 at the band start
    // (for a pass step the header cannot hold, the layout's checks say so).
    const std::int64_t keepsNozzle0 = -std::int64_t{passDepth(g.resolution)} * g.passStep;
    // The default offset uses the pass step chosen above, not the preset's, so it has to come
    // after that line. The product is formed in 64 bits and clamped before the cast: a depth of 4
    // and a step of 1,000,000,000 give -4,000,000,000, which becomes -2,147,483,648, the lowest
    // int.
    g.lineOffset = settings.lineOffset.value_or(static_cast<int>(
        std::clamp<std::int64_t>(keepsNozzle0, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
    return g;
}

void chooseLayout(const JobSettings& settings, JobPlan& plan) {
    for (std::size_t i = 0; i < plan.plates.size(); ++i) {
        plan.modes.numbers.push_back(static_cast<int>(i));
    }
    // With an install directory the modes are filled with 0 and the checks in plateModes are
    // skipped, because that installation's own plate list decides the modes.
    plan.modes.modes = settings.installDir ? std::vector<int>(plan.plates.size(), 0)
                                           : plateModes(settings, plan.plates.size(), plan.notes);
    LayoutRequest request;
    request.geometry = chooseGeometry(settings);
    request.width = plan.width;
    request.height = plan.height;
    request.plateNumbers = plan.modes.numbers;
    request.bandBufferLines = settings.bandBufferLines;
    try {
        plan.layout = deriveLayout(request);
    } catch (const LayoutError& e) {
        // The layout error carries a list of problems, and all of them go into one refusal, so the
        // user can correct several settings at once.
        std::string text = "this job cannot run:";
        for (const auto& p : e.problems()) {
            text += "\n  - " + p;
        }
        throw JobRefused(text);
    }
}

// The pictures at a pixel per page pixel, unless that is more than common
// viewers open or the user asks for less.
void choosePictures(const JobSettings& settings, JobPlan& plan) {
    const int plates = static_cast<int>(plan.plates.size());
    // Worked out even when the user chose a scale, because the refusal below names it as the least
    // that fits.
    const int fitting = smallestFittingScale(plan.width, plan.height, plates);
    const int scale = settings.previewScale.value_or(fitting);
    plan.pictures = pictureSizes(plan.width, plan.height, plates, scale);
    if (!picturesFit(plan.pictures)) {
        throw JobRefused("--preview-scale " + std::to_string(scale) + " makes pictures of " +
                         std::to_string(plan.pictures.sideWidth) + " x " + std::to_string(plan.pictures.height) +
                         " pixels, more than common viewers open (" + std::to_string(kPictureSideLimit) +
                         " a side); --preview-scale " + std::to_string(fitting) + " is the least that fits");
    }
    // pictureSizes can settle on a smaller scale than it was asked for, so the request is compared
    // with the result. From here on plan.pictures.scale is the one that counts, also for the lines
    // held and the memory.
    if (scale > plan.pictures.scale) {
        plan.notes.push_back("--preview-scale " + std::to_string(scale) + " is more than the page's longest side: " +
                             "the pictures are reduced by " + std::to_string(plan.pictures.scale) +
                             ", to one pixel for the page");
    }
    // Told only when the reduction was chosen automatically; a user who asked for a scale knows
    // about it.
    if (!settings.previewScale && scale > 1) {
        const PictureSizes full = pictureSizes(plan.width, plan.height, plates, 1);
        plan.notes.push_back("the pictures are reduced by " + std::to_string(scale) + " (one picture pixel per " +
                             std::to_string(scale) + " x " + std::to_string(scale) +
                             " page pixels): at full size plates.png would be " + std::to_string(full.sideWidth) +
                             " x " + std::to_string(full.height) + " pixels, more than common viewers open (" +
                             std::to_string(kPictureSideLimit) + " a side)");
    }
}

// Multiplies and stops at the largest 64-bit value instead of wrapping. Without this, 2^40 times
// 2^30 would wrap to 0 and a hopelessly large job would pass the memory check. Testing b first
// avoids a division by zero.
std::uint64_t times(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// The memory the job will take, from its sizes alone, against what the
// machine has and what the user allows.
void estimateMemory(const JobSettings& settings, const PageShape& shape, unsigned helpers, JobPlan& plan) {
    const JobHeader& h = plan.layout.header;
    const std::uint64_t width = static_cast<std::uint32_t>(plan.width);
    const std::uint64_t plates = plan.plates.size();
    // Counts one byte per pixel and plate: 10,000 pixels by 500 lines by 4 plates is 20,000,000
    // bytes. Width times lines cannot overflow, as both are positive ints; the plate count goes
    // through times().
    const std::uint64_t held = times(width * static_cast<std::uint32_t>(plan.windowLines), plates);
    // A picture holds the strips under way and the rows one pass makes final.
    const std::uint64_t sideRow = std::uint64_t{static_cast<std::uint32_t>(plan.pictures.sideWidth)} * 3 + 1;
    // The number of strips grows with the work pool, and each is at least 256 KiB or one full
    // picture row if that is longer. Eight helpers and short rows give (4 + 3) * 2 * 262,144 =
    // 3,670,016 bytes.
    const std::uint64_t strips = (helpers / 2 + 3) * 2 * std::max<std::uint64_t>(256 * 1024, sideRow);
    // Picture rows that one pass can finish: a step of 100 at scale 8 gives 12 + 2 = 14. The lower
    // bound of 1 keeps a negative step from turning into a huge unsigned number.
    const std::uint64_t passRows =
        static_cast<std::uint64_t>(std::max<int>(h.m_PassStep, 1)) / static_cast<std::uint32_t>(plan.pictures.scale) +
        2;
    MemoryEstimate& m = plan.memory;
    m.add("platesBytes", "plates", held);
    m.add("imageReadingBytes", "image reading", shape.readerBytes);
    m.add("printRebuildBytes", "print rebuild",
          times(times(width * static_cast<std::uint32_t>(plan.rebuildLines), plates),
                static_cast<std::uint64_t>(PrintRebuild::bytesPerPixel(h))));
    m.add("recordsInFlightBytes", "records in flight", times(4, h.m_OutputSize));
    m.add("jobAreaBytes", "job area", plan.layout.mappingSize);
    m.add("picturesBytes", "pictures", times(3, strips + times(passRows, sideRow)));
    // A band buffer is counted up to the size of the whole page at most, so an oversized buffer on
    // a small page does not get the job refused.
    m.add("workerBandBuffersBytes", "worker's band buffers",
          times(plates, std::min<std::uint64_t>(static_cast<std::uint64_t>(h.m_BandBufferSize),
                                                times(width, static_cast<std::uint32_t>(plan.height)))));

    const auto available = platform::availableMemory();
    // The smaller limit wins, and its text goes into the message: with 4 GiB allowed and 2 GiB
    // available, the available memory is named. If neither figure is known, the limit stays empty
    // and the job is not refused for memory.
    if (settings.maxMemory && (!available || *settings.maxMemory <= *available)) {
        plan.memoryLimit = settings.maxMemory;
        plan.memoryLimitText = "the --max-memory limit of " + sizeText(*settings.maxMemory);
    } else if (available) {
        plan.memoryLimit = available;
        plan.memoryLimitText = "the " + sizeText(*available) + " of memory available";
    }
    if (plan.memoryLimit && m.total() > *plan.memoryLimit) {
        throw JobRefused(printable(plan.name) + ": a page of " + std::to_string(plan.width) + " x " +
                         std::to_string(plan.height) + " pixels and " + std::to_string(plates) + " plate" +
                         (plates == 1 ? "" : "s") + " needs about " + m.describe() + ", more than " +
                         plan.memoryLimitText);
    }
}

// A worker given in the settings is taken as it is; otherwise the program is expected in the
// folder of the running executable. Either way it must be an executable file, so a missing worker
// is reported before the job starts.
std::filesystem::path workerProgram(const JobSettings& settings) {
    std::filesystem::path program;
    if (settings.worker) {
        program = *settings.worker;
    } else {
        const std::string self = platform::currentExecutablePath();
        if (self.empty()) {
            throw JobRefused("cannot find this program's own folder; give the worker with --worker");
        }
        program = platform::pathFromUtf8(self).parent_path() /
                  platform::pathFromUtf8(platform::programFileName("OvraConvExe"));
    }
    if (!platform::isExecutableFile(platform::utf8Of(program))) {
        throw JobRefused("no worker program at " + printablePath(program) +
                         (settings.worker ? "" : " (build the OvraConvExe target, or give one with --worker)"));
    }
    return program;
}

// Lines read ahead of the worker, beyond what the passes need.
constexpr int kReadAhead = 64;
// Passes the final rows may be behind the pass being rebuilt: they are made
// while it is.
constexpr int kFinalRowsLag = 1;
// Passes the final rows may be behind the worker's stores without keeping it
// waiting: the rebuild's pass and the final rows' one.
constexpr int kStoresLag = 2;

}  // namespace

// Walks through the passes and takes the largest distance between the last line stored so far and
// the first row not yet released. Example: 1000 lines, bands ending at 300, 400, 500 and so on,
// nozzle 0 moving 100 lines a pass, scale 1. With lag 1, pass 1 needs 400 lines and pass 2 needs
// 500 - 100 = 400, so the answer is 400; with lag 2, nothing is released before pass 3 and it
// becomes 500.
int linesHeld(const JobHeader& h, int passCount, int lag, int scale) {
    const std::int64_t height = h.m_TotalLines;
    if (height < 1 || passCount < 1) {
        return 1;
    }
    // Keeps the remainder below from dividing by zero.
    scale = std::max(scale, 1);
    // Rows final once pass `pass` is rebuilt, as the pictures take them: in
    // whole blocks of `scale` rows.
    auto released = [&](std::int64_t pass) -> std::int64_t {
        // The first passes ask about a pass before the start, where nothing has been released yet.
        if (pass < 0) {
            return 0;
        }
        // Rows above nozzle 0 of the next pass are final. The result is cut down to whole picture
        // blocks, so 103 final rows at scale 8 release 96; at the page's end the last, possibly
        // partial, block is released too.
        const std::int64_t final = std::clamp<std::int64_t>(nozzleScanLine(h, static_cast<int>(pass) + 1, 0), 0, height);
        return final == height ? height : final - final % scale;
    };
    std::int64_t stored = 0;
    std::int64_t most = 1;
    for (int pass = 0; pass < passCount; ++pass) {
        // A running maximum, so a band that ends higher than an earlier one does not lower the
        // count of lines already stored.
        stored = std::max(stored, std::clamp<std::int64_t>(bandOf(h, pass).end, 0, height));
        most = std::max(most, stored - released(std::int64_t{pass} - 1 - lag));
    }
    return static_cast<int>(std::min<std::int64_t>(most, height));
}

// The order of the calls is fixed by what they read from the plan. An exception at any point
// discards the local plan, so a caller does not see a half-filled one.
JobPlan planJob(const JobSettings& settings, const PageShape& shape, unsigned helpers) {
    checkSettings(settings);
    JobPlan plan;
    takeShape(shape, plan);
    chooseInks(settings, plan);
    chooseLayout(settings, plan);
    choosePictures(settings, plan);
    const JobHeader& h = plan.layout.header;
    // The window uses the larger lag and adds the read-ahead, then is capped at the page height:
    // 500 lines held become 564, or 520 on a page of 520 lines. The rebuild's rows use the smaller
    // lag and no read-ahead. Both must be set before estimateMemory, which multiplies by them.
    plan.windowLines = static_cast<int>(std::min<std::int64_t>(
        std::int64_t{linesHeld(h, plan.layout.passCount, kStoresLag, plan.pictures.scale)} + kReadAhead, plan.height));
    plan.rebuildLines = linesHeld(h, plan.layout.passCount, kFinalRowsLag, plan.pictures.scale);
    estimateMemory(settings, shape, helpers, plan);
    plan.program = workerProgram(settings);
    return plan;
}

}  // namespace ovra::job
