// The printer's own filters for the formats that are no raster: each reads
// its document a row at a time into the same page lines as PWG raster.
// PDF goes through Ghostscript, run as a program of its own with
// arguments the printer alone chooses.

#include "tools/ovraconv-printer/DocumentFilters.h"

#include <chrono>
#include <memory>

#include "platform/ChildProcess.h"
#include "platform/File.h"
#include "platform/PrivateFolder.h"
#include "platform/StdioFile.h"
#include "tools/ovraconv-printer/App.h"
#include "tools/ovraconv-printer/PrintingJob.h"

namespace ovra::printer {

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Turns JPEG, PNG and PDF documents into the page lines that a PrintingJob prints. The three
// filters share runFilter, which lets only a job's first run print, sets up the PrintingJob and
// turns the result or an exception into the value PAPPL gets. Pictures are read straight from the
// spooled document, while a PDF is first rendered by a Ghostscript child process into a file of
// frames. Either way the rows go through the PageTarget made by targetOf. Problems in the document
// or the rendering are thrown as exceptions, so each step may assume that the one before it
// worked.
File openDocument(const std::string& path) {
    File file(platform::openForReading(path), &std::fclose);
    if (!file) {
        throw DocumentFailed("the document cannot be opened");
    }
    return file;
}

// The media's width at the job's resolution: the widest a picture prints.
int mediaWidth(const pappl_pr_options_t& options, int dpi) {
    // Media sizes are in hundredths of a millimetre, 2540 to the inch. A width of 21000 at 600 dpi
    // gives 12600000 / 2540 = 4960 pixels, rounded down. The 64-bit product keeps large media from
    // overflowing.
    return static_cast<int>(std::int64_t{options.media.size_width} * dpi / 2540);
}

// The functions hold a reference to the job's PrintingJob, so the target must not outlive it.
PageTarget targetOf(pappl_job_t* job, PrintingJob& printing) {
    return {[&printing](int width, int height, PageSamples samples) {
                printing.beginPage(width, height, samples);
            },
            [&printing](const std::uint8_t* row) { printing.lines().putRow(row); },
            [job, &printing] {
                // The page is ended before it is counted, so one whose end throws is not reported
                // as printed. PAPPL adds the 1 to its count, which is why it is not a running
                // total.
                printing.lines().endPage();
                papplJobSetImpressionsCompleted(job, 1);
            }};
}

// The body reads the document into the job's page lines; a repeated run
// of the job (see App::beginRun) prints nothing and gives the first's
// outcome.
template <class Read>
bool runFilter(pappl_job_t* job, pappl_device_t* device, const char* format, Read&& read) {
    App& app = appOf(papplPrinterGetSystem(papplJobGetPrinter(job)));
    const int printerId = papplPrinterGetID(papplJobGetPrinter(job));
    const int jobId = papplJobGetID(job);
    // This must come before the PrintingJob is made, so that a repeated run never sets up a second
    // one. The call returns false only once the first run has ended, so its outcome is ready to be
    // read.
    if (!app.beginRun(printerId, jobId)) {
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "The job was started a second time; its first run prints it.");
        return app.runPrinted(printerId, jobId);
    }
    pappl_pr_options_t* options = papplJobCreatePrintOptions(job, 1, true);
    bool printed = false;
    try {
        PrintingJob printing(job, *options, format);
        // finish is called only when the reading succeeded. The PrintingJob lives inside the try
        // block, so it is gone before the options it was given are deleted below.
        printed = guarded(printing, [&] { read(printing, *options); }) && printing.finish(device);
    } catch (const std::exception& e) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", e.what());
        papplJobSetMessage(job, "%s", e.what());
    }
    papplJobDeletePrintOptions(options);
    // Reached after a failure too, since the exceptions were caught above. Without this call a
    // repeated run waiting in beginRun would never wake.
    app.endRun(printerId, jobId, printed);
    return printed;
}

bool jpegFilter(pappl_job_t* job, pappl_device_t* device, void*) {
    return runFilter(job, device, "JPEG", [job](PrintingJob& printing, const pappl_pr_options_t& options) {
        const File file = openDocument(papplJobGetFilename(job));
        // A picture is one page, so the total is known before reading; for a PDF it is set only at
        // the end.
        papplJobSetImpressions(job, 1);
        readJpeg(file.get(), mediaWidth(options, printing.settings().dpi),
                 printing.settings().colour == ColourMode::Monochrome, targetOf(job, printing));
    });
}

bool pngFilter(pappl_job_t* job, pappl_device_t* device, void*) {
    return runFilter(job, device, "PNG", [job](PrintingJob& printing, const pappl_pr_options_t& options) {
        const File file = openDocument(papplJobGetFilename(job));
        papplJobSetImpressions(job, 1);
        readPng(file.get(), mediaWidth(options, printing.settings().dpi), targetOf(job, printing));
    });
}

// The first line Ghostscript wrote to its error stream, for the message.
std::string firstLine(const std::string& path) {
    const platform::FileContent content = platform::readRegularFile(path, 4096);
    std::string line = content.bytes.substr(0, content.bytes.find('\n'));
    for (char& c : line) {
        // Control characters such as tabs and carriage returns become spaces, which keeps the
        // message on one line. Without the cast, bytes from 0x80 up would be negative where char
        // is signed, and UTF-8 text would be blanked as well.
        if (static_cast<unsigned char>(c) < 0x20) {
            c = ' ';
        }
    }
    return line;
}

// Ghostscript renders every page into one file of frames in the job's
// work folder; the frames are then read a row at a time.
void renderPdf(pappl_job_t* job, PrintingJob& printing) {
    const App& app = appOf(papplPrinterGetSystem(papplJobGetPrinter(job)));
    // Searched for with each PDF, so a missing Ghostscript fails that job and leaves the other
    // formats printing.
    const auto gs = platform::findProgramOnPath("gs");
    if (!gs) {
        throw PrintFailed("Ghostscript (gs) is not installed: the printer cannot print PDF");
    }
    const std::string stem = (app.folders().work / ("job-" + std::to_string(papplJobGetID(job)))).string();
    const std::string pages = stem + ".pnm";
    const std::string messages = stem + ".log";
    // Removes both files on every way out, exceptions included. It is declared before the child
    // and the frame file, so it is destroyed after them, when the frames are closed. The
    // error_code overload keeps the destructor from throwing.
    struct Cleanup {
        std::string a, b;
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::remove(a, ignored);
            std::filesystem::remove(b, ignored);
        }
    } cleanup{pages, messages};
    const bool colour = printing.settings().colour == ColourMode::Colour;
    // The list goes to the program as separate arguments, not as a command line. The two devices
    // write the kinds of frame readPnmFrames takes: four 8-bit samples a pixel for colour, one
    // grey sample otherwise. Without -dBATCH Ghostscript would wait at its prompt after the last
    // page and the loop below would not see it end.
    const std::vector<std::string> arguments = {
        "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOINTERPOLATE",
        colour ? "-sDEVICE=pamcmyk32" : "-sDEVICE=pgmraw",
        "-r" + std::to_string(printing.settings().dpi),
        "-sOutputFile=" + pages, "-f", papplJobGetFilename(job)};
    platform::ChildProcess::Options how;
    // Both streams go to one file, so firstLine finds the message whichever stream it was written
    // to.
    how.standardOutputFile = messages;
    how.standardErrorFile = messages;
    auto child = platform::ChildProcess::spawn(*gs, arguments, how);
    if (!child) {
        throw PrintFailed("Ghostscript cannot be started: " + child.reason());
    }
    std::optional<int> status;
    // wait gives nothing while the child still runs. The 100 ms slices bound how long a
    // cancellation goes unnoticed; the child is killed before the exception leaves.
    while (!(status = child->wait(std::chrono::milliseconds(100)))) {
        if (printing.cancelled()) {
            child->kill();
            throw PrintCancelled("cancelled while Ghostscript rendered the document");
        }
    }
    if (*status != 0) {
        const std::string why = firstLine(messages);
        throw DocumentFailed("Ghostscript cannot render the PDF (exit status " + std::to_string(*status) + ")" +
                          (why.empty() ? "" : ": " + why));
    }
    // An exit status of 0 does not prove that a page was written, so a missing or empty file is
    // caught here with Ghostscript's own words.
    const auto rendered = platform::regularFileSize(pages);
    if (!rendered || *rendered == 0) {
        const std::string why = firstLine(messages);
        throw DocumentFailed("Ghostscript rendered no page from the PDF" + (why.empty() ? "" : ": " + why));
    }
    const File frames = openDocument(pages);
    const int count = readPnmFrames(frames.get(), targetOf(job, printing));
    if (count == 0) {
        throw DocumentFailed("the PDF has no page to print");
    }
    // The number of pages is known only after the last frame. Until then just the completed count
    // has grown, by one for each page.
    papplJobSetImpressions(job, count);
}

bool pdfFilter(pappl_job_t* job, pappl_device_t* device, void*) {
    return runFilter(job, device, "PDF",
                     [job](PrintingJob& printing, const pappl_pr_options_t&) { renderPdf(job, printing); });
}

}  // namespace

void addDocumentFilters(pappl_system_t* system) {
    // The null data pointer is enough, as each filter finds the App through its job's printer and
    // system.
    papplSystemAddMIMEFilter(system, "image/jpeg", kHeadFormat, jpegFilter, nullptr);
    papplSystemAddMIMEFilter(system, "image/png", kHeadFormat, pngFilter, nullptr);
    papplSystemAddMIMEFilter(system, "application/pdf", kHeadFormat, pdfFilter, nullptr);
}

}  // namespace ovra::printer
