// One pass of the conversion (every plate of a band): the reference form;
// the fast kernel as it was before it wrote whole stretches (the output
// region cleared first, then the records written through the caches); the
// pass as the worker converts it, on one thread and on a pool; and the
// memory floor of the same pass (the band lines the nozzles sample read
// once, the records written once, by memcpy and memset), on one thread and
// on as many as the pool. Then the fast kernel with and without the bands'
// ink spans on three kinds of page.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bench/BenchSupport.h"
#include "converter/ConversionPool.h"
#include "converter/ConversionThreads.h"
#include "converter/FastKernel.h"
#include "converter/Geometry.h"
#include "converter/HeadLineRecord.h"
#include "converter/HeadProfiles.h"
#include "converter/PassConverter.h"
#include "converter/ReferenceKernel.h"
#include "platform/Memory.h"

namespace ovra::bench {
namespace {

constexpr std::int32_t kBandLines = kNozzleCount;  // nozzle pitch 1

struct PassShape {
    std::int32_t lineLength;
    int plates;
    std::uint32_t resolution;
    std::int16_t interleave;

    std::string name() const {
        return "line:" + std::to_string(lineLength) + "/plates:" + std::to_string(plates) +
               "/res:" + std::to_string(resolution) + "/il:" + std::to_string(interleave);
    }
    // Columns converted: the line and the head's 1056 more.
    std::int64_t convertedColumns() const { return (std::int64_t{lineLength} + kExtraColumns + 1) / 2; }
    std::size_t plateOutputBytes() const {
        const std::int64_t records = interleave == 1 ? 2 * convertedColumns() + 1 : convertedColumns();
        return static_cast<std::size_t>(records) * kRecordBytes;
    }
};

// The threads of the pool and of the many-thread floor: as the worker
// would choose them here (OVRACONV_THREADS, else the smaller of 8 and the
// processors).
int poolThreads() {
    static const int threads = conversionThreads();
    return threads;
}

// A band buffer as the worker has it: allocated, not touched, and then,
// like the worker's buffers now, advised for huge pages before the first
// write; or, as before, without that advice.
struct Band {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
};

// Band buffers of random pixels, made once per line length and plate (up to
// eight plates) and kind, and shared by the benchmarks.
const std::uint8_t* randomBand(std::int32_t lineLength, int plate, bool hugePages = true) {
    static std::map<std::tuple<std::int32_t, int, bool>, Band> bands;
    Band& band = bands[{lineLength, plate, hugePages}];
    if (!band.bytes) {
        band.size = static_cast<std::size_t>(kBandLines) * static_cast<std::size_t>(lineLength);
        band.bytes.reset(new std::uint8_t[band.size]);
        if (hugePages) {
            platform::adviseHugePages(band.bytes.get(), band.size);
        }
        std::mt19937_64 random(static_cast<std::uint64_t>(lineLength) * 16 + static_cast<std::uint64_t>(plate));
        fillRandom(random, band.bytes.get(), band.size);
    }
    return band.bytes.get();
}

// A pass in the steady part of a job: the band starts past line 0, every
// nozzle samples its own band line, the plates use the mode-3 profile.
PlateConversion passConversion(const PassShape& shape, const std::uint8_t* band, std::uint8_t* output) {
    PlateConversion plate{};
    plate.passDepth = passDepth(shape.resolution);
    const auto depth = static_cast<std::int32_t>(plate.passDepth);
    plate.scans = 3 * depth;
    plate.oddPass = isOddPass(shape.resolution, 1, shape.interleave);
    plate.passStep = static_cast<std::int16_t>(kNozzleCount / depth);
    plate.nozzlePitch = 1;
    plate.interleave = shape.interleave;
    // Nozzle n on band line n.
    plate.lineOffset = -depth * plate.passStep;
    plate.lineLength = shape.lineLength;
    plate.totalLines = 1 << 20;
    plate.columnCount = shape.lineLength;
    plate.profile = *findHeadProfile(shape.resolution, 3)->profile;
    plate.band = band;
    plate.bandBytes = static_cast<std::size_t>(kBandLines) * static_cast<std::size_t>(shape.lineLength);
    plate.output = output;
    plate.outputBytes = shape.plateOutputBytes();
    return plate;
}

struct Pass {
    Pass(const PassShape& shape, bool hugePages) : shape(shape), output(shape.plateOutputBytes() * shape.plates) {
        for (int i = 0; i < shape.plates; ++i) {
            plates.push_back(passConversion(shape, randomBand(shape.lineLength, i, hugePages),
                                            output.data() + shape.plateOutputBytes() * static_cast<std::size_t>(i)));
            spans.push_back(nullptr);
        }
    }
    // Bytes a pass must move at least: the sampled band lines and the records.
    std::int64_t bytesMoved() const {
        return shape.plates * (std::int64_t{kBandLines} * shape.lineLength +
                               shape.convertedColumns() * static_cast<std::int64_t>(kRecordBytes));
    }

    PassShape shape;
    std::vector<std::uint8_t> output;
    std::vector<PlateConversion> plates;
    std::vector<const InkSpan*> spans;
};

void runKernel(benchmark::State& state, const PassShape& shape, PlateKernel kernel) {
    Pass pass(shape, false);
    for (auto _ : state) {
        for (const PlateConversion& plate : pass.plates) {
            benchmark::DoNotOptimize(kernel(plate));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * pass.bytesMoved());
}

// The fast kernel as the converter ran it before it wrote whole stretches:
// the output region cleared, then every plate's records written over it
// through the caches, on the band buffers as they were (no huge pages).
void runKernelAsItWas(benchmark::State& state, const PassShape& shape) {
    Pass pass(shape, false);
    KernelScratch scratch;
    for (auto _ : state) {
        std::memset(pass.output.data(), 0, pass.output.size());
        for (const PlateConversion& plate : pass.plates) {
            benchmark::DoNotOptimize(convertPlateFast(plate, nullptr, true, scratch));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * pass.bytesMoved());
}

// The pass as the worker converts it now, on `threads` threads.
void runPassConverter(benchmark::State& state, const PassShape& shape, int threads) {
    Pass pass(shape, true);
    PassConverter converter(shape.plates, threads);
    std::vector<std::uint64_t> leftOut(pass.plates.size());
    for (auto _ : state) {
        converter.convert(pass.plates, pass.spans, pass.output.data(), pass.output.size(), leftOut);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = converter.threads();
    state.SetBytesProcessed(state.iterations() * pass.bytesMoved());
}

// The floor's work for the sampled lines [first, last) of one plate: each
// read once into `line`, a buffer of the thread's own that stays in its
// cache; and the records of the columns [columnFirst, columnLast) written once.
void floorPiece(const PassShape& shape, const PlateConversion& plate, std::uint8_t* line, std::int32_t first,
                std::int32_t last, std::int64_t columnFirst, std::int64_t columnLast) {
    const auto length = static_cast<std::size_t>(shape.lineLength);
    for (std::int32_t n = first; n < last; ++n) {
        std::memcpy(line, plate.band + static_cast<std::size_t>(n) * length, length);
        benchmark::DoNotOptimize(line);
        benchmark::ClobberMemory();
    }
    if (shape.interleave == 2) {
        std::memset(plate.output + static_cast<std::size_t>(columnFirst) * kRecordBytes, 0,
                    static_cast<std::size_t>(columnLast - columnFirst) * kRecordBytes);
    } else {
        const int parity = plate.oddPass ? 1 : 0;
        for (std::int64_t j = columnFirst; j < columnLast; ++j) {
            std::memset(plate.output + static_cast<std::size_t>(parity + 2 * j) * kRecordBytes, 0, kRecordBytes);
        }
    }
    benchmark::ClobberMemory();
}

// Every sampled line read once and every record written once, where the
// kernel writes it: on one thread, or each plate cut into as many pieces
// as there are threads, on a pool of `threads`.
void runFloor(benchmark::State& state, const PassShape& shape, int threads) {
    Pass pass(shape, true);
    const std::int64_t columns = shape.convertedColumns();
    ConversionPool pool(threads);
    const int cuts = pool.threads();
    std::vector<std::vector<std::uint8_t>> lines(static_cast<std::size_t>(cuts),
                                                 std::vector<std::uint8_t>(static_cast<std::size_t>(shape.lineLength)));
    struct Work {
        const Pass* pass;
        std::vector<std::vector<std::uint8_t>>* lines;
        int cuts;
        std::int64_t columns;
    } work{&pass, &lines, cuts, columns};
    const auto piece = [](void* context, int index, int worker) {
        const Work& w = *static_cast<const Work*>(context);
        const int plate = index / w.cuts;
        const int cut = index % w.cuts;
        floorPiece(w.pass->shape, w.pass->plates[static_cast<std::size_t>(plate)],
                   (*w.lines)[static_cast<std::size_t>(worker)].data(), kBandLines * cut / w.cuts,
                   kBandLines * (cut + 1) / w.cuts, w.columns * cut / w.cuts, w.columns * (cut + 1) / w.cuts);
    };
    for (auto _ : state) {
        pool.run(shape.plates * cuts, piece, &work);
    }
    state.counters["threads"] = pool.threads();
    state.SetBytesProcessed(state.iterations() * pass.bytesMoved());
}

std::vector<PassShape> passShapes() {
    std::vector<PassShape> shapes;
    // Line lengths and plate counts at one resolution...
    for (std::int32_t lineLength : {4000, 10000, 20000}) {
        for (int plates : {1, 4, 8}) {
            shapes.push_back({lineLength, plates, kResolution600, 2});
        }
    }
    // ...and every resolution code and interleave at one size.
    for (std::uint32_t resolution : {kResolution600, kResolution900, kResolution1200, kResolution1500}) {
        for (std::int16_t interleave : {1, 2}) {
            if (!(resolution == kResolution600 && interleave == 2)) {
                shapes.push_back({10000, 4, resolution, interleave});
            }
        }
    }
    return shapes;
}

// ---------------------------------------------------------------- pages

// Pixel of a page at scan line y, column x, plate `plate`.
using Page = std::uint8_t (*)(int plate, std::int64_t y, std::int64_t x, std::int32_t lineLength);

// A test chart: rows of tint patches with white gaps and margins; each
// plate has its tint in some of the patches and none in the others.
std::uint8_t chartPixel(int plate, std::int64_t y, std::int64_t x, std::int32_t lineLength) {
    constexpr std::int64_t kMargin = 300;
    if (x < kMargin || x >= lineLength - kMargin) {
        return 0;
    }
    const std::int64_t row = y / 240;
    const std::int64_t column = (x - kMargin) / 500;
    if (y % 240 >= 180 || (x - kMargin) % 500 >= 400) {
        return 0;
    }
    const std::int64_t tint = (row * 7 + column * 3 + plate * 5) % 9;
    return static_cast<std::uint8_t>(tint < 4 ? 0 : tint * 28);
}

// A page of text: black text lines (every 120 scan lines, 30 high) over the
// text column, and one small colour logo on the second plate.
std::uint8_t sparsePixel(int plate, std::int64_t y, std::int64_t x, std::int32_t lineLength) {
    const auto hash = [](std::uint64_t v) {
        v ^= v >> 33;
        v *= 0xff51afd7ed558ccdULL;
        v ^= v >> 33;
        return v;
    };
    if (plate == 0) {
        if (y % 120 >= 30 || x < 800 || x >= lineLength - 800) {
            return 0;
        }
        const std::uint64_t glyph = hash(static_cast<std::uint64_t>((y / 3) * 100003 + x / 5));
        return (glyph & 3) == 0 ? 230 : 0;
    }
    if (plate == 1 && y >= 3200 && y < 3500 && x >= 900 && x < 1400) {
        return 200;
    }
    return 0;
}

std::uint8_t densePixel(int plate, std::int64_t y, std::int64_t x, std::int32_t) {
    std::uint64_t v = static_cast<std::uint64_t>(y) * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(x) * 0xC2B2AE3D27D4EB4FULL ^
                      static_cast<std::uint64_t>(plate);
    v ^= v >> 29;
    v *= 0xBF58476D1CE4E5B9ULL;
    v ^= v >> 32;
    return static_cast<std::uint8_t>(v);
}

struct PageKind {
    const char* name;
    Page pixel;
};

constexpr PageKind kPages[] = {{"chart", &chartPixel}, {"sparse", &sparsePixel}, {"dense", &densePixel}};
constexpr std::int64_t kPageBandStart = 3000;  // the page line that band line 0 holds

// The bands of one pass over a page, with their ink spans, 10000 bytes a
// line, four plates.
struct PagePass {
    explicit PagePass(const PageKind& page) : shape{10000, 4, kResolution600, 2} {
        output.resize(shape.plateOutputBytes() * static_cast<std::size_t>(shape.plates));
        for (int i = 0; i < shape.plates; ++i) {
            auto& band = bands.emplace_back(static_cast<std::size_t>(kBandLines) * 10000);
            for (std::int64_t line = 0; line < kBandLines; ++line) {
                for (std::int64_t x = 0; x < 10000; ++x) {
                    band[static_cast<std::size_t>(line * 10000 + x)] = page.pixel(i, kPageBandStart + line, x, 10000);
                }
            }
            auto& lineSpans = spans.emplace_back();
            for (std::int64_t line = 0; line < kBandLines; ++line) {
                lineSpans.push_back(findInkSpan(band.data() + line * 10000, 10000));
            }
            plates.push_back(passConversion(shape, band.data(),
                                            output.data() + shape.plateOutputBytes() * static_cast<std::size_t>(i)));
        }
    }

    PassShape shape;
    std::vector<std::vector<std::uint8_t>> bands;
    std::vector<std::vector<InkSpan>> spans;
    std::vector<std::uint8_t> output;
    std::vector<PlateConversion> plates;
};

// A pass as the converter makes it: the output cleared, then every plate.
void runPage(benchmark::State& state, const PageKind& page, bool useSpans) {
    static std::map<std::string, std::unique_ptr<PagePass>> passes;
    auto& pass = passes[page.name];
    if (!pass) {
        pass = std::make_unique<PagePass>(page);
    }
    std::size_t blankLines = 0;
    for (const auto& lineSpans : pass->spans) {
        for (const InkSpan& span : lineSpans) {
            blankLines += span.blank() ? 1 : 0;
        }
    }
    KernelScratch scratch;
    for (auto _ : state) {
        std::memset(pass->output.data(), 0, pass->output.size());
        for (std::size_t i = 0; i < pass->plates.size(); ++i) {
            const InkSpan* spans = useSpans ? pass->spans[i].data() : nullptr;
            benchmark::DoNotOptimize(convertPlateFast(pass->plates[i], spans, useSpans, scratch));
        }
        benchmark::ClobberMemory();
    }
    state.counters["blank_lines_%"] =
        100.0 * static_cast<double>(blankLines) / static_cast<double>(pass->plates.size() * kBandLines);
}

void registerBenchmarks() {
    for (const PassShape& shape : passShapes()) {
        const bool withReference = shape.lineLength == 10000 || shape.resolution == kResolution600;
        if (withReference) {
            benchmark::RegisterBenchmark(("Pass/reference/" + shape.name()).c_str(),
                                         [shape](benchmark::State& state) {
                                             runKernel(state, shape, &convertPlateReference);
                                         })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        benchmark::RegisterBenchmark(("Pass/as-it-was/" + shape.name()).c_str(),
                                     [shape](benchmark::State& state) { runKernelAsItWas(state, shape); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Pass/one-thread/" + shape.name()).c_str(),
                                     [shape](benchmark::State& state) { runPassConverter(state, shape, 1); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Pass/pool/" + shape.name()).c_str(),
                                     [shape](benchmark::State& state) {
                                         runPassConverter(state, shape, poolThreads());
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Pass/floor/" + shape.name()).c_str(),
                                     [shape](benchmark::State& state) { runFloor(state, shape, 1); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Pass/floor-pool/" + shape.name()).c_str(),
                                     [shape](benchmark::State& state) { runFloor(state, shape, poolThreads()); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (const PageKind& page : kPages) {
        for (const bool useSpans : {false, true}) {
            benchmark::RegisterBenchmark(
                (std::string("Page/") + (useSpans ? "spans/" : "plain/") + page.name).c_str(),
                [&page, useSpans](benchmark::State& state) { runPage(state, page, useSpans); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
}

std::vector<Table> tables(const Results&) {
    const std::string threads = std::to_string(poolThreads());
    Table pass{"One pass on " + machineName() + "; pool and pool floor: " + threads +
                   " threads (times in ms per pass; ratios of the times)",
               {},
               {}};
    for (const PassShape& shape : passShapes()) {
        pass.rows.push_back(shape.name());
    }
    pass.columns = {
        timeColumn("reference", "Pass/reference/"),
        timeColumn("as it was", "Pass/as-it-was/"),
        timeColumn("1 thread", "Pass/one-thread/"),
        timeColumn("pool", "Pass/pool/"),
        timeColumn("floor", "Pass/floor/"),
        timeColumn("pool floor", "Pass/floor-pool/"),
        ratioColumn("reference/1 thread", "Pass/reference/", "Pass/one-thread/", 1),
        ratioColumn("1 thread/as it was", "Pass/one-thread/", "Pass/as-it-was/"),
        ratioColumn("pool/floor", "Pass/pool/", "Pass/floor/"),
        ratioColumn("pool/pool floor", "Pass/pool/", "Pass/floor-pool/"),
    };
    Table pages{"Blank lines: a pass of 4 plates, 10000 bytes a line, output cleared first (ms)", {}, {}};
    for (const PageKind& page : kPages) {
        pages.rows.emplace_back(page.name);
    }
    pages.columns = {
        timeColumn("without spans", "Page/plain/"),
        timeColumn("with spans", "Page/spans/"),
        ratioColumn("gain", "Page/plain/", "Page/spans/"),
    };
    return {pass, pages};
}

}  // namespace
}  // namespace ovra::bench

int main(int argc, char** argv) {
    ovra::bench::registerBenchmarks();
    return ovra::bench::runAndSummarise(argc, argv, ovra::bench::tables);
}
