/*
 * Turns the words after the program's name into the options of a run. Options are registered with
 * CLI11 against variables: some write straight into the run's options, others into locals that are
 * converted or copied once parsing has succeeded. Parts of the help text are built from the
 * program's own preset geometry and interruption list, so they follow when those change. The
 * result carries options only after the last check has passed; each earlier way out leaves them
 * empty and sets an exit status instead.
 */
#include "tools/ovraconv-job/CommandLine.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdlib>
#include <ostream>

#include "platform/Interruption.h"
#include "platform/Paths.h"
#include "tools/joblib/JobLayout.h"
#include "tools/joblib/MemoryEstimate.h"
#include "tools/joblib/Pictures.h"

#ifndef OVRACONV_VERSION
// Stands in when the build defines no version, so that --version still has something to print.
#define OVRACONV_VERSION "unknown"
#endif

namespace ovra::job {

namespace {

// Builds the table from the preset geometry itself, one line per resolution, for the foot of the
// help.
std::string presetTable() {
    std::string text = "Presets (interleave, nozzle pitch, pass step, line offset):\n";
    for (const std::uint32_t resolution : kHeadResolutions) {
        // The result is dereferenced unchecked, so a resolution added to kHeadResolutions needs a
        // preset as well, or asking for help and even a normal run would fail here.
        const auto g = *presetGeometry(resolution);
        text += "  " + std::to_string(resolution) + ": " + std::to_string(g.interleave) + ", " +
                std::to_string(g.nozzlePitch) + ", " + std::to_string(g.passStep) + ", " +
                std::to_string(g.lineOffset) + "\n";
    }
    return text;
}

// "SIGHUP (129), SIGINT (130) or SIGTERM (143)": the interruptions that end
// a run, with the exit status each gives.
std::string interruptionsText() {
    // The list comes from the platform layer, so the help names just the interruptions this build
    // reports.
    const std::vector<int> numbers = platform::interruptionNumbers();
    std::string text;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) {
            // With three entries, the one at index 1 gets a comma before it and the one at index
            // 2, the last, gets "or".
            text += i + 1 == numbers.size() ? " or " : ", ";
        }
        // The status is the base plus the interruption's number: with the base of 128 that the
        // help states, number 2 gives 130.
        text += platform::interruptionName(numbers[i]) + " (" +
                std::to_string(kExitInterruptedBase + numbers[i]) + ")";
    }
    return text;
}

// "inf", "infinity" or "none" mean no time-out.
bool parseTimeout(const std::string& text, double& seconds) {
    // These words are matched exactly and before the number parse; "none" is no number to strtod
    // and would be refused below.
    if (text == "inf" || text == "infinity" || text == "none") {
        seconds = INFINITY;
        return true;
    }
    char* end = nullptr;
    seconds = std::strtod(text.c_str(), &end);
    // The whole text must be used up. "10s" stops at the "s" and fails; "10" ends at the
    // terminator and passes. An empty text needs its own test, because there the end pointer
    // equals both the start and the end. On failure `seconds` has already been overwritten, which
    // does no harm since the caller then returns no options.
    return !text.empty() && end == text.c_str() + text.size();
}

}  // namespace

// Works in three stages: register the options with their targets, parse, then carry the locals
// over into the settings. Variables bound to an option must stay alive until the parse, as CLI11
// keeps references to them and fills them only then.
CommandLine parseCommandLine(const std::vector<std::string>& given, std::ostream& out, std::ostream& err) {
    JobOptions options;
    CLI::App app{
        "Runs one print job through a real OvraConvExe worker: sets up the job area, feeds the scan lines pass "
        "after pass, collects the head line records and rebuilds from them the page as the head prints it.",
        "ovraconv-job"};
    app.get_formatter()->column_width(34);
    // CLI11 answers this flag by throwing CallForVersion out of parse, which is caught below.
    app.set_version_flag("--version", std::string("ovraconv-job ") + OVRACONV_VERSION);

    // Bound to an optional, so that a page not given stays distinguishable from any name. Whether
    // --page clashes with --plate or the chart options is not decided here but in checkSources,
    // when the job runs.
    app.add_option("--page", options.page,
                   "A colour page instead of plate files: PAM (P7; TUPLTYPE CMYK, GRAYSCALE or RGB, with _ALPHA), "
                   "PGM, PPM, PNG (grey, RGB, RGBA, palette) or TIFF (separated CMYK, grey or RGB), 8 bits a "
                   "sample; - reads standard input. CMYK becomes plates 0 to 3; grey is one plate of ink "
                   "255 - grey; RGB is separated: K = 255 - max(R,G,B), C = 255 (max - R) / max, M and Y alike")
        ->type_name("FILE");
    // Each repetition appends to the list, and the position in it becomes the plate number.
    app.add_option("--plate", options.plates,
                   "Plate image, 8-bit grayscale PNG or binary PGM (P5, maxval 255); the pixel value is the ink "
                   "level, 0 = no ink. Repeat once per plate, in plate order (plate numbers 0, 1, ...); every plate "
                   "the same size; - reads standard input. Without --page or --plate the job prints the built-in "
                   "test chart")
        ->type_name("FILE");
    // The zeros are only placeholders. The option pointers kept beside them tell whether the user
    // gave a value, and only then is it copied. So "--chart-plates 0" reaches the chart's range
    // check and is refused there, while leaving the option out selects the default.
    int chartPlates = 0, chartWidth = 0, chartHeight = 0;
    auto* chartPlatesOption =
        app.add_option("--chart-plates", chartPlates, "Plates of the built-in chart, 1 to 14 (default 4)");
    auto* chartWidthOption = app.add_option("--chart-width", chartWidth,
                                            "Width of the built-in chart, 1 to 65536 pixels (default 1000)");
    auto* chartHeightOption = app.add_option("--chart-height", chartHeight,
                                             "Height of the built-in chart, 1 to 65536 scan lines (default 1500)");
    // A code outside this set is turned down during the parse, so it ends as a ParseError with
    // kExitRefused.
    app.add_option("--resolution", options.settings.resolution,
                   "Resolution code; chooses the pass depth (4, 6, 8, 10), the worker's pass parities and nozzle "
                   "profiles, and the preset geometry")
        ->check(CLI::IsMember({600000U, 900000U, 1200000U, 1500000U}))
        ->capture_default_str();
    // Zero cannot mean "not given" here, since "--line-offset 0" is a real position of the head.
    // As with the chart values, the option pointers decide what is copied, and a setting left
    // alone keeps its preset.
    int interleave = 0, pitch = 0, passStep = 0, lineOffset = 0;
    std::int64_t bandLines = 0;
    auto* interleaveOption = app.add_option("--interleave", interleave,
                                            "Column interleave, 1 or 2: record = column / interleave (preset: 2)");
    auto* pitchOption = app.add_option("--pitch", pitch, "Nozzle pitch: scan lines between neighbouring nozzles "
                                                         "(preset: 1); the head is 1328 x pitch lines high");
    auto* stepOption = app.add_option("--pass-step", passStep, "Scan lines the head advances per pass (preset per "
                                                               "resolution, see below)");
    auto* offsetOption = app.add_option("--line-offset", lineOffset,
                                        "Scan line under nozzle 0 on pass 0 (default -(pass depth x pass step), "
                                        "which keeps nozzle 0 at the band start; the band allows up to pitch - 1 "
                                        "more)");
    auto* bandOption = app.add_option("--band-buffer-lines", bandLines,
                                      "Size the band buffers for this many scan lines instead of the head height "
                                      "(a job whose band does not fit is refused)");
    app.add_option("--mode", options.settings.modes,
                   "Plate mode written into the plate list file: once for every plate, or once per plate in plate "
                   "order (default 3). Mode 3: the narrow nozzle windows the presets are tuned for; 1 and 2: no "
                   "nozzle profile of their own, at 900000 only; any other number (0 for one): the wide windows")
        ->type_name("MODE");
    // Taken as text, because the arguments are UTF-8 and have to go through pathFromUtf8 to become
    // a path; the same holds for --out and --worker.
    std::string installDir;
    auto* installDirOption = app.add_option("--install-dir", installDir,
                   "Use this existing install directory (its Setting/BlkList.xml, which must exist, and "
                   "Setting/CDR_Setting.xml) instead of a job-private one; not with --mode or --debug")
        ->type_name("DIR");
    // The check admits only the two words, which is why the later conversion can treat whatever is
    // not "diffuse" as none.
    std::string halftone = "none";
    app.add_option("--halftone", halftone,
                   "none: every pixel prints the drop value of its ink level (64, 128, 192 start drop values 1, 2, "
                   "3); diffuse: error diffusion (Floyd-Steinberg, serpentine) of every plate to the four drop "
                   "levels first, so tones print as dots")
        ->check(CLI::IsMember({"none", "diffuse"}))
        ->capture_default_str();
    app.add_option("--inks", options.settings.inks,
                   "The ink of each plate in the preview, in plate order, comma-separated: #RRGGBB or one of " +
                       inkNames() +
                       " (default: cyan, magenta, yellow, black, then the rest in that order; black for a grey "
                       "page)")
        ->type_name("LIST");
    int previewScale = 0;
    auto* scaleOption = app.add_option(
        "--preview-scale", previewScale,
        "Reduce the pictures: one picture pixel per N x N page pixels (default 1, or the least that keeps the "
        "pictures within " + std::to_string(kPictureSideLimit) + " pixels a side)");
    // Kept as text for parseSize, which handles the unit letters, and for quoting in the message
    // when it fails.
    std::string maxMemory;
    app.add_option("--max-memory", maxMemory,
                   "Refuse a job whose estimated memory exceeds SIZE (bytes, or with K, M, G: powers of 1024; "
                   "KB, MB, GB: powers of 1000); without it the memory the system has available is the limit")
        ->type_name("SIZE");
    app.add_flag("--debug", options.settings.debug,
                 "Turn the worker's log on (IsDebug \"true\" in the settings file); the log is "
                 "OUT/Temp/OvraConvExe.log and its path is printed");
    // The trailing underscore keeps this apart from the stream parameter `out`, which app.exit
    // still needs below.
    std::string out_ = "out";
    app.add_option("--out", out_,
                   "Folder for heads.bin, job.json, preview.png, plates.png and passes.png; one run at a time")
        ->type_name("DIR")
        ->capture_default_str();
    std::string worker;
    auto* workerOption = app.add_option("--worker", worker,
                   "The worker program (default: OvraConvExe next to this program)")
        ->type_name("PROGRAM");
    // Text rather than a number, so that parseTimeout can accept "none" and the default goes
    // through the same conversion as a typed value.
    std::string timeout = "10";
    app.add_option("--timeout", timeout,
                   "Seconds to wait for each reply of the worker, and for its end; inf: no time-out")
        ->type_name("SECONDS")
        ->capture_default_str();
    app.add_flag("--quiet,-q", options.quiet, "No progress line on standard error (there is none when standard "
                                               "error is not a terminal either)");
    app.footer(presetTable() +
               "Each preset prints every pixel of the built-in chart exactly once with plates in mode 3;\n"
               "the first passes of a job may lie wholly above the page. Passes after the head has left\n"
               "the page are not run, and no scan line past the page is stored.\n\n"
               "Output files (written under temporary names, put in place together when the job is done):\n"
               "  heads.bin    every pass's output region: per pass, per plate in plate order, the plate's\n"
               "               336-byte head line records (m_PlateStride bytes per plate)\n"
               "  job.json     header values, plates, inks and modes, passes, records per pass, timings,\n"
               "               coverage, the memory estimate\n"
               "  preview.png  the page as it comes off the printer, rebuilt from the records: white paper,\n"
               "               every plate in its ink, drop values 0 to 3 as densities 0, 1/3, 2/3, 1, the\n"
               "               inks mixed subtractively\n"
               "  plates.png   the plates side by side, ink dark on white (drop 3 black, 0 white)\n"
               "  passes.png   the pass that printed each pixel, one colour per pass; red: inked but never\n"
               "               printed (gap), black: printed more than once (overlap), magenta: wrong drop,\n"
               "               light grey: ink below the smallest drop\n\n"
               "Exit status: 0 done; 1 the job failed (worker exit, eAllocError, no reply in time, bad record\n"
               "sums, an output that cannot be written); 2 refused before the worker started (options,\n"
               "images, geometry, memory, an output folder that cannot be made, is not writable or is in\n"
               "use, no room for the job area); 3 the records do not match the page; 128 + the number of\n"
               "the interruption, " + interruptionsText() + ", its files removed.");

    // CLI11 takes the arguments last first.
    std::vector<std::string> arguments(given.rbegin(), given.rend());
    // Starts without options; the early returns below rely on that to tell the caller there is no
    // run to make.
    CommandLine result;
    // The two special cases must be caught before ParseError, since CLI11 derives them from it. In
    // the other order, asking for help or the version would end with kExitRefused as if the
    // command line were wrong.
    try {
        app.parse(arguments);
    } catch (const CLI::CallForHelp& e) {
        result.exitStatus = app.exit(e, out, err);
        return result;
    } catch (const CLI::CallForVersion& e) {
        result.exitStatus = app.exit(e, out, err);
        return result;
    } catch (const CLI::ParseError& e) {
        // Called for the message alone. The exit code CLI11 returns is dropped, because the
        // statuses promised in the help have one number for refused options.
        app.exit(e, out, err);
        result.exitStatus = kExitRefused;
        return result;
    }
    // Refers into `options`, so the settings must be complete before `options` is moved into the
    // result at the end.
    JobSettings& settings = options.settings;
    settings.out = platform::pathFromUtf8(out_);
    // An option converts to true when it occurred on the command line. Copying without this test
    // would replace the unset defaults with the placeholder zeros and empty texts above.
    if (*installDirOption) settings.installDir = platform::pathFromUtf8(installDir);
    if (*workerOption) settings.worker = platform::pathFromUtf8(worker);
    if (*chartPlatesOption) options.chartPlates = chartPlates;
    if (*chartWidthOption) options.chartWidth = chartWidth;
    if (*chartHeightOption) options.chartHeight = chartHeight;
    if (*interleaveOption) settings.interleave = interleave;
    if (*pitchOption) settings.nozzlePitch = pitch;
    if (*stepOption) settings.passStep = passStep;
    if (*offsetOption) settings.lineOffset = lineOffset;
    if (*bandOption) settings.bandBufferLines = bandLines;
    if (*scaleOption) settings.previewScale = previewScale;
    settings.halftone = halftone == "diffuse" ? Halftone::Diffuse : Halftone::None;
    if (!parseTimeout(timeout, settings.replyTimeoutSeconds)) {
        err << "ovraconv-job: --timeout: \"" << timeout << "\" is not a number of seconds\n";
        result.exitStatus = kExitRefused;
        return result;
    }
    // An empty text means that no limit was set; the setting then stays empty, and reading the
    // page falls back on the memory the system reports as available.
    if (!maxMemory.empty()) {
        settings.maxMemory = parseSize(maxMemory);
        if (!settings.maxMemory) {
            err << "ovraconv-job: --max-memory: \"" << maxMemory << "\" is not a size (for example 4G or 500MB)\n";
            result.exitStatus = kExitRefused;
            return result;
        }
    }
    // Reached only when parsing and both conversions succeeded; the exit status stays 0 and is not
    // looked at.
    result.options = std::move(options);
    return result;
}

}  // namespace ovra::job
