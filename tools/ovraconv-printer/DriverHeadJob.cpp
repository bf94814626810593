// The head job on the job driver's own run: the pages are kept as plates
// until the document ends, stacked one after another, and then printed
// through a real worker in one run, with the driver's set-up, dialogue and
// output files. Memory grows with the document; the pages are weighed
// against what the system has as they come.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/Memory.h"
#include "tools/joblib/Raster.h"
#include "tools/ovraconv-job/JobErrors.h"
#include "tools/ovraconv-job/JobRun.h"
#include "tools/ovraconv-printer/HeadJob.h"

namespace ovra::printer {

namespace {

using Clock = std::chrono::steady_clock;

// The driver names a job's installation to its worker through this
// process's environment, between the job's set-up and the worker's first
// reply: jobs of several printers take turns there.
std::mutex& stagingTurn() {
    static std::mutex turn;
    return turn;
}

// Bytes a page costs until the job ends: its plates, and as much again for
// the driver's rebuild of the print.
std::uint64_t pageCost(int width, int height, int plates) {
    return std::uint64_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(height) *
           static_cast<std::uint32_t>(plates) * 2;
}

class DriverHeadJob final : public HeadJob {
public:
    explicit DriverHeadJob(HeadJobSpec spec) : m_Spec(std::move(spec)) {}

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
        if (std::int64_t{m_Height} + height > std::int64_t{kBannerLengthInches} * dpi) {
            throw DocumentFailed("the document is longer than " + std::to_string(kBannerLengthInches) +
                              " in, the longest roll length a job prints");
        }
        m_Cost += pageCost(width, height, m_Spec.settings.plates());
        const auto available = platform::availableMemory();
        if (available && m_Cost > *available) {
            throw PrintFailed("page " + std::to_string(page) + " does not fit in memory: the document so far needs " +
                              "about " + std::to_string(m_Cost >> 20) + " MiB, more than the " +
                              std::to_string(*available >> 20) + " MiB available");
        }
        if (!m_Started) {
            m_Started = Clock::now();
        }
        std::vector<job::GrayImage> plates;
        for (int p = 0; p < m_Spec.settings.plates(); ++p) {
            plates.push_back(job::GrayImage::growing(width, height));
        }
        m_Pages.push_back(std::move(plates));
        m_Width = std::max(m_Width, width);
        m_Height += height;
        m_InPage = true;
    }

    void putLine(std::span<const std::uint8_t* const> rows) override {
        if (!m_InPage) {
            throw DocumentFailed("a scan line outside a page");
        }
        std::vector<job::GrayImage>& page = m_Pages.back();
        if (rows.size() != page.size() || page.front().rows() == page.front().height()) {
            throw DocumentFailed("a scan line past the end of page " + std::to_string(m_Pages.size()));
        }
        if (m_Spec.cancelled && m_Spec.cancelled()) {
            throw PrintCancelled("cancelled on page " + std::to_string(m_Pages.size()));
        }
        for (std::size_t p = 0; p < page.size(); ++p) {
            std::memcpy(page[p].addRow(), rows[p], static_cast<std::size_t>(page[p].width()));
        }
    }

    void endPage() override {
        const job::GrayImage& plate = m_Pages.back().front();
        m_InPage = false;
        if (plate.rows() < plate.height()) {
            throw DocumentFailed("page " + std::to_string(m_Pages.size()) + " ended after " +
                              std::to_string(plate.rows()) + " of its " + std::to_string(plate.height()) +
                              " scan lines: the document is cut short");
        }
    }

    HeadJobSummary finish() override {
        if (m_Pages.empty()) {
            throw DocumentFailed("the document has no page to print");
        }
        job::JobOptions options = optionsFor();
        job::RunHooks hooks;
        hooks.check = [this](const std::string& during) {
            if (m_Spec.cancelled && m_Spec.cancelled()) {
                throw job::JobInterrupted(0, "cancelled " + during);
            }
        };
        std::unique_lock turn(stagingTurn(), std::defer_lock);
        hooks.beforeStaging = [&turn] { turn.lock(); };
        hooks.workerReady = [&turn] { turn.unlock(); };
        HeadJobSummary summary;
        hooks.note = [&summary](const std::string& note) { summary.notes.push_back(note); };
        summary.pages = static_cast<int>(m_Pages.size());
        summary.width = m_Width;
        summary.height = m_Height;
        options.given = std::make_shared<job::GivenPage>(stackPages());
        job::JobReport report;
        try {
            report = job::runJobToFolder(options, hooks);
        } catch (const job::JobInterrupted& e) {
            throw PrintCancelled(e.what());
        } catch (const job::JobRefused& e) {
            throw PrintFailed(e.what());
        } catch (const job::JobFailed& e) {
            throw PrintFailed(e.what());
        } catch (const std::bad_alloc&) {
            throw PrintFailed("out of memory");
        }
        if (const std::string mismatch = job::printMismatch(report); !mismatch.empty()) {
            throw PrintFailed(mismatch);
        }
        summary.passes = static_cast<int>(report.passes.size());
        summary.headBytes = std::uint64_t{static_cast<std::uint32_t>(report.layout.header.m_OutputSize)} *
                            report.passes.size();
        summary.coverage = report.coverage;
        summary.workerSeconds = report.timings.workerShare();
        summary.afterLastReply = report.timings.afterLastReply;
        summary.seconds = std::chrono::duration<double>(Clock::now() - *m_Started).count();
        return summary;
    }

private:
    static std::string inches(int pixels, int dpi) {
        const int tenths = (pixels * 10 + dpi / 2) / dpi;
        return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    }

    job::JobOptions optionsFor() const {
        const HeadSettings& s = m_Spec.settings;
        job::JobOptions options;
        options.resolution = s.resolution;
        options.nozzlePitch = s.nozzlePitch;
        options.passStep = s.passStep;
        options.modes = {s.plateMode};
        options.halftone = s.halftone;
        options.out = m_Spec.outputFolder;
        options.worker = m_Spec.worker;
        options.quiet = true;
        return options;
    }

    // The pages one below the other, each as wide as the widest (no ink
    // beside a narrower one); each page is let go once it is copied.
    job::GivenPage stackPages() {
        job::GivenPage given;
        given.name = m_Spec.document;
        given.format = m_Spec.format;
        const std::size_t plates = m_Pages.front().size();
        static const char* const kInks[] = {"cyan", "magenta", "yellow", "black"};
        for (std::size_t p = 0; p < plates; ++p) {
            given.sources.push_back(m_Spec.document + " (" + (plates == 1 ? "black" : kInks[p]) + ")");
        }
        if (m_Pages.size() == 1) {
            given.plates = std::move(m_Pages.front());
            return given;
        }
        for (std::size_t p = 0; p < plates; ++p) {
            given.plates.push_back(job::GrayImage::growing(m_Width, m_Height));
        }
        for (std::vector<job::GrayImage>& page : m_Pages) {
            for (std::size_t p = 0; p < plates; ++p) {
                const job::GrayImage& from = page[p];
                for (int y = 0; y < from.height(); ++y) {
                    std::uint8_t* row = given.plates[p].addRow();
                    std::memcpy(row, from.row(y), static_cast<std::size_t>(from.width()));
                    std::memset(row + from.width(), 0, static_cast<std::size_t>(m_Width - from.width()));
                }
            }
            page.clear();
        }
        return given;
    }

    HeadJobSpec m_Spec;
    std::vector<std::vector<job::GrayImage>> m_Pages;
    int m_Width = 0;
    int m_Height = 0;
    bool m_InPage = false;
    std::uint64_t m_Cost = 0;
    std::optional<Clock::time_point> m_Started;
};

}  // namespace

std::unique_ptr<HeadJob> startHeadJob(const HeadJobSpec& spec) { return std::make_unique<DriverHeadJob>(spec); }

}  // namespace ovra::printer
