#pragma once
// The printer application as a whole: its folders, the worker it runs, and
// what it remembers of the jobs it has printed for the job pages. One
// object per process, made by the system callback and living as long as
// the server.

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pappl/pappl.h>

#include "tools/ovraconv-printer/HeadJob.h"

namespace ovra::printer {

inline constexpr const char* kDriverName = "ovraconv_1328";
inline constexpr const char* kDriverDescription = "OvraConv 1328-nozzle head";
// The printer-specific format: the head line records themselves. No client
// may send it (the printer refuses it); the filters of every document
// format lead to it, so that PAPPL's own image filters are never chosen.
inline constexpr const char* kHeadFormat = "application/vnd.ovraconv-heads";

struct AppFolders {
    std::filesystem::path state;    // the state file, the job records and the folders below
    std::filesystem::path spool;    // PAPPL's spool: the documents while they wait
    std::filesystem::path jobs;     // job files of printers whose device is no folder
    std::filesystem::path output;   // the default printer's device folder
    std::filesystem::path testPages;
    std::filesystem::path work;     // pages rendered from a PDF, and every document's pages until it ends
};

// What a finished job left for its page on the web interface.
struct JobRecord {
    std::string name;      // the job's name as the client gave it (shown escaped)
    std::string format;
    std::filesystem::path folder;  // its files; empty when it left none
    std::string outcome;   // "completed", "aborted", "canceled"
    std::string message;
    std::optional<HeadJobSummary> summary;
};

class App {
public:
    App(AppFolders folders, std::filesystem::path worker, bool keepDocuments)
        : m_Folders(std::move(folders)), m_Worker(std::move(worker)), m_KeepDocuments(keepDocuments) {}

    const AppFolders& folders() const { return m_Folders; }
    const std::filesystem::path& worker() const { return m_Worker; }
    bool keepDocuments() const { return m_KeepDocuments; }

    void record(int printer, int job, JobRecord record);
    std::optional<JobRecord> find(int printer, int job) const;
    // The printer's records, newest first.
    std::vector<std::pair<int, JobRecord>> jobsOf(int printer) const;

    // PAPPL 1.3 can start a job's processing twice at once: two looks for
    // a job to print (a new job's arrival and the end of the job before)
    // both find it pending before its thread has marked it as printing. A
    // job is printed by its first run alone; a repeated run waits until
    // the first has ended and takes its outcome, so that nothing is printed
    // twice, no run touches the other's files, and the job does not end
    // while its first run still prints.
    //
    // True when this is the job's first run, which must then end with
    // endRun; false for a repeated one, once the first has ended.
    bool beginRun(int printer, int job);
    void endRun(int printer, int job, bool printed);
    // What the job's first run gave (after beginRun gave false).
    bool runPrinted(int printer, int job) const;

private:
    AppFolders m_Folders;
    std::filesystem::path m_Worker;
    bool m_KeepDocuments = false;
    mutable std::mutex m_Mutex;
    std::map<std::pair<int, int>, JobRecord> m_Records;
    // Per job: nothing while its first run prints, then whether it printed.
    std::map<std::pair<int, int>, std::optional<bool>> m_Runs;
    std::condition_variable m_RunEnded;
};

// The application object of a system (its save-callback data).
App& appOf(pappl_system_t* system);

// The system callback of papplMainloop: the folders, the listeners and
// their security, the driver, the filters, the device and the pages.
pappl_system_t* makeSystem(int numOptions, cups_option_t* options, void* data);

// The head driver (PrinterDriver.cpp).
bool driverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri, const char* deviceId,
                    pappl_pr_driver_data_t* data, ipp_t** attrs, void* cbdata);
void printerCreated(pappl_printer_t* printer, void* data);

// The document filters (DocumentFilters.cpp) and the web pages (JobPages.cpp).
void addDocumentFilters(pappl_system_t* system);
void addJobPages(pappl_system_t* system);
// The folder device (DeviceOutput.cpp).
void addFolderDevice();

}  // namespace ovra::printer
