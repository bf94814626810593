// The job driver's page readers alone: a page read in blocks of rows into
// its plates, as the driver hands them to the job, against what the machine
// does with the same bytes without the driver:
//
// - cat FILE > /dev/null, the file read by another program (where there is
//   a cat on the PATH);
// - memcpy of the same number of bytes, one core's copy between two buffers;
// - the vectorised split of interleaved CMYK into four plates, from memory.
//
// The pages: a CMYK PAM, a PGM plate and a CMYK TIFF in strips of 8 rows,
// each 100 MB, and a grey PNG of 100 MB (its rows come through zlib); the
// PAM also through a pipe that a thread of this program fills.

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if OVRACONV_HAVE_TIFF
#include <tiffio.h>
#endif

#include "bench/BenchSupport.h"
#include "platform/ChildProcess.h"
#include "platform/Environment.h"
#include "platform/Paths.h"
#include "platform/Pipe.h"
#include "tools/joblib/ByteSink.h"
#include "tools/joblib/ImageReader.h"
#include "tools/joblib/PngWriter.h"
#include "tools/joblib/RowKernels.h"
#include "tools/joblib/WorkPool.h"

namespace ovra::bench {
namespace {

constexpr int kWidth = 10000;
constexpr int kCmykHeight = 2500;   // 100 MB of CMYK
constexpr int kGreyHeight = 10000;  // 100 MB of grey
constexpr int kRowsPerRead = 64;    // as the driver hands rows over

// A sample of the pages: flat areas, ramps and edges, as a rendered page has.
std::uint8_t sampleAt(int x, int y, int c) {
    // Cells of 400 by 300 samples, every third one empty, with c shifting which. At x = 0, y = 0
    // channel 0 is 0 and channel 1 is 60; at x = 400, y = 0 channel 0 is 400 / 3 = 133. The ramp
    // wraps at 256, which makes further edges.
    if ((x / 400 + y / 300 + c) % 3 == 0) return 0;
    return static_cast<std::uint8_t>((x / 3 + y / 5 + 60 * c) & 0xFF);
}

// The pages, each written the first time it is asked for.
class Pages {
public:
    // Throws when the folder can't be made, since no page file could be written without it.
    Pages() {
        auto folder = platform::makeTemporaryFolder("ovraconv-reader-bench-");
        if (!folder) throw std::runtime_error("cannot make a temporary folder: " + folder.reason());
        m_Dir = platform::pathFromUtf8(*folder);
    }
    ~Pages() {
        // The error_code overload keeps remove_all from throwing for a file system error, which
        // must not leave a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_Dir, ignored);
    }

    // Built once and kept, because the pipe, memcpy and split benchmarks work from these bytes in
    // memory and the file is written from them too. The reference stays good as long as this
    // object lives.
    const std::string& pam() {
        if (m_Pam.empty()) {
            m_Pam = "P7\nWIDTH " + std::to_string(kWidth) + "\nHEIGHT " + std::to_string(kCmykHeight) +
                    "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n" + cmyk();
        }
        return m_Pam;
    }

    // The file's existence is the mark that it has been made, so later benchmarks of the same page
    // reuse it. Any name other than the first three is taken for the TIFF, so a new kind of page
    // needs its own branch before the last one.
    std::string path(const std::string& name) {
        const std::filesystem::path file = m_Dir / name;
        if (!std::filesystem::exists(file)) {
            if (name == "page.pam") {
                write(file, pam());
            } else if (name == "plate.pgm") {
                write(file, "P5\n" + std::to_string(kWidth) + " " + std::to_string(kGreyHeight) + "\n255\n" + grey());
            } else if (name == "plate.png") {
                writePng(file);
            } else {
                writeTiff(file);
            }
        }
        return platform::utf8Of(file);
    }

private:
    static std::string cmyk() {
        std::string bytes(static_cast<std::size_t>(kWidth) * kCmykHeight * 4, '\0');
        for (int y = 0; y < kCmykHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                for (int c = 0; c < 4; ++c) {
                    // Interleaved order, the four samples of a pixel side by side: x = 1, y = 0, c
                    // = 2 lands at byte (0 + 1) * 4 + 2 = 6.
                    bytes[(static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 4 +
                          static_cast<std::size_t>(c)] = static_cast<char>(sampleAt(x, y, c));
                }
            }
        }
        return bytes;
    }
    static std::string grey() {
        std::string bytes(static_cast<std::size_t>(kWidth) * kGreyHeight, '\0');
        for (int y = 0; y < kGreyHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                bytes[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)] =
                    static_cast<char>(sampleAt(x, y, 0));
            }
        }
        return bytes;
    }
    static void write(const std::filesystem::path& file, const std::string& bytes) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before path hands the file's name to a reader.
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    static void writePng(const std::filesystem::path& file) {
        const std::string samples = grey();
        job::WorkPool pool(4);
        job::MemorySink png;
        // The callback finds its row by number in the finished page and changes nothing shared, so
        // the result doesn't depend on the order in which rows are asked for.
        job::writePng(png, {kWidth, kGreyHeight, job::PngColour::Gray, {}},
                      [&](int y, std::uint8_t* row) {
                          std::memcpy(row, samples.data() + static_cast<std::size_t>(y) * kWidth, kWidth);
                      },
                      pool);
        write(file, std::string(png.bytes().begin(), png.bytes().end()));
    }
    static void writeTiff(const std::filesystem::path& file) {
#if OVRACONV_HAVE_TIFF
        const std::string samples = cmyk();
        TIFF* tiff = TIFFOpen(platform::utf8Of(file).c_str(), "w");
        if (tiff == nullptr) throw std::runtime_error("cannot write the TIFF page");
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(kWidth));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(kCmykHeight));
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
        TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // 2500 rows make 312 full strips, which hold 2496 rows, and a last one of 4, so the reader
        // also meets a short strip.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
        for (int y = 0; y < kCmykHeight; ++y) {
            // The cast is there because libtiff takes a non-const buffer. One call writes a whole
            // row of 40000 bytes, all four inks together, as the contiguous layout set above
            // requires; hence sample 0.
            TIFFWriteScanline(tiff, const_cast<char*>(samples.data()) + static_cast<std::size_t>(y) * kWidth * 4,
                              static_cast<std::uint32_t>(y), 0);
        }
        TIFFClose(tiff);
#else
        (void)file;
#endif
    }

    std::filesystem::path m_Dir;
    std::string m_Pam;
};

// Made on the first call, so the temporary folder appears when a benchmark first needs a page, and
// removed with its files when the program exits normally.
Pages& pages() {
    static Pages p;
    return p;
}

// Reads the page into rows of its plates, kRowsPerRead at a time, as the
// driver's reader loop does; the bytes of the file.
std::uint64_t readPage(const std::string& name) {
    auto reader = job::ImageReader::open(name, job::ImageUse::Page);
    const job::ImageInfo& info = reader->info();
    std::vector<std::vector<std::uint8_t>> planes(static_cast<std::size_t>(info.plates()),
                                                  std::vector<std::uint8_t>(static_cast<std::size_t>(info.width) * kRowsPerRead));
    std::vector<std::uint8_t*> rows;
    for (auto& p : planes) rows.push_back(p.data());
    // Ends by the reader's own count of rows, not by a number of blocks, as the height need not be
    // a multiple of 64: after 39 full blocks of a 2500-row page, 4 rows remain.
    while (reader->rowsRead() < info.height) {
        reader->readRows(kRowsPerRead, rows.data(), static_cast<std::size_t>(info.width));
        benchmark::DoNotOptimize(rows.front()[0]);
    }
    // Counts samples, not the size on disk: with four samples a pixel, 10000 * 2500 * 4 =
    // 100000000. A header isn't in it, and a PNG counts at its unpacked size.
    return static_cast<std::uint64_t>(info.width) * static_cast<std::uint64_t>(info.height) *
           static_cast<std::uint64_t>(job::samplesPerPixel(info.kind));
}

void Read(benchmark::State& state, const char* file) {
    // Asked for before the loop, so that making and writing the page isn't timed.
    const std::string path = pages().path(file);
    std::uint64_t bytes = 0;
    for (auto _ : state) bytes = readPage(path);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

#if !defined(_WIN32)
// The PAM through a pipe, filled by a thread of this program as cat would.
void ReadPipe(benchmark::State& state) {
    const std::string& pam = pages().pam();
    for (auto _ : state) {
        auto pipe = platform::Pipe::create();
        if (!pipe) {
            state.SkipWithError("no pipe");
            return;
        }
        // The writer needs its own thread: a pipe holds far less than 100 MB, so a write made
        // before the reading starts would block for good.
        std::thread writer([&] {
            pipe->write(pam);
            // Closing the write end is what gives the reader its end of file.
            pipe->closeWriteEnd();
        });
        readPage("/dev/fd/" + std::to_string(pipe->readEnd()));
        // The thread uses pipe by reference, so it has to finish before the pipe goes out of scope
        // at the end of the iteration.
        writer.join();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(pam.size()) * state.iterations());
}
#endif

void Cat(benchmark::State& state, const char* file) {
    const auto cat = platform::findProgramOnPath("cat");
    if (!cat) {
        // A skipped run counts as failed, so it isn't recorded and its cells in the cat columns
        // stay empty.
        state.SkipWithError("no cat on the PATH");
        return;
    }
    const std::string path = pages().path(file);
    for (auto _ : state) {
        // Starting the process and waiting for its end are inside the timing, so the figure is
        // that of the whole command, not of the reading alone.
        auto child = platform::ChildProcess::spawn(*cat, {path}, {.standardOutputFile = "/dev/null"});
        if (!child || child->wait(std::chrono::minutes(1)) != 0) {
            state.SkipWithError("cat failed");
            return;
        }
    }
    // This rate uses the size on disk, whereas Read counts unpacked samples, so for the PNG the
    // two rates measure different bytes. The tables compare times and aren't affected.
    state.SetBytesProcessed(static_cast<std::int64_t>(std::filesystem::file_size(platform::pathFromUtf8(path))) *
                            state.iterations());
}

void Memcpy(benchmark::State& state) {
    const std::string& from = pages().pam();
    std::unique_ptr<char[]> to(new char[from.size()]);
    // Writing the target once beforehand makes the system supply its memory now; otherwise the
    // first timed copy would pay for the page faults.
    std::memset(to.get(), 1, from.size());
    for (auto _ : state) {
        std::memcpy(to.get(), from.data(), from.size());
        benchmark::DoNotOptimize(to[from.size() / 2]);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(from.size()) * state.iterations());
}

// The vectorised split alone, of the whole page in memory.
void SplitCmyk(benchmark::State& state) {
    const std::string& pam = pages().pam();
    const std::size_t pixels = static_cast<std::size_t>(kWidth) * kCmykHeight;
    // The samples are the last 4 * pixels bytes of the PAM, so counting back from the end skips
    // the header without knowing its length.
    const auto* samples = reinterpret_cast<const std::uint8_t*>(pam.data() + (pam.size() - 4 * pixels));
    // Filling the plates with 1 touches their memory before the timing starts, as the memset in
    // Memcpy does.
    std::vector<std::vector<std::uint8_t>> planes(4, std::vector<std::uint8_t>(pixels, 1));
    for (auto _ : state) {
        job::splitCmyk(samples, pixels, planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data());
        benchmark::DoNotOptimize(planes[3][pixels / 2]);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(4 * pixels) * state.iterations());
}

// The part before the slash picks a column of the tables in main and the part after it a row, so a
// renamed benchmark must be renamed there too. Real time is asked for because cat runs in another
// process, whose work the CPU time of this one would miss.
void registerAll() {
    const auto ms = benchmark::kMillisecond;
    benchmark::RegisterBenchmark("Read/pam-cmyk", Read, "page.pam")->Unit(ms)->UseRealTime();
    benchmark::RegisterBenchmark("Read/pgm", Read, "plate.pgm")->Unit(ms)->UseRealTime();
#if OVRACONV_HAVE_TIFF
    benchmark::RegisterBenchmark("Read/tiff-cmyk", Read, "page.tif")->Unit(ms)->UseRealTime();
#endif
    benchmark::RegisterBenchmark("Read/png-grey", Read, "plate.png")->Unit(ms)->UseRealTime();
#if !defined(_WIN32)
    benchmark::RegisterBenchmark("Read/pam-cmyk-pipe", ReadPipe)->Unit(ms)->UseRealTime();
#endif
    benchmark::RegisterBenchmark("Cat/pam-cmyk", Cat, "page.pam")->Unit(ms)->UseRealTime();
    benchmark::RegisterBenchmark("Cat/pgm", Cat, "plate.pgm")->Unit(ms)->UseRealTime();
#if OVRACONV_HAVE_TIFF
    benchmark::RegisterBenchmark("Cat/tiff-cmyk", Cat, "page.tif")->Unit(ms)->UseRealTime();
#endif
    benchmark::RegisterBenchmark("Cat/png-grey", Cat, "plate.png")->Unit(ms)->UseRealTime();
    benchmark::RegisterBenchmark("Memcpy/100MB", Memcpy)->Unit(ms)->UseRealTime();
    benchmark::RegisterBenchmark("Split/cmyk", SplitCmyk)->Unit(ms)->UseRealTime();
}

}  // namespace
}  // namespace ovra::bench

int main(int argc, char** argv) {
    using namespace ovra::bench;
    // Has to come before runAndSummarise, which runs only what is registered by then.
    registerAll();
    return runAndSummarise(argc, argv, [](const Results&) {
        // There is no Cat/pam-cmyk-pipe, so the pipe's row has empty cells under cat and read/cat.
        const std::vector<std::string> rows = {"pam-cmyk", "pam-cmyk-pipe", "pgm", "tiff-cmyk", "png-grey"};
        Table table;
        table.title = "Reading a page of 100 MB into its plates on " + machineName() +
                      ": the driver's reader, cat FILE > /dev/null, memcpy of 100 MB (ms; ratios of the times)";
        table.rows = rows;
        table.columns = {
            timeColumn("read", "Read/"),
            timeColumn("cat", "Cat/"),
            {"memcpy", [](const Results& r, const std::string&) -> std::optional<double> {
                 // One fixed name, so the figure is the same in every row. Times are kept in
                 // seconds, and 1e3 turns 0.0125 into 12.5 ms.
                 const double* t = r.find("Memcpy/100MB");
                 return t ? std::optional<double>(*t * 1e3) : std::nullopt;
             }},
            ratioColumn("read/cat", "Read/", "Cat/"),
            {"read/memcpy", [](const Results& r, const std::string& row) -> std::optional<double> {
                 // Written out because ratioColumn adds the row to both names and would look for
                 // Memcpy/100MBpgm. Either result may be missing, for instance when a filter left
                 // it out, and the cell is then empty.
                 const double* read = r.find("Read/" + row);
                 const double* copy = r.find("Memcpy/100MB");
                 return read && copy ? std::optional<double>(*read / *copy) : std::nullopt;
             }},
        };
        Table split;
        split.title = "The split of interleaved CMYK into four plates, 100 MB in memory (ms)";
        // With this row, the prefix Split/ gives Split/cmyk, the one benchmark of the split.
        split.rows = {"cmyk"};
        split.columns = {timeColumn("split", "Split/"),
                         {"memcpy", [](const Results& r, const std::string&) -> std::optional<double> {
                              const double* t = r.find("Memcpy/100MB");
                              return t ? std::optional<double>(*t * 1e3) : std::nullopt;
                          }},
                         {"split/memcpy", [](const Results& r, const std::string& row) -> std::optional<double> {
                              const double* s = r.find("Split/" + row);
                              const double* copy = r.find("Memcpy/100MB");
                              return s && copy ? std::optional<double>(*s / *copy) : std::nullopt;
                          }}};
        return std::vector<Table>{table, split};
    });
}
