#pragma once
// One PAPPL job on its way to the head: its settings from the job's
// options, the head job that takes its lines, the folder its files go to,
// and its end: the files put in place (or nothing at all), the records
// streamed to a socket device, the job's message and record for its page.
// Every failure ends here as a message a user can read in the job state.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <pappl/pappl.h>

#include "tools/ovraconv-printer/App.h"
#include "tools/ovraconv-printer/HeadJob.h"
#include "tools/ovraconv-printer/JobPlace.h"
#include "tools/ovraconv-printer/PageLines.h"

namespace ovra::printer {

class PrintingJob {
public:
    // Reads the settings; throws PrintFailed for settings the head cannot
    // print.
    PrintingJob(pappl_job_t* job, const pappl_pr_options_t& options, std::string format);
    ~PrintingJob();
    PrintingJob(const PrintingJob&) = delete;
    PrintingJob& operator=(const PrintingJob&) = delete;

    // A page begins. A raster's own resolution (`dpi`, when given) chooses
    // the resolution code, if the printer offers it: the first page's holds
    // for the whole document. Throws PrintFailed.
    void beginPage(int width, int height, PageSamples samples, std::optional<int> dpi = std::nullopt);
    PageLines& lines() { return *m_Lines; }
    const HeadSettings& settings() const { return m_Settings; }
    bool cancelled() const;

    // Prints the rest, puts the files in place and sends the records to a
    // socket device; false when the job failed or was cancelled (its
    // message set).
    bool finish(pappl_device_t* device);
    // Ends the job as failed with `message`, the document's fault or the
    // printer's; the first failure wins.
    void fail(const std::string& message, bool document = false);
    bool failed() const { return !m_Failure.empty(); }

private:
    void discard();
    void remember(const std::string& outcome, const std::string& message,
                  const std::optional<HeadJobSummary>& summary);
    void streamRecords(pappl_device_t* device);

    pappl_job_t* m_Job;
    App& m_App;
    HeadSettings m_Settings;
    std::string m_Format;
    JobPlace m_Place;
    bool m_SocketDevice = false;
    void startHead();
    std::unique_ptr<HeadJob> m_Head;
    std::unique_ptr<PageLines> m_Lines;
    std::string m_Failure;
    bool m_Done = false;
};

// Runs `body` on a job's printing, turning every failure into the job's
// message; false when the job did not print.
template <class Body>
bool guarded(PrintingJob& printing, Body&& body) {
    try {
        body();
        return true;
    } catch (const PrintCancelled&) {
        return false;
    } catch (const DocumentFailed& e) {
        printing.fail(e.what(), true);
    } catch (const PrintFailed& e) {
        printing.fail(e.what());
    } catch (const std::bad_alloc&) {
        printing.fail("out of memory");
    } catch (const std::exception& e) {
        printing.fail(e.what());
    }
    return false;
}

}  // namespace ovra::printer
