// A page or plate file is outside input: whatever its bytes, the reader opens
// it or refuses it with ImageError, and reads its rows or stops with
// ImageError naming the row, within the memory its header is weighed for.
// Built once per format (OVRA_FUZZ_FORMAT): the input is the file after the
// format's own first bytes, so that every input reaches that reader.
//
//   1  Netpbm: the first byte picks P5, P6 or P7 and a page or a plate
//   2  PNG: the signature, then the input; its first byte picks the use
//   3  TIFF: the first byte picks the byte order, then the input

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Environment.h"
#include "platform/Paths.h"
#include "tools/joblib/ImageReader.h"

namespace {

// Rows read at a time, into planes this program keeps from input to input.
constexpr int kRows = 16;
// The driver weighs what a reader holds besides the rows (an interlaced PNG
// whole, a TIFF strip) before a pixel is read, and refuses a job above the
// memory it may have; inputs past this stand for such refusals.
constexpr std::uint64_t kReaderLimit = 256 << 20;

const std::filesystem::path& pageFile() {
    static const std::filesystem::path file = [] {
        const auto folder = ovra::platform::makeTemporaryFolder("ovra-fuzz-");
        if (!folder) std::abort();
        return ovra::platform::pathFromUtf8(*folder) / "page";
    }();
    return file;
}

struct Input {
    std::string bytes;
    ovra::job::ImageUse use = ovra::job::ImageUse::Page;
};

Input shaped(const std::uint8_t* data, std::size_t size) {
    Input in;
    if (size == 0) return in;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const unsigned pick = data[0];
#if OVRA_FUZZ_FORMAT == 1
    static const char kTypes[] = {'5', '6', '7'};
    in.bytes = std::string("P") + kTypes[pick % 3] + rest;
    in.use = (pick / 3) % 2 == 0 ? ovra::job::ImageUse::Page : ovra::job::ImageUse::Plate;
#elif OVRA_FUZZ_FORMAT == 2
    in.bytes = std::string("\x89PNG\r\n\x1a\n", 8) + rest;
    in.use = pick % 2 == 0 ? ovra::job::ImageUse::Page : ovra::job::ImageUse::Plate;
#else
    in.bytes = (pick % 2 == 0 ? std::string("II*\0", 4) : std::string("MM\0*", 4)) + rest;
#endif
    return in;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Input in = shaped(data, size);
    if (in.bytes.empty()) return 0;
    {
        std::ofstream file(pageFile(), std::ios::binary | std::ios::trunc);
        file.write(in.bytes.data(), static_cast<std::streamsize>(in.bytes.size()));
    }
    try {
        auto reader = ovra::job::ImageReader::open(ovra::platform::utf8Of(pageFile()), in.use);
        const ovra::job::ImageInfo& info = reader->info();
        if (info.width < 1 || info.height < 1 || info.width > ovra::job::kMaxImageSide ||
            info.height > ovra::job::kMaxImageSide || info.plates() < 1 || info.plates() > 4) {
            std::abort();  // the header check let a page through that no job can take
        }
        if (info.readerBytes > kReaderLimit) return 0;
        static std::vector<std::vector<std::uint8_t>> planes(4);
        std::vector<std::uint8_t*> rows;
        for (int p = 0; p < info.plates(); ++p) {
            planes[static_cast<std::size_t>(p)].resize(static_cast<std::size_t>(info.width) * kRows);
            rows.push_back(planes[static_cast<std::size_t>(p)].data());
        }
        while (reader->rowsRead() < info.height) {
            const int before = reader->rowsRead();
            reader->readRows(kRows, rows.data(), static_cast<std::size_t>(info.width));
            if (reader->rowsRead() <= before) std::abort();  // no progress
        }
    } catch (const ovra::job::ImageError&) {
        // refused, naming the file and what is wrong
    }
    return 0;
}
