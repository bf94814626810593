// The head job on the job core: the pages are kept as plates until the
// document ends (the worker's job header holds the length of the whole
// roll, which is known only then), and then handed line by line, one page
// below the other, to one job of the core, which prints them through a real
// worker with its set-up, dialogue and output files. Memory grows with the
// document; the pages are weighed against what the system has as they come.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "platform/Memory.h"
#include "tools/jobcore/JobErrors.h"
#include "tools/jobcore/JobSetUp.h"
#include "tools/jobcore/PageJob.h"
#include "tools/joblib/Raster.h"
#include "tools/ovraconv-printer/HeadJob.h"

namespace ovra::printer {

namespace {

using Clock = std::chrono::steady_clock;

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
        job::JobHooks hooks;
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
        shape.inkPlates = static_cast<int>(m_Pages.front().size());
        shape.name = m_Spec.document;
        shape.format = m_Spec.format;
        static const char* const kInks[] = {"cyan", "magenta", "yellow", "black"};
        for (int p = 0; p < shape.inkPlates; ++p) {
            shape.plateSources.push_back(m_Spec.document + " (" + (shape.inkPlates == 1 ? "black" : kInks[p]) + ")");
        }
        return shape;
    }

    // Every page's lines, in blocks, no ink beside a narrower page; each page
    // let go once it is handed over.
    void handOver(job::PageJob& job) {
        for (std::vector<job::GrayImage>& page : m_Pages) {
            const int width = page.front().width();
            for (int y = 0; y < page.front().height();) {
                const job::LineRoom room = job.lineRoom(page.front().height() - y);
                for (int r = 0; r < room.lines; ++r) {
                    for (std::size_t p = 0; p < page.size(); ++p) {
                        std::uint8_t* row = room.plates[p] + static_cast<std::size_t>(r) * room.stride;
                        std::memcpy(row, page[p].row(y + r), static_cast<std::size_t>(width));
                        std::memset(row + width, 0, static_cast<std::size_t>(m_Width - width));
                    }
                }
                job.commitLines(room.lines);
                y += room.lines;
            }
            page.clear();
        }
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
