// ovraconv-job: prints a page through a real OvraConvExe worker, playing the
// parent application's part, and shows what the head would print.

#include <CLI/CLI.hpp>

#include <string>

#include "tools/joblib/JobLayout.h"
#include "tools/ovraconv-job/JobRun.h"

namespace {

std::string presetTable() {
    std::string text = "Presets (interleave, nozzle pitch, pass step, line offset):\n";
    for (const std::uint32_t resolution : ovra::job::kHeadResolutions) {
        const auto g = *ovra::job::presetGeometry(resolution);
        text += "  " + std::to_string(resolution) + ": " + std::to_string(g.interleave) + ", " +
                std::to_string(g.nozzlePitch) + ", " + std::to_string(g.passStep) + ", " +
                std::to_string(g.lineOffset) + "\n";
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    using ovra::job::JobOptions;
    JobOptions options;
    CLI::App app{
        "Runs one print job through a real OvraConvExe worker: sets up the job area, feeds the scan lines pass "
        "after pass, collects the head line records and rebuilds from them the page as the head prints it."};
    app.get_formatter()->column_width(34);

    app.add_option("--plate", options.plates,
                   "Plate image, 8-bit grayscale PNG or binary PGM (P5, maxval 255); the pixel value is the ink "
                   "level, 0 = no ink. Repeat once per plate, in plate order (plate numbers 0, 1, ...); every plate "
                   "the same size. Without it the job prints the built-in test chart")
        ->type_name("FILE");
    app.add_option("--chart-plates", options.chartPlates, "Plates of the built-in chart (1 to 14)")
        ->capture_default_str();
    app.add_option("--chart-width", options.chartWidth, "Width of the built-in chart in pixels")->capture_default_str();
    app.add_option("--chart-height", options.chartHeight, "Height of the built-in chart in scan lines")
        ->capture_default_str();
    app.add_option("--resolution", options.resolution,
                   "Resolution code; chooses the pass depth (4, 6, 8, 10), the worker's pass parities and nozzle "
                   "profiles, and the preset geometry")
        ->check(CLI::IsMember({600000U, 900000U, 1200000U, 1500000U}))
        ->capture_default_str();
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
    app.add_option("--mode", options.modes,
                   "Plate mode written into the plate list file: once for every plate, or once per plate in plate "
                   "order (default 3). Modes 1 and 2 have no nozzle profile except at 900000")
        ->type_name("MODE");
    app.add_option("--install-dir", options.installDir,
                   "Use this existing install directory (its Setting/BlkList.xml and Setting/CDR_Setting.xml) "
                   "instead of a job-private one; not with --mode or --debug")
        ->type_name("DIR");
    app.add_flag("--debug", options.debug,
                 "Turn the worker's log on (IsDebug \"true\" in the settings file); the log is "
                 "OUT/Temp/OvraConvExe.log and its path is printed");
    app.add_option("--out", options.out, "Folder for heads.bin, job.json, preview.png and passes.png")
        ->type_name("DIR")
        ->capture_default_str();
    app.add_option("--worker", options.worker,
                   "The worker program (default: OvraConvExe next to this program)")
        ->type_name("PROGRAM");
    app.add_option("--timeout", options.replyTimeoutSeconds,
                   "Seconds to wait for each reply of the worker, and for its end")
        ->capture_default_str();
    app.add_flag("--quiet,-q", options.quiet, "No progress line on standard error (there is none when standard "
                                               "error is not a terminal either)");
    app.footer(presetTable() +
               "Each preset prints every pixel of the built-in chart exactly once with plates in mode 3;\n"
               "the first passes of a job may lie wholly above the page.\n\n"
               "Output files:\n"
               "  heads.bin    every pass's output region: per pass, per plate in plate order, the plate's\n"
               "               336-byte head line records (m_PlateStride bytes per plate)\n"
               "  job.json     header values, plates and modes, passes, records per pass, timings, coverage\n"
               "  preview.png  the plates side by side as the head prints them, rebuilt from the records:\n"
               "               drop values 0, 1, 2, 3 as ink levels 0, 85, 170, 255 (same sense as the input)\n"
               "  passes.png   the pass that printed each pixel, one colour per pass; red: inked but never\n"
               "               printed (gap), black: printed more than once (overlap), magenta: wrong drop,\n"
               "               light grey: ink below the smallest drop\n\n"
               "Exit status: 0 done, 1 the job failed (worker exit, eAllocError, no reply in time, bad record\n"
               "sums), 2 refused before the worker started (options, images, geometry), 3 the records do not\n"
               "match the page.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return ovra::job::kExitRefused;
    }
    if (*interleaveOption) options.interleave = interleave;
    if (*pitchOption) options.nozzlePitch = pitch;
    if (*stepOption) options.passStep = passStep;
    if (*offsetOption) options.lineOffset = lineOffset;
    if (*bandOption) options.bandBufferLines = bandLines;
    return ovra::job::runJob(options);
}
