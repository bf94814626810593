/*
 * Draws a test page with one block of lines per ink and writes it as a PNG. writeNozzleCheck hands
 * nozzleCheckRow to the PNG writer as the source of its rows, and both take the page size from
 * nozzleCheckSize. The file is written under a .partial name and renamed only after its close has
 * succeeded, so a failed write does not put a cut-short page under the final name.
 */
#include "tools/ovraconv-printer/NozzleCheck.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "ovraconv/wire.h"
#include "platform/File.h"
#include "platform/PrivateFolder.h"
#include "platform/StdioFile.h"
#include "tools/joblib/ByteSink.h"
#include "tools/joblib/PngWriter.h"
#include "tools/joblib/WorkPool.h"

namespace ovra::printer {

namespace {

constexpr int kInks = 4;
// The inks as RGB on white: what separates into that ink alone.
constexpr std::uint8_t kInkRgb[kInks][3] = {{0, 255, 255}, {255, 0, 255}, {255, 255, 0}, {0, 0, 0}};
// Paper between the blocks.
constexpr int kGapLines = 64;

class FileSink final : public job::ByteSink {
public:
    explicit FileSink(const std::string& path) : m_File(platform::openForWriting(path), &std::fclose) {
        if (!m_File) {
            throw std::runtime_error("cannot create " + path);
        }
    }
    void write(const void* data, std::size_t bytes) override {
        if (std::fwrite(data, 1, bytes, m_File.get()) != bytes) {
            throw std::runtime_error("cannot write the nozzle-check page");
        }
    }
    void close() {
        // release() gives up the stream first, so the destructor cannot close it a second time.
        // Closing here lets a failed last flush be reported, which the destructor would ignore.
        if (std::fclose(m_File.release()) != 0) {
            throw std::runtime_error("cannot write the nozzle-check page");
        }
    }

private:
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> m_File;
};

}  // namespace

NozzleCheckSize nozzleCheckSize(int dpi) {
    return {8 * dpi, kInks * (ovraconv::kNozzles + kGapLines) + kGapLines};
}

void nozzleCheckRow(int dpi, int y, std::uint8_t* rgb) {
    const NozzleCheckSize size = nozzleCheckSize(dpi);
    std::memset(rgb, 255, static_cast<std::size_t>(size.width) * 3);
    const int block = (y - kGapLines) / (ovraconv::kNozzles + kGapLines);
    const int line = (y - kGapLines) % (ovraconv::kNozzles + kGapLines);
    if (y < kGapLines || block >= kInks || line >= ovraconv::kNozzles) {
        return;
    }
    const int step = size.width / kNozzleCheckSteps;
    const int start = (line % kNozzleCheckSteps) * step;
    // The last two pixels of the step stay white, so the dashes of neighbouring lines do not meet.
    for (int x = start; x < start + step - 2; ++x) {
        std::memcpy(rgb + 3 * x, kInkRgb[block], 3);
    }
}

std::filesystem::path writeNozzleCheck(const std::filesystem::path& folder, int dpi) {
    if (const std::error_code error = platform::makePrivateFolder(folder)) {
        throw std::runtime_error("cannot make " + folder.string() + ": " + error.message());
    }
    const std::filesystem::path path = folder / ("nozzle-check-" + std::to_string(dpi) + "dpi.png");
    const std::string partial = path.string() + ".partial";
    const NozzleCheckSize size = nozzleCheckSize(dpi);
    {
        FileSink sink(partial);
        job::WorkPool pool(1);
        job::writePng(sink, {size.width, size.height, job::PngColour::Rgb, {}},
                      [dpi](int y, std::uint8_t* row) { nozzleCheckRow(dpi, y, row); }, pool);
        sink.close();
    }
    if (!platform::renameFile(partial, path.string())) {
        throw std::runtime_error("cannot put " + path.string() + " in place");
    }
    return path;
}

}  // namespace ovra::printer
