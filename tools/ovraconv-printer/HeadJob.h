#pragma once
// The one way a printed document's lines reach the head: a document is one
// job through one worker and one heads.bin, its pages one after another
// down the roll, and every page arrives a scan line at a time, one row of
// every plate per call. Whatever turns pages into head line records sits
// behind this seam.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/joblib/PrintRebuild.h"
#include "tools/ovraconv-printer/HeadSettings.h"

namespace ovra::printer {

// A job that cannot go on: the message says why, in words a user reads in
// the job's state message.
class PrintFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The document itself cannot be printed as it is: damaged, cut short, or of
// a kind or size the head does not take.
class DocumentFailed : public PrintFailed {
public:
    using PrintFailed::PrintFailed;
};
// The job was cancelled while it printed.
class PrintCancelled : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HeadJobSpec {
    HeadSettings settings;
    std::string document;               // what it prints, for messages and job.json
    std::string format;                 // "PWG raster sRGB", "JPEG", "PDF"
    std::filesystem::path outputFolder; // an empty private folder for the job's files
    // A private folder where the pages wait until the document ends, in a
    // file without a name; the output folder when empty.
    std::filesystem::path scratchFolder;
    std::filesystem::path worker;       // the OvraConvExe program
    // Asked between lines and while the worker works: true ends the job
    // at once (PrintCancelled).
    std::function<bool()> cancelled;
};

// What a finished job reports.
using job::PlateCoverage;

struct HeadJobSummary {
    int pages = 0;
    int width = 0;
    int height = 0;  // every page, one after another
    int passes = 0;
    std::uint64_t headBytes = 0;
    std::vector<PlateCoverage> coverage;
    double seconds = 0;        // the whole job, from the first line
    double workerSeconds = 0;  // the worker's share
    double afterLastReply = 0;
    std::vector<std::string> notes;
};

class HeadJob {
public:
    virtual ~HeadJob() = default;
    // A page of `width` x `height` pixels; its plates are the settings'.
    // Throws PrintFailed for a page the head cannot print.
    virtual void beginPage(int width, int height) = 0;
    // One scan line of the page: a row of `width` ink levels per plate.
    virtual void putLine(std::span<const std::uint8_t* const> plates) = 0;
    // The page is whole (every line put). Throws PrintFailed otherwise.
    virtual void endPage() = 0;
    // Prints what is left and puts the job's files in place in the output
    // folder. Throws PrintFailed or PrintCancelled; nothing of the job is
    // left in the folder then.
    virtual HeadJobSummary finish() = 0;
};

std::unique_ptr<HeadJob> startHeadJob(const HeadJobSpec& spec);

}  // namespace ovra::printer
