/*
 * Carries one print job from its options to finished head data, and keeps the record of past jobs
 * and runs. The constructor settles the settings and makes a private partial folder; the head job
 * starts with the first page, whose resolution may still replace the one asked for. finish
 * completes the head data, sends it to a socket device and then renames the partial folder to its
 * final place. A job that does not get that far is cleaned up and recorded by the destructor. The
 * App methods share their maps between threads under one mutex.
 */
#include "tools/ovraconv-printer/PrintingJob.h"

#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/PrivateFolder.h"
#include "platform/StdioFile.h"
#include "ovraconv/wire.h"

namespace ovra::printer {

namespace {

// Bi-level counts as monochrome; the remaining modes, automatic among them, print in colour.
ColourMode colourOf(pappl_color_mode_t mode) {
    return mode == PAPPL_COLOR_MODE_MONOCHROME || mode == PAPPL_COLOR_MODE_BI_LEVEL ? ColourMode::Monochrome
                                                                                    : ColourMode::Colour;
}

Quality qualityOf(ipp_quality_t quality) {
    return quality == IPP_QUALITY_DRAFT ? Quality::Draft : quality == IPP_QUALITY_HIGH ? Quality::High : Quality::Normal;
}

// An empty result keeps "not given" apart from a given value, so that settingsFor can tell the two
// cases apart.
std::optional<std::string> vendorValue(const pappl_pr_options_t& options, const char* name) {
    const char* value = cupsGetOption(name, options.num_vendor, options.vendor);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Runs while the PrintingJob's members are being initialised, so settings that cannot be served
// end the job before a folder is made.
HeadSettings settingsOf(const pappl_pr_options_t& options) {
    if (options.printer_resolution[0] != options.printer_resolution[1]) {
        throw PrintFailed("the printer prints square pixels only (" + std::to_string(options.printer_resolution[0]) +
                          " x " + std::to_string(options.printer_resolution[1]) + " dpi asked for)");
    }
    SettingsRequest request;
    request.dpi = options.printer_resolution[0];
    request.colour = colourOf(options.print_color_mode);
    request.quality = qualityOf(options.print_quality);
    request.plateMode = vendorValue(options, kPlateModeAttribute);
    request.nozzlePitch = vendorValue(options, kNozzlePitchAttribute);
    request.passStep = vendorValue(options, kPassStepAttribute);
    SettingsOutcome outcome = settingsFor(request);
    if (!outcome.settings) {
        throw PrintFailed(outcome.problem);
    }
    return *outcome.settings;
}

void makePrivate(const std::filesystem::path& folder) {
    if (const std::error_code error = platform::makePrivateFolder(folder)) {
        throw PrintFailed("cannot make the private folder " + folder.string() + ": " + error.message());
    }
}

// Errors are ignored because this also runs during clean-up, the destructor included, where a
// throw would end the process.
void removeAll(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// The document as the printer received it, copied beside the job's files
// for a later look (the application's keep-documents option).
void keepDocument(pappl_job_t* job, const std::filesystem::path& folder) {
    const char* spooled = papplJobGetFilename(job);
    if (spooled == nullptr) {
        return;  // a raster streamed straight from the client
    }
    const std::filesystem::path from(spooled);
    std::error_code error;
    std::filesystem::copy_file(from, folder / ("document" + from.extension().string()), error);
    if (error) {
        throw PrintFailed("cannot keep the document: " + error.message());
    }
}

}  // namespace

PrintingJob::PrintingJob(pappl_job_t* job, const pappl_pr_options_t& options, std::string format)
    : m_Job(job),
      m_App(appOf(papplPrinterGetSystem(papplJobGetPrinter(job)))),
      m_Settings(settingsOf(options)),
      m_Format(std::move(format)) {
    pappl_printer_t* printer = papplJobGetPrinter(job);
    const char* deviceUri = papplPrinterGetDeviceURI(printer);
    const std::string uri = deviceUri != nullptr ? deviceUri : "";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    m_SocketDevice = uri.rfind("socket://", 0) == 0;
    m_Place = placeOfJob(uri, m_App.folders().jobs, papplPrinterGetID(printer), papplJobGetID(job));
    makePrivate(m_Place.partial.parent_path());
    removeAll(m_Place.partial);  // what a killed server left
    makePrivate(m_Place.partial);
    if (m_App.keepDocuments()) {
        try {
            keepDocument(job, m_Place.partial);
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so the partial
            // folder is removed here before the error goes on.
            discard();
            throw;
        }
    }
}

// Waits for the first page because beginPage may still change the resolution. The cancel callback
// captures `this` and m_Lines refers to *m_Head, so the PrintingJob must stay in place while the
// head job lives.
void PrintingJob::startHead() {
    HeadJobSpec spec;
    spec.settings = m_Settings;
    const char* name = papplJobGetName(m_Job);
    spec.document = name != nullptr && *name != '\0' ? name : "job " + std::to_string(papplJobGetID(m_Job));
    spec.format = m_Format;
    spec.outputFolder = m_Place.partial;
    spec.scratchFolder = m_App.folders().work;
    spec.worker = m_App.worker();
    spec.cancelled = [this] { return cancelled(); };
    m_Head = startHeadJob(spec);
    m_Lines = std::make_unique<PageLines>(*m_Head, m_Settings.colour);
}

// The first page may change the resolution: a job asked for at 300 dpi whose first page comes at
// 180 runs at 180. After that the head job is running with fixed settings, so a page at another
// resolution fails. No `dpi` means that the job's own setting applies.
void PrintingJob::beginPage(int width, int height, PageSamples samples, std::optional<int> dpi) {
    if (!m_Head) {
        if (dpi && *dpi != m_Settings.dpi) {
            const auto code = resolutionCodeForDpi(*dpi);
            if (!code) {
                throw PrintFailed("the page is rendered at " + std::to_string(*dpi) +
                                  " dpi, which the printer does not offer (150, 180, 300 or 360 dpi)");
            }
            m_Settings.resolution = *code;
            m_Settings.dpi = *dpi;
            // The plate mode came with the job's options, so its pairing with the page's
            // resolution needs a check of its own.
            if (!OVC_MODE_IS_SERVED(m_Settings.resolution, m_Settings.plateMode)) {
                throw PrintFailed("plate mode " + std::to_string(m_Settings.plateMode) + " has no nozzle profile at " +
                                  std::to_string(*dpi) + " dpi");
            }
        }
        startHead();
    } else if (dpi && *dpi != m_Settings.dpi) {
        // PageLines counts a page when it begins, so the page being refused is one past its count.
        throw PrintFailed("page " + std::to_string(m_Lines->page() + 1) + " is rendered at " + std::to_string(*dpi) +
                          " dpi, the pages before it at " + std::to_string(m_Settings.dpi) + " dpi");
    }
    m_Lines->beginPage(width, height, samples);
}

// Every way out other than a completed finish ends here. Cancelled is asked first, so a job that
// was cancelled after a failure is still recorded as canceled.
PrintingJob::~PrintingJob() {
    if (!m_Done) {
        discard();
        remember(cancelled() ? "canceled" : "aborted", m_Failure, std::nullopt);
    }
}

bool PrintingJob::cancelled() const { return papplJobIsCanceled(m_Job); }

void PrintingJob::fail(const std::string& message, bool document) {
    // The first failure is kept, since later ones tend to be its consequences and would hide the
    // cause.
    if (m_Failure.empty()) {
        m_Failure = message;
        papplLogJob(m_Job, PAPPL_LOGLEVEL_ERROR, "%s", message.c_str());
        papplJobSetMessage(m_Job, "%s", message.c_str());
        papplJobSetReasons(m_Job, document ? PAPPL_JREASON_DOCUMENT_FORMAT_ERROR : PAPPL_JREASON_ABORTED_BY_SYSTEM,
                           PAPPL_JREASON_NONE);
    }
}

// The order matters: the head data must be complete before it is streamed, and the folder is
// renamed last, so a final folder exists only for a job whose data was also delivered.
bool PrintingJob::finish(pappl_device_t* device) {
    if (failed() || cancelled()) {
        return false;
    }
    std::optional<HeadJobSummary> summary;
    const bool printed = guarded(*this, [&] {
        if (!m_Head) {
            throw PrintFailed("the document has no page to print");
        }
        summary = m_Head->finish();
        if (m_SocketDevice) {
            streamRecords(device);
        }
        removeAll(m_Place.final);  // a job of the same number whose record the state lost
        std::error_code error;
        // A rename onto a folder that still has files in it fails, which is why the old one is
        // removed just before.
        std::filesystem::rename(m_Place.partial, m_Place.final, error);
        if (error) {
            throw PrintFailed("cannot put the job's files in place: " + error.message());
        }
    });
    if (!printed) {
        return false;  // the destructor cleans up
    }
    // From here the destructor leaves the files and the record alone. `summary` is set whenever
    // `printed` is true, so it can be read below.
    m_Done = true;
    papplJobSetMessage(m_Job, "Printed %d page%s in %d passes.", summary->pages, summary->pages == 1 ? "" : "s",
                       summary->passes);
    remember("completed", {}, summary);
    return true;
}

void PrintingJob::discard() {
    removeAll(m_Place.partial);
}

void PrintingJob::remember(const std::string& outcome, const std::string& message,
                           const std::optional<HeadJobSummary>& summary) {
    JobRecord record;
    const char* name = papplJobGetName(m_Job);
    record.name = name != nullptr ? name : "";
    record.format = m_Format;
    // Only a completed job has a folder to show; for the others the partial one has already been
    // discarded.
    record.folder = outcome == "completed" ? m_Place.final : std::filesystem::path();
    record.outcome = outcome;
    record.message = message;
    record.summary = summary;
    m_App.record(papplPrinterGetID(papplJobGetPrinter(m_Job)), papplJobGetID(m_Job), std::move(record));
}

// The records as a print engine takes them, pass after pass, as heads.bin
// holds them.
void PrintingJob::streamRecords(pappl_device_t* device) {
    const std::string path = (m_Place.partial / "heads.bin").string();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(platform::openForReading(path), &std::fclose);
    if (!in) {
        throw PrintFailed("cannot read the job's head data");
    }
    // Chunks of 64 KiB keep memory flat whatever the job's length, and cancelling is noticed
    // between chunks.
    std::vector<char> chunk(1 << 16);
    for (;;) {
        if (cancelled()) {
            throw PrintCancelled("cancelled while sending the head data");
        }
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), in.get());
        if (got == 0) {
            break;
        }
        // A short write counts as a failure: going on would leave a gap in the records.
        if (papplDeviceWrite(device, chunk.data(), got) != static_cast<ssize_t>(got)) {
            throw PrintFailed("the printer's device stopped taking the head data");
        }
    }
    papplDeviceFlush(device);
}

void App::record(int printer, int job, JobRecord record) {
    std::lock_guard lock(m_Mutex);
    m_Records[{printer, job}] = std::move(record);
}

// Returns a copy, because a reference into the map would be used after the lock is released.
std::optional<JobRecord> App::find(int printer, int job) const {
    std::lock_guard lock(m_Mutex);
    const auto it = m_Records.find({printer, job});
    return it == m_Records.end() ? std::nullopt : std::optional<JobRecord>(it->second);
}

// Lets one caller run a job while others wait for its outcome. True means the caller now holds the
// run and must call endRun, or later callers for the same job wait forever; false means it has
// already ended, and runPrinted gives the result.
bool App::beginRun(int printer, int job) {
    std::unique_lock lock(m_Mutex);
    const auto key = std::make_pair(printer, job);
    m_RunEnded.wait(lock, [&] {
        const auto it = m_Runs.find(key);
        return it == m_Runs.end() || it->second.has_value();
    });
    // The new entry holds no value, which marks the run as under way until endRun stores its
    // result.
    return m_Runs.try_emplace(key).second;
}

void App::endRun(int printer, int job, bool printed) {
    {
        std::lock_guard lock(m_Mutex);
        m_Runs[{printer, job}] = printed;
    }
    // Wakes all waiters, since runs of different jobs share this condition and each waiter checks
    // its own key.
    m_RunEnded.notify_all();
}

bool App::runPrinted(int printer, int job) const {
    std::lock_guard lock(m_Mutex);
    const auto it = m_Runs.find({printer, job});
    // A run that is unknown or still under way counts as not printed.
    return it != m_Runs.end() && it->second.value_or(false);
}

std::vector<std::pair<int, JobRecord>> App::jobsOf(int printer) const {
    std::lock_guard lock(m_Mutex);
    std::vector<std::pair<int, JobRecord>> jobs;
    // Keys sort by printer and then job, so walking backwards lists the newest numbers first: jobs
    // 3, 7 and 9 come out as 9, 7, 3.
    for (auto it = m_Records.rbegin(); it != m_Records.rend(); ++it) {
        if (it->first.first == printer) {
            jobs.emplace_back(it->first.second, it->second);
        }
    }
    return jobs;
}

}  // namespace ovra::printer
