/*
 * Turns the options of a run into a finished plan, or refuses the run with JobRefused, and later
 * delivers the plates' pixels. planJob passes one JobPlan through a chain of steps in which later
 * steps read what earlier ones stored: the page source gives size and plate count, these lead to
 * inks, modes, layout and picture sizes, and the memory estimate draws on layout and pictures
 * together. The worker program is looked up last. readPlates runs afterwards with the same options
 * and plan, and returns the planes in the order of plan.plates.
 */
#include "tools/ovraconv-job/JobSetUp.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "ovraconv/wire.h"
#include "platform/ChildProcess.h"
#include "platform/Memory.h"
#include "platform/Paths.h"
#include "tools/joblib/PrintRebuild.h"
#include "tools/joblib/TestChart.h"

namespace ovra::job {

namespace {

// Refuses combinations that openImages would otherwise settle silently, since it takes the first
// source it finds: the given page, then the colour page, then the chart if no plate files are
// named. It must therefore run before the images are opened.
void checkOptions(const JobOptions& options) {
    if (options.given && (options.page || !options.plates.empty())) {
        throw JobRefused("a job prints one page: a given page does not go with --page or --plate");
    }
    const bool chartOption = options.chartPlates || options.chartWidth || options.chartHeight;
    if (options.page && !options.plates.empty()) {
        throw JobRefused("--page and --plate do not go together: a job prints one page, given either as a colour "
                         "page or as one file per plate");
    }
    if (chartOption && (options.page || !options.plates.empty())) {
        throw JobRefused(std::string("--chart-plates, --chart-width and --chart-height shape the built-in chart; "
                                     "they do not go with --") +
                         (options.page ? "page" : "plate"));
    }
    // An absent page compares unequal to "-" and counts 0. Plate files "-", "a" and "-" give 2 and
    // are refused, because the first reader would use up the stream.
    const int stdinUses = (options.page == "-" ? 1 : 0) +
                          static_cast<int>(std::count(options.plates.begin(), options.plates.end(), "-"));
    if (stdinUses > 1) {
        throw JobRefused("standard input (\"-\") can be read only once");
    }
    if (options.installDir && (!options.modes.empty() || options.debug)) {
        throw JobRefused("--install-dir uses that installation's own plate list and settings: "
                         "--mode and --debug do not go with it");
    }
    if (options.installDir) {
        std::error_code error;
        // With an error_code argument, a path that cannot be examined counts as no folder and ends
        // in JobRefused instead of a filesystem_error.
        if (!std::filesystem::is_directory(*options.installDir, error)) {
            throw JobRefused("--install-dir " + platform::utf8Of(*options.installDir) + " is not a folder");
        }
        const auto plateList = *options.installDir / "Setting" / "BlkList.xml";
        if (!std::filesystem::is_regular_file(plateList, error)) {
            throw JobRefused("--install-dir " + platform::utf8Of(*options.installDir) + " has no plate list " +
                             platform::utf8Of(plateList) +
                             ": the worker would give no plate a mode and print nothing");
        }
    }
    // The negated comparison refuses NaN as well as zero and negative values, because NaN > 0 is
    // false. Infinity passes.
    if (!(options.replyTimeoutSeconds > 0)) {
        throw JobRefused("--timeout must be a positive number of seconds (inf: no time-out)");
    }
    if (options.previewScale && *options.previewScale < 1) {
        throw JobRefused("--preview-scale must be at least 1 (" + std::to_string(*options.previewScale) + " given)");
    }
}

// Opens the images and reads their headers: the page's size and plates,
// known before any pixel is read.
void openImages(const JobOptions& options, const ReadOptions& reading, JobPlan& plan) {
    if (options.given) {
        const GivenPage& page = *options.given;
        // The calls of front() below rely on this check: an empty page never reaches them.
        if (page.plates.empty() || page.plates.size() > static_cast<std::size_t>(kMaxPlates)) {
            throw JobRefused(page.name + ": a page has 1 to 14 plates (" + std::to_string(page.plates.size()) +
                             " given)");
        }
        plan.name = page.name;
        plan.width = page.plates.front().width();
        plan.height = page.plates.front().height();
        // A page of one plate counts as grey and gets default ink 3, the index that the colour
        // page's channel table below calls black. With more plates, plate i takes default ink i.
        const bool gray = page.plates.size() == 1;
        for (std::size_t i = 0; i < page.plates.size(); ++i) {
            // sources may be shorter than plates; a plate without a source of its own is reported
            // under the page's name.
            const std::string source = i < page.sources.size() ? page.sources[i] : page.name;
            plan.plates.push_back({source, gray ? defaultInk(3) : defaultInk(static_cast<int>(i))});
        }
        return;
    }
    // An ImageError becomes JobRefused here, the exception planJob promises its caller for bad
    // input.
    auto open = [&](const std::string& name, ImageUse use) {
        try {
            return ImageReader::open(name, use, reading);
        } catch (const ImageError& e) {
            throw JobRefused(e.what());
        }
    };
    if (options.page) {
        plan.readers.push_back(open(*options.page, ImageUse::Page));
        const ImageInfo& info = plan.readers.front()->info();
        plan.name = info.name;
        plan.width = info.width;
        plan.height = info.height;
        // Indexed by plate number, so a page that is not grey must report at most four plates.
        static const char* const kChannels[] = {"cyan", "magenta", "yellow", "black"};
        const bool gray = info.plates() == 1;
        for (int i = 0; i < info.plates(); ++i) {
            const std::string part = gray ? "ink of the grey" : kChannels[i];
            plan.plates.push_back({info.name + " (" + part + ")", gray ? defaultInk(3) : defaultInk(i)});
        }
        return;
    }
    // The chart adds no reader, and readPlates takes an empty plan.readers as the sign to draw it.
    if (options.plates.empty()) {
        const int plates = options.chartPlates.value_or(kDefaultChartPlates);
        const int width = options.chartWidth.value_or(kDefaultChartWidth);
        const int height = options.chartHeight.value_or(kDefaultChartHeight);
        if (plates < 1 || plates > kMaxPlates) {
            throw JobRefused("the chart has 1 to 14 plates (" + std::to_string(plates) + " asked for)");
        }
        if (width < 1 || height < 1 || width > kMaxChartSide || height > kMaxChartSide) {
            throw JobRefused("the chart size " + std::to_string(width) + " x " + std::to_string(height) +
                             " is outside 1 to " + std::to_string(kMaxChartSide) + " pixels a side");
        }
        plan.name = "the built-in chart";
        plan.width = width;
        plan.height = height;
        // Chart plates take the default inks from index 0 upwards even when there is only one,
        // unlike a grey page, which takes ink 3.
        for (int i = 0; i < plates; ++i) {
            plan.plates.push_back({"built-in chart", defaultInk(i)});
        }
        return;
    }
    if (options.plates.size() > static_cast<std::size_t>(kMaxPlates)) {
        throw JobRefused("a job has at most 14 plates (" + std::to_string(options.plates.size()) + " given)");
    }
    for (const std::string& name : options.plates) {
        plan.readers.push_back(open(name, ImageUse::Plate));
        const ImageInfo& info = plan.readers.back()->info();
        const ImageInfo& first = plan.readers.front()->info();
        // Each file is compared with the first; for plate 0 that is itself, which passes. The new
        // reader is already in the list, hence the minus 1 in the message: the third file is plate
        // 2.
        if (info.width != first.width || info.height != first.height) {
            throw JobRefused("plate " + std::to_string(plan.readers.size() - 1) + " (" + info.name + ") is " +
                             std::to_string(info.width) + " x " + std::to_string(info.height) + " pixels, plate 0 (" +
                             first.name + ") " + std::to_string(first.width) + " x " + std::to_string(first.height) +
                             ": every plate must have the same size");
        }
        // The size is read before the push, so it equals the index of the plate being added.
        plan.plates.push_back({info.name, defaultInk(static_cast<int>(plan.plates.size()))});
    }
    plan.name = plan.readers.front()->info().name;
    plan.width = plan.readers.front()->info().width;
    plan.height = plan.readers.front()->info().height;
}

// Replaces the default inks that openImages stored. The values of repeated --inks options are
// joined in order and split at commas, so "a,b" and "c" give three inks. An empty result keeps the
// defaults; otherwise the count must match the plates exactly, which also keeps the index into
// plan.plates valid.
void chooseInks(const JobOptions& options, JobPlan& plan) {
    std::vector<std::string> inks;
    for (const std::string& given : options.inks) {
        std::stringstream list(given);
        std::string one;
        while (std::getline(list, one, ',')) {
            const auto first = one.find_first_not_of(" \t");
            const auto last = one.find_last_not_of(" \t");
            // Trims blanks at both ends: for " red " first is 1 and last is 3, so substr(1, 3)
            // gives "red". An entry of blanks alone becomes an empty string but still counts, so
            // the entries after it keep their plate.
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
            throw JobRefused("--inks: \"" + inks[i] + "\" is no ink; use #RRGGBB or one of " + inkNames());
        }
        plan.plates[i].ink = *ink;
    }
}

// Returns one mode per plate: with four plates, a single mode 2 becomes 2, 2, 2, 2, four modes are
// taken in plate order, and two modes are refused. Each mode is then checked against the
// resolution, whichever way it was chosen.
std::vector<int> plateModes(const JobOptions& options, std::size_t plates) {
    std::vector<int> modes;
    if (options.modes.empty()) {
        modes.assign(plates, 3);
    } else if (options.modes.size() == 1) {
        modes.assign(plates, options.modes.front());
    } else if (options.modes.size() == plates) {
        modes = options.modes;
    } else {
        throw JobRefused("--mode is given " + std::to_string(options.modes.size()) + " times for " +
                         std::to_string(plates) + " plates: give it once for all plates or once per plate");
    }
    for (std::size_t i = 0; i < modes.size(); ++i) {
        if (!OVC_MODE_IS_SERVED(options.resolution, modes[i])) {
            throw JobRefused("plate " + std::to_string(i) + ": mode " + std::to_string(modes[i]) +
                             " has no nozzle profile at resolution " + std::to_string(options.resolution) +
                             "; the worker would skip the plate and hand its profile to the next one");
        }
        // This case warns and goes on. The line is printed at once and not stored in plan.notes,
        // so it appears even if a later step refuses the job.
        if (!OVC_MODE_HAS_WINDOWS(modes[i])) {
            std::fprintf(stderr,
                         "ovraconv-job: warning: plate %zu is in mode %d, which has no nozzle profile of its own at "
                         "%u; it fires through the windows of the plate before it (no nozzle for the first plate)\n",
                         i, modes[i], options.resolution);
        }
    }
    return modes;
}

// Starts from the preset of the resolution and replaces the single values the user gave. A
// resolution without a preset is refused even if the other values are all given.
Geometry chooseGeometry(const JobOptions& options) {
    const auto preset = presetGeometry(options.resolution);
    if (!preset) {
        throw JobRefused("resolution " + std::to_string(options.resolution) +
                         " is not one of 600000, 900000, 1200000, 1500000");
    }
    Geometry g = *preset;
    g.interleave = options.interleave.value_or(g.interleave);
    g.nozzlePitch = options.nozzlePitch.value_or(g.nozzlePitch);
    // The pass step has to be settled before the line offset, whose default is computed from it: a
    // pass depth of 3 and a step of 8 would give -24.
    g.passStep = options.passStep.value_or(g.passStep);
    // Without an offset of its own the head keeps nozzle 0 at the band start.
    g.lineOffset = options.lineOffset.value_or(-passDepth(g.resolution) * g.passStep);
    return g;
}

void chooseLayout(const JobOptions& options, JobPlan& plan) {
    for (std::size_t i = 0; i < plan.plates.size(); ++i) {
        plan.modes.numbers.push_back(static_cast<int>(i));
    }
    // With an installation folder the modes are filled with 0 and not checked, because that
    // installation's own plate list applies; checkOptions has already refused --mode there.
    plan.modes.modes =
        options.installDir ? std::vector<int>(plan.plates.size(), 0) : plateModes(options, plan.plates.size());
    LayoutRequest request;
    request.geometry = chooseGeometry(options);
    request.width = plan.width;
    request.height = plan.height;
    request.plateNumbers = plan.modes.numbers;
    request.bandBufferLines = options.bandBufferLines;
    // A LayoutError carries a list of problems. They go into one message, a line each, so the user
    // sees them together and not one per run.
    try {
        plan.layout = deriveLayout(request);
    } catch (const LayoutError& e) {
        std::string text = "this job cannot run:";
        for (const auto& p : e.problems()) {
            text += "\n  - " + p;
        }
        throw JobRefused(text);
    }
}

// The pictures at a pixel per page pixel, unless that is more than PNG
// readers take or the user asks for less.
void choosePictures(const JobOptions& options, JobPlan& plan) {
    const int plates = static_cast<int>(plan.plates.size());
    // Computed even when the user chose a scale, because the refusal below names it as the least
    // that fits.
    const int fitting = smallestFittingScale(plan.width, plan.height, plates);
    const int scale = options.previewScale.value_or(fitting);
    plan.pictures = pictureSizes(plan.width, plan.height, plates, scale);
    if (!picturesFit(plan.pictures)) {
        throw JobRefused("--preview-scale " + std::to_string(scale) + " makes pictures of " +
                         std::to_string(plan.pictures.sideWidth) + " x " + std::to_string(plan.pictures.height) +
                         " pixels, more than PNG readers take (" + std::to_string(kPngReaderLimit) +
                         " a side); --preview-scale " + std::to_string(fitting) + " is the least that fits");
    }
    // Only a reduction the user did not ask for leaves a note; a page that fits at scale 1 leaves
    // none.
    if (!options.previewScale && scale > 1) {
        const PictureSizes full = pictureSizes(plan.width, plan.height, plates, 1);
        plan.notes.push_back("the pictures are reduced by " + std::to_string(scale) + " (one picture pixel per " +
                             std::to_string(scale) + " x " + std::to_string(scale) +
                             " page pixels): at full size plates.png would be " + std::to_string(full.sideWidth) +
                             " x " + std::to_string(full.height) + " pixels, more than PNG readers take (" +
                             std::to_string(kPngReaderLimit) + " a side)");
    }
}

// The memory the job will take, from its sizes alone, against what the
// machine has and what the user allows.
void estimateMemory(const JobOptions& options, unsigned helpers, JobPlan& plan) {
    const JobHeader& h = plan.layout.header;
    // The sides are widened before they are multiplied: a chart of 65536 x 65536 has 4294967296
    // pixels, one more than 32 bits can hold.
    const std::uint64_t pixels =
        std::uint64_t{static_cast<std::uint32_t>(plan.width)} * static_cast<std::uint32_t>(plan.height);
    const std::uint64_t plates = plan.plates.size();
    std::uint64_t reading = 0;
    for (const auto& reader : plan.readers) {
        reading = std::max(reading, reader->info().readerBytes);
    }
    // Three bytes per picture pixel and one more per row, so a width of 1000 gives 3001 bytes. A
    // strip is at least 256 KiB; only a row wider than 87381 pixels makes it larger.
    const std::uint64_t sideRow = std::uint64_t{static_cast<std::uint32_t>(plan.pictures.sideWidth)} * 3 + 1;
    const std::uint64_t strip = std::max<std::uint64_t>(256 * 1024, sideRow);
    MemoryEstimate& m = plan.memory;
    // One byte per pixel and plate: the default chart, 1000 x 1500 with 4 plates, counts 6000000
    // bytes.
    m.add("platesBytes", "plates", pixels * plates);
    m.add("imageReadingBytes", "image reading", reading);
    m.add("printRebuildBytes", "print rebuild",
          pixels * plates * static_cast<std::uint64_t>(PrintRebuild::bytesPerPixel(h)));
    m.add("recordsInFlightBytes", "records in flight", 4 * h.m_OutputSize);
    m.add("jobAreaBytes", "job area", plan.layout.mappingSize);
    // Grows with the work pool: 4 helpers and the smallest strip give 6 * 3 * 262144 = 4718592
    // bytes.
    m.add("picturesBytes", "pictures", (helpers + 2) * 3 * strip);
    // A band buffer is counted at no more than its plate's own pixels, so a large buffer setting
    // does not get a small page refused.
    m.add("workerBandBuffersBytes", "worker's band buffers",
          plates * std::min<std::uint64_t>(static_cast<std::uint64_t>(h.m_BandBufferSize), pixels));

    // The tighter of the two limits applies, and its text goes into the refusal: 8 GB allowed with
    // 4 GB available means 4 GB. If the available memory is unknown the user's limit stands alone,
    // and with neither known the check below is skipped. A total exactly at the limit passes.
    const auto available = platform::availableMemory();
    if (options.maxMemory && (!available || *options.maxMemory <= *available)) {
        plan.memoryLimit = options.maxMemory;
        plan.memoryLimitText = "the --max-memory limit of " + sizeText(*options.maxMemory);
    } else if (available) {
        plan.memoryLimit = available;
        plan.memoryLimitText = "the " + sizeText(*available) + " of memory available";
    }
    if (plan.memoryLimit && m.total() > *plan.memoryLimit) {
        throw JobRefused(plan.name + ": a page of " + std::to_string(plan.width) + " x " +
                         std::to_string(plan.height) + " pixels and " + std::to_string(plates) + " plate" +
                         (plates == 1 ? "" : "s") + " needs about " + m.describe() + ", more than " +
                         plan.memoryLimitText);
    }
}

// Takes the worker the user named, or else the one in this program's own folder. Either way the
// file must exist and be executable, so a missing worker is refused before the page's pixels are
// read.
std::filesystem::path workerProgram(const JobOptions& options) {
    std::filesystem::path program;
    if (options.worker) {
        program = *options.worker;
    } else {
        const std::string self = platform::currentExecutablePath();
        if (self.empty()) {
            throw JobRefused("cannot find this program's own folder; give the worker with --worker");
        }
        program = platform::pathFromUtf8(self).parent_path() /
                  platform::pathFromUtf8(platform::programFileName("OvraConvExe"));
    }
    if (!platform::isExecutableFile(platform::utf8Of(program))) {
        throw JobRefused("no worker program at " + platform::utf8Of(program) +
                         (options.worker ? "" : " (build the OvraConvExe target, or give one with --worker)"));
    }
    return program;
}

}  // namespace

JobPlan planJob(const JobOptions& options, unsigned helpers,
                const std::function<void(const std::string& during)>& check) {
    checkOptions(options);
    JobPlan plan;
    ReadOptions reading;
    // The lambda holds its own copy of check, so it stays usable after this function's reference
    // parameter is gone.
    reading.poll = [check] { check("while reading the page"); };
    // The user's limit is taken as it is, even above the available memory; the comparison of the
    // two comes in estimateMemory. With neither known, the default of ReadOptions stays.
    if (options.maxMemory) {
        reading.streamLimit = *options.maxMemory;
    } else if (const auto available = platform::availableMemory()) {
        reading.streamLimit = *available;
    }
    openImages(options, reading, plan);
    chooseInks(options, plan);
    chooseLayout(options, plan);
    choosePictures(options, plan);
    estimateMemory(options, helpers, plan);
    plan.program = workerProgram(options);
    return plan;
}

// Plate files are read side by side.
std::vector<GrayImage> readPlates(const JobOptions& options, const JobPlan& plan, WorkPool& pool) {
    std::vector<GrayImage> plates;
    if (options.given) {
        return std::move(options.given->plates);
    }
    // No readers and no given page means the chart, drawn with as many plates as the plan lists.
    if (plan.readers.empty()) {
        for (std::size_t i = 0; i < plan.plates.size(); ++i) {
            plates.push_back(testChart(plan.width, plan.height, static_cast<int>(i)));
        }
        return plates;
    }
    // Each task writes only the slot of its own reader, so the parallel reads need no lock and the
    // order does not depend on which one ends first.
    std::vector<std::vector<GrayImage>> read(plan.readers.size());
    try {
        pool.forEach(plan.readers.size(), [&](std::size_t i) { read[i] = plan.readers[i]->read(); });
    } catch (const ImageError& e) {
        throw JobRefused(e.what());
    }
    // A reader can deliver several planes: a colour page is one slot holding its channels.
    // Flattening slot by slot puts the planes in the order in which openImages listed the plates.
    for (auto& planes : read) {
        for (GrayImage& plane : planes) {
            plates.push_back(std::move(plane));
        }
    }
    return plates;
}

}  // namespace ovra::job
