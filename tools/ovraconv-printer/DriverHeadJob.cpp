// The head job on the job core: the pages wait on disk, in a scratch file
// of the job's own, until the document ends (the worker's job header holds
// the length of the whole roll, which is known only then), and are then
// handed line by line, one page below the other, to one job of the core,
// which prints them through a real worker with its set-up, dialogue and
// output files. Memory stays what the core's job takes, whatever the
// document's length; the disk holds its ink levels, at most a banner's.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include "platform/StdioFile.h"
#include "tools/jobcore/JobErrors.h"
#include "tools/jobcore/JobSetUp.h"
#include "tools/jobcore/PageJob.h"
#include "tools/ovraconv-printer/HeadJob.h"

namespace ovra::printer {

namespace {

using Clock = std::chrono::steady_clock;

using ScratchFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Collects a document's ink lines in a scratch file and prints them as one long page when the
// document ends. For each page the caller uses beginPage, putLine once per scan line and endPage,
// and after the last page finish, once. The scratch file has no headers: the shapes in m_Pages are
// what lets handOver cut it into pages again, so the two must agree to the byte. Bad input throws
// DocumentFailed, trouble with the disk or the job core PrintFailed, and a cancellation
// PrintCancelled.
std::string systemMessage(int error) { return std::generic_category().message(error); }

// A page as it waits: its shape and the lines kept so far. The scratch file
// holds the pages one after another, each line as every plate's row in
// plate order.
struct KeptPage {
    int width = 0;
    int height = 0;
    // Complete lines only: it rises after every plate's row has been written.
    int rows = 0;
};

// The roll is as wide as the widest page and as long as all of them together: pages of 100 x 50
// and 80 x 30 pixels make one of 100 x 80.
class DriverHeadJob final : public HeadJob {
public:
    explicit DriverHeadJob(HeadJobSpec spec) : m_Spec(std::move(spec)) {}

    // The checks come before any member changes, so a refused page leaves no trace in the list or
    // the roll's size.
    void beginPage(int width, int height) override {
        const int dpi = m_Spec.settings.dpi;
        const int page = static_cast<int>(m_Pages.size()) + 1;
        if (width < 1 || height < 1) {
            throw DocumentFailed("page " + std::to_string(page) + " has no pixels");
        }
        if (width > widestPage(dpi)) {
            throw DocumentFailed("page " + std::to_string(page) + " is " + std::to_string(width) + " pixels wide (" +
                              inches(width, dpi) + " in at " + std::to_string(dpi) + " dpi): the head prints at most " +
                              std::to_string(kHeadWidthInches) + " in (" + std::to_string(widestPage(dpi)) +
                              " pixels) across");
        }
        // Summed in 64 bits, because a huge height could overflow an int here. Once this has
        // passed, m_Height stays within the limit when the page is added.
        if (std::int64_t{m_Height} + height > std::int64_t{kBannerLengthInches} * dpi) {
            throw DocumentFailed("the document is longer than " + std::to_string(kBannerLengthInches) +
                              " in, the longest roll length a job prints");
        }
        // The clock starts with the first accepted page and is not restarted, so the summary's
        // seconds include the time the document took to arrive.
        if (!m_Started) {
            m_Started = Clock::now();
        }
        // Opened only when a page has passed the checks; later pages are appended to the same
        // file.
        if (!m_Scratch) {
            openScratch();
        }
        m_Pages.push_back(KeptPage{width, height, 0});
        m_Width = std::max(m_Width, width);
        m_Height += height;
        m_InPage = true;
    }

    void putLine(std::span<const std::uint8_t* const> rows) override {
        if (!m_InPage) {
            throw DocumentFailed("a scan line outside a page");
        }
        KeptPage& page = m_Pages.back();
        // A line must bring exactly one row per plate, and no page may get more lines than it
        // announced. Either slip would shift everything that follows in the scratch file.
        if (rows.size() != static_cast<std::size_t>(m_Spec.settings.plates()) || page.rows == page.height) {
            throw DocumentFailed("a scan line past the end of page " + std::to_string(m_Pages.size()));
        }
        // Asked on every line, so a cancellation takes hold in the middle of a page. The function
        // is optional, and calling an empty one would throw.
        if (m_Spec.cancelled && m_Spec.cancelled()) {
            throw PrintCancelled("cancelled on page " + std::to_string(m_Pages.size()));
        }
        const auto width = static_cast<std::size_t>(page.width);
        // The rows are stored plate after plate within the line: four plates of 100 pixels take
        // 400 bytes. handOver reads them back in the same order. Writes are buffered, so a full
        // disk may show only at its flush.
        for (const std::uint8_t* row : rows) {
            if (std::fwrite(row, 1, width, m_Scratch.get()) != width) {
                throw PrintFailed("page " + std::to_string(m_Pages.size()) + " cannot be kept until the document " +
                                  "ends: " + systemMessage(errno));
            }
        }
        ++page.rows;
    }

    // Needs a page begun before it. A short page must be refused, because handOver reads the full
    // height and would take the next page's bytes for the missing lines.
    void endPage() override {
        const KeptPage& page = m_Pages.back();
        m_InPage = false;
        if (page.rows < page.height) {
            throw DocumentFailed("page " + std::to_string(m_Pages.size()) + " ended after " +
                              std::to_string(page.rows) + " of its " + std::to_string(page.height) +
                              " scan lines: the document is cut short");
        }
    }

    HeadJobSummary finish() override {
        // Past this check the scratch file is open and m_Started is set, both of which the code
        // below relies on.
        if (m_Pages.empty()) {
            throw DocumentFailed("the document has no page to print");
        }
        job::JobHooks hooks;
        // The core can only be stopped by an exception of its own kind, which the first handler
        // below turns into PrintCancelled.
        hooks.poll = [this](const std::string& during) {
            if (m_Spec.cancelled && m_Spec.cancelled()) {
                throw job::JobInterrupted(0, "cancelled " + during);
            }
        };
        HeadJobSummary summary;
        summary.pages = static_cast<int>(m_Pages.size());
        summary.width = m_Width;
        summary.height = m_Height;
        job::JobReport report;
        // The core's exceptions are translated here, so that callers have to know only the
        // printer's own types.
        try {
            job::PageJob job(settingsFor(), shapeFor(), hooks);
            summary.notes = job.plan().notes;
            handOver(job);
            report = job.finish();
        } catch (const job::JobInterrupted& e) {
            throw PrintCancelled(e.what());
        } catch (const job::JobRefused& e) {
            throw PrintFailed(e.what());
        } catch (const job::JobFailed& e) {
            throw PrintFailed(e.what());
        } catch (const std::bad_alloc&) {
            throw PrintFailed("out of memory");
        }
        // A job that ran to its end still counts as failed when its report shows a mismatch.
        if (const std::string mismatch = job::printMismatch(report); !mismatch.empty()) {
            throw PrintFailed(mismatch);
        }
        summary.passes = static_cast<int>(report.passes.size());
        // The size is taken as an unsigned 32-bit number and widened before the product:
        // 1500000000 bytes in 4 passes is 6000000000, more than 32 bits hold.
        summary.headBytes = std::uint64_t{static_cast<std::uint32_t>(report.layout.header.m_OutputSize)} *
                            report.passes.size();
        summary.coverage = report.coverage;
        summary.workerSeconds = report.timings.workerShare();
        summary.afterLastReply = report.timings.afterLastReply;
        summary.seconds = std::chrono::duration<double>(Clock::now() - *m_Started).count();
        return summary;
    }

private:
    // Rounded to the nearest tenth without floating point: 5000 pixels at 600 dpi give (50000 +
    // 300) / 600 = 83, shown as "8.3".
    static std::string inches(int pixels, int dpi) {
        const int tenths = (pixels * 10 + dpi / 2) / dpi;
        return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    }

    job::JobSettings settingsFor() const {
        const HeadSettings& s = m_Spec.settings;
        job::JobSettings settings;
        settings.resolution = s.resolution;
        settings.nozzlePitch = s.nozzlePitch;
        settings.passStep = s.passStep;
        settings.modes = {s.plateMode};
        settings.halftone = s.halftone;
        settings.out = m_Spec.outputFolder;
        settings.worker = m_Spec.worker;
        return settings;
    }

    // The pages one below the other, each as wide as the widest.
    job::PageShape shapeFor() const {
        job::PageShape shape;
        shape.width = m_Width;
        shape.height = m_Height;
        shape.samples = job::SampleKind::InkLevel;
        shape.inkPlates = m_Spec.settings.plates();
        shape.name = m_Spec.document;
        shape.format = m_Spec.format;
        static const char* const kInks[] = {"cyan", "magenta", "yellow", "black"};
        // A single plate is the black one, although the list starts with cyan. With more plates
        // the index picks the name, so there may be at most four.
        for (int p = 0; p < shape.inkPlates; ++p) {
            shape.plateSources.push_back(m_Spec.document + " (" + (shape.inkPlates == 1 ? "black" : kInks[p]) + ")");
        }
        return shape;
    }

    void openScratch() {
        // Without a scratch folder the pages wait in the output folder, which then needs room for
        // them.
        const std::filesystem::path folder =
            m_Spec.scratchFolder.empty() ? m_Spec.outputFolder : m_Spec.scratchFolder;
        // m_Scratch owns the stream and closes it. The buffer size has to be set before the first
        // read or write, so it is done right here.
        m_Scratch.reset(platform::openScratchFile(folder.string()));
        if (!m_Scratch) {
            throw PrintFailed("cannot keep the document's pages in " + folder.string() + ": " + systemMessage(errno));
        }
        // Large blocks: the lines go to the disk's cache at its pace.
        std::setvbuf(m_Scratch.get(), nullptr, _IOFBF, 1 << 20);
    }

    // Every page's lines, in blocks, read back from the scratch file
    // straight into the job's room; no ink beside a narrower page.
    void handOver(job::PageJob& job) {
        // Writes out what is still buffered, so a disk that filled up late is noticed before the
        // core is given any line.
        if (std::fflush(m_Scratch.get()) != 0) {
            throw PrintFailed("the document's pages cannot be kept until it ends: " + systemMessage(errno));
        }
        // Besides going back to the start, a seek is what C requires between writing to a stream
        // and reading from it.
        if (std::fseek(m_Scratch.get(), 0, SEEK_SET) != 0) {
            throw PrintFailed("the document's pages cannot be read back: " + systemMessage(errno));
        }
        for (std::size_t n = 0; n < m_Pages.size(); ++n) {
            const KeptPage& page = m_Pages[n];
            const auto width = static_cast<std::size_t>(page.width);
            // The core may offer room for fewer lines than are left, so the loop moves on by what
            // it got: 1000 lines with room for 256 go over as 256, 256, 256 and 232.
            for (int y = 0; y < page.height;) {
                const job::LineRoom room = job.lineRoom(page.height - y);
                for (int r = 0; r < room.lines; ++r) {
                    for (std::uint8_t* plate : room.plates) {
                        std::uint8_t* row = plate + static_cast<std::size_t>(r) * room.stride;
                        // Line by line and plate by plate, the very order in which putLine wrote
                        // them.
                        if (std::fread(row, 1, width, m_Scratch.get()) != width) {
                            throw PrintFailed("page " + std::to_string(n + 1) + " cannot be read back: " +
                                              (std::ferror(m_Scratch.get()) ? systemMessage(errno) : "cut short"));
                        }
                        // m_Width is the largest page width, so the difference is never negative:
                        // an 80-pixel row on a 100-pixel roll gets 20 zero bytes.
                        std::memset(row + width, 0, static_cast<std::size_t>(m_Width - page.width));
                    }
                }
                // Committed only when every plate's rows in the block are filled.
                job.commitLines(room.lines);
                y += room.lines;
            }
        }
        // Closes the scratch file before the job is finished, as nothing reads it again. A second
        // finish would therefore have no pages to read.
        m_Scratch.reset();
    }

    HeadJobSpec m_Spec;
    std::vector<KeptPage> m_Pages;
    ScratchFile m_Scratch{nullptr, &std::fclose};
    int m_Width = 0;
    int m_Height = 0;
    bool m_InPage = false;
    std::optional<Clock::time_point> m_Started;
};

}  // namespace

// The spec is copied, so the caller's own need not outlive the call. No file is opened here: the
// scratch file comes with the first page and the core's job with finish.
std::unique_ptr<HeadJob> startHeadJob(const HeadJobSpec& spec) { return std::make_unique<DriverHeadJob>(spec); }

}  // namespace ovra::printer
