// The converter's other two operations, the request round trip, and the
// worker at rest:
//
// - store of one line set, against memcpy of the same bytes;
// - carryOut of a full band, against moving the same lines one at a time
//   through a one-line scratch buffer, and against one memmove per plate;
// - one store request through a real worker process, driven by the parent
//   library and by a parent that takes the lock for every look, each
//   against a bare responder driven by the same parent (a second process
//   that polls under the same lock and answers at once), and against a
//   ping-pong without any lock that copies the same lines (the physical
//   limit of a round trip on the machine);
// - the processor time of a worker that waits for its parent, and how long
//   the first request after an idle second takes.

#include <benchmark/benchmark.h>
#include <hwy/cache_control.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "converter/BandConverter.h"
#include "converter/LineCopy.h"
#include "parent/ParentJob.h"
#include "platform/ChildProcess.h"
#include "platform/Environment.h"
#include "platform/FileMapping.h"
#include "platform/Memory.h"
#include "platform/NamedLock.h"
#include "platform/Process.h"
#include "platform/Thread.h"
#include "sharedarea/JobHeader.h"
#include "sharedarea/JobAreaView.h"
#include "sharedarea/Status.h"

namespace ovra::bench {
namespace {

using namespace std::chrono_literals;

constexpr std::int32_t kHeadLines = 1328;
constexpr std::int16_t kPassStep = 332;  // a quarter of the head: pass depth 4 at 600000

// A folder of its own for the job's kernel objects, and a registry without
// an install directory, for this process and the workers it starts.
class Environment {
public:
    Environment() {
        auto folder = platform::makeTemporaryFolder("ovraconv-bench-");
        if (!folder) {
            throw std::runtime_error("cannot make a temporary folder: " + folder.reason());
        }
        m_Dir = *folder;
        std::filesystem::create_directories(m_Dir / "registry");
        platform::setEnvironmentVariable("OVRACONV_OBJECT_DIR", m_Dir.string());
        platform::setEnvironmentVariable("OVRACONV_REGISTRY_ROOT", (m_Dir / "registry").string());
    }
    ~Environment() {
        std::error_code ignored;
        std::filesystem::remove_all(m_Dir, ignored);
    }

private:
    std::filesystem::path m_Dir;
};

Environment& environment() {
    static Environment env;
    return env;
}

// A 600000 job of `plates` plates and `lineLength`-byte lines whose band
// slides a quarter of the head per pass; the conversion covers only a few
// columns, since it is not what these benchmarks measure.
JobHeader jobHeader(std::int32_t plates, std::int32_t lineLength) {
    JobHeader h{};
    h.m_LineLength = lineLength;
    h.m_TotalLines = 1 << 20;
    h.m_Resolution = 600000;
    h.m_ColumnCount = 64 - 1056;
    h.m_Interleave = 2;
    h.m_NozzlePitch = 1;
    h.m_LineOffset = -4 * kPassStep;
    h.m_PassStep = kPassStep;
    h.m_PlateCount = plates;
    h.m_BandBufferSize = std::int64_t{kHeadLines} * lineLength;
    h.m_PlateStride = 33 * 336;
    h.m_PlateMask = (1u << plates) - 1;
    h.m_OutputOffset = static_cast<std::uint32_t>(plates * lineLength);
    h.m_OutputSize = std::uint64_t{h.m_PlateStride} * static_cast<std::uint64_t>(plates);
    return h;
}

std::size_t mappingSize(const JobHeader& h) { return kDataRegionOffset + h.m_OutputOffset + h.m_OutputSize; }

// Data-region lines with ink over part of the line, as a page has.
void writeLines(parent::JobArea& area, const JobHeader& h) {
    std::vector<std::uint8_t> line(static_cast<std::size_t>(h.m_LineLength), 0);
    for (std::size_t x = line.size() / 10; x < line.size() * 9 / 10; ++x) {
        line[x] = static_cast<std::uint8_t>(x * 7);
    }
    for (int plate = 0; plate < h.m_PlateCount; ++plate) {
        area.writeLine(plate, line);
    }
}

// A converter in this process on a job area of its own, past its first
// passes, so that every carry-over moves the band's shared lines.
struct InProcessJob {
    InProcessJob(std::int32_t plates, std::int32_t lineLength)
        : header(jobHeader(plates, lineLength)), area(uid(), mappingSize(header)) {
        area.writeHeader(header);
        writeLines(area, header);
        converter = std::make_unique<BandConverter>(view);
        if (!converter->isReady()) {
            throw std::runtime_error("the converter did not set up");
        }
        for (int pass = 0; pass < 6; ++pass) {
            converter->carryOut();
            while (converter->store() == 0) {
            }
            converter->convertAllPlate();
        }
        converter->carryOut();
    }

    static std::string uid() {
        environment();
        return parent::uniqueUid("bench");
    }

    JobHeader header;
    parent::JobArea area;
    JobAreaView view{area.base(), area.size(), area.lock()};
    std::unique_ptr<BandConverter> converter;
};

void runStore(benchmark::State& state, std::int32_t plates, std::int32_t lineLength) {
    InProcessJob job(plates, lineLength);
    // The lines a carried-over band still needs.
    const std::int64_t room = job.converter->neededLines() - job.converter->storedLines();
    std::int64_t stored = 0;
    for (auto _ : state) {
        if (stored == room) {
            state.PauseTiming();
            job.converter->carryOut();
            stored = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(job.converter->store());
        ++stored;
    }
    state.SetBytesProcessed(state.iterations() * plates * lineLength);
}

// The bytes of one store, copied from the data region into band lines.
void runStoreCopy(benchmark::State& state, std::int32_t plates, std::int32_t lineLength) {
    InProcessJob job(plates, lineLength);
    const auto length = static_cast<std::size_t>(lineLength);
    std::vector<std::vector<std::uint8_t>> bands(static_cast<std::size_t>(plates),
                                                 std::vector<std::uint8_t>(length * kHeadLines));
    const auto* data = reinterpret_cast<const std::uint8_t*>(job.area.base()) + kDataRegionOffset;
    std::size_t line = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < bands.size(); ++i) {
            std::memcpy(bands[i].data() + line * length, data + i * length, length);
        }
        benchmark::ClobberMemory();
        line = (line + 1) % kHeadLines;
    }
    state.SetBytesProcessed(state.iterations() * plates * lineLength);
}

void runCarryOut(benchmark::State& state, std::int32_t plates, std::int32_t lineLength) {
    InProcessJob job(plates, lineLength);
    // The counters stand still between carry-overs, so each one moves the
    // same lines again.
    for (auto _ : state) {
        job.converter->carryOut();
        benchmark::ClobberMemory();
    }
    const std::int64_t kept = job.converter->storedLines();
    state.counters["kept_lines"] = static_cast<double>(kept);
    state.SetBytesProcessed(state.iterations() * plates * kept * lineLength);
}

// The same lines moved one at a time through a one-line scratch buffer:
// clear it, copy the line in, clear the target line, copy the line out.
void runCarryOutLineByLine(benchmark::State& state, std::int32_t plates, std::int32_t lineLength) {
    const auto length = static_cast<std::size_t>(lineLength);
    std::vector<std::vector<std::uint8_t>> bands(static_cast<std::size_t>(plates),
                                                 std::vector<std::uint8_t>(length * kHeadLines, 1));
    std::vector<std::uint8_t> scratch(length);
    const std::size_t kept = kHeadLines - kPassStep;
    for (auto _ : state) {
        for (auto& band : bands) {
            for (std::size_t j = 0; j < kept; ++j) {
                std::uint8_t* target = band.data() + j * length;
                std::memset(scratch.data(), 0, length);
                std::memcpy(scratch.data(), target + kPassStep * length, length);
                std::memset(target, 0, length);
                std::memcpy(target, scratch.data(), length);
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * plates * static_cast<std::int64_t>(kept * length));
}

void runCarryOutMemmove(benchmark::State& state, std::int32_t plates, std::int32_t lineLength) {
    const auto length = static_cast<std::size_t>(lineLength);
    std::vector<std::vector<std::uint8_t>> bands(static_cast<std::size_t>(plates),
                                                 std::vector<std::uint8_t>(length * kHeadLines, 1));
    const std::size_t kept = kHeadLines - kPassStep;
    for (auto _ : state) {
        for (auto& band : bands) {
            std::memmove(band.data(), band.data() + kPassStep * length, kept * length);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * plates * static_cast<std::int64_t>(kept * length));
}

// ------------------------------------------------------------ round trips

constexpr auto kReplyTimeout = 10s;

// Who drives the dialogue: the parent library, which looks at the status
// word without the lock between its looks under it, or a parent written as
// the print-job application is, which takes the lock for every look.
enum class Parent { eLibrary, eLockPolling };

const char* parentName(Parent parent) { return parent == Parent::eLibrary ? "library" : "lock-polling"; }

// The lock-polling parent: it takes the lock as a plain wait of the system
// does (WaitForSingleObject, flock), without trying first, writes its
// request, then takes the lock, reads the word and lets go, yielding the
// processor between looks, until the word holds something else. It never
// looks without the lock. It counts the takes that had to wait for the other
// side to let go (a take that waits is put to sleep and woken again: some
// microseconds more than a free take, and far more on a virtual machine).
class LockPollingParent {
public:
    std::optional<std::int32_t> request(parent::JobArea& area, std::int32_t code, std::chrono::milliseconds timeout) {
        ++m_Requests;
        {
            Take held(*this, area.lock());
            std::memcpy(area.base(), &code, sizeof code);
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (unsigned look = 1;; ++look) {
            std::int32_t now = 0;
            {
                Take held(*this, area.lock());
                std::memcpy(&now, area.base(), sizeof now);
            }
            if (now != code) {
                return now;
            }
            // The clock is read once in a while only: the time-out only
            // guards against a lost worker.
            if (look % 1024 == 0 && std::chrono::steady_clock::now() >= deadline) {
                return std::nullopt;
            }
            platform::yieldProcessor();
        }
    }

    // Takes that waited, per request since the last reset.
    double waitsPerRequest() const {
        return m_Requests == 0 ? 0.0 : static_cast<double>(m_Waits) / static_cast<double>(m_Requests);
    }
    void reset() { m_Requests = m_Waits = 0; }

private:
    // A free take costs one system call; one that lasts this long was put
    // to sleep.
    static constexpr std::chrono::microseconds kWaited{5};

    class Take {
    public:
        Take(LockPollingParent& parent, platform::NamedLock& lock) : m_Lock(lock) {
            const auto start = std::chrono::steady_clock::now();
            m_Lock.takeWithoutTrying();
            if (std::chrono::steady_clock::now() - start >= kWaited) {
                ++parent.m_Waits;
            }
        }
        ~Take() { m_Lock.giveBack(); }
        Take(const Take&) = delete;
        Take& operator=(const Take&) = delete;

    private:
        platform::NamedLock& m_Lock;
    };

    std::uint64_t m_Requests = 0;
    std::uint64_t m_Waits = 0;
};

LockPollingParent g_LockPollingParent;

std::int32_t requestOrFail(parent::JobArea& area, std::int32_t code, Parent parent = Parent::eLibrary) {
    const auto reply = parent == Parent::eLibrary ? area.request(code, kReplyTimeout)
                                                  : g_LockPollingParent.request(area, code, kReplyTimeout);
    if (!reply) {
        throw std::runtime_error("no reply from the other side");
    }
    return *reply;
}

// The lock-polling parent's waits per request, as a counter of its runs.
void noteParentWaits(benchmark::State& state, Parent parent) {
    if (parent == Parent::eLockPolling) {
        state.counters["waits/request"] = g_LockPollingParent.waitsPerRequest();
    }
}

// The worker the benchmarks drive: the build's own, or the one that
// OVRACONV_BENCH_WORKER names (another version, for figures before and
// after a change from the same parents).
std::string workerPath() {
    const auto other = platform::environmentVariable("OVRACONV_BENCH_WORKER");
    return other && !other->empty() ? *other : std::string(OVRACONV_WORKER_PATH);
}

// A real worker set up for the job `h` and answering eReady, its parent this
// process; nothing (and the benchmark marked failed) when it does not answer.
struct ReadyWorker {
    std::unique_ptr<parent::JobArea> area;
    platform::ChildProcess worker;
};

std::optional<ReadyWorker> startReadyWorker(benchmark::State& state, const JobHeader& h, bool withLines) {
    environment();
    auto area = std::make_unique<parent::JobArea>(parent::uniqueUid("bench"), mappingSize(h));
    area->writeHeader(h);
    if (withLines) {
        writeLines(*area, h);
    }
    auto worker = parent::startWorker(workerPath(), platform::currentProcessId(), area->uid());
    if (area->waitForChange(0, kReplyTimeout) != eReady) {
        state.SkipWithError("the worker did not answer eReady");
        return std::nullopt;
    }
    return ReadyWorker{std::move(area), std::move(worker)};
}

// One store request through the worker: the parent writes eStoreScrLine and
// polls until the worker has stored the lines and answered.
void runWorkerStore(benchmark::State& state, Parent parent, std::int32_t plates, std::int32_t lineLength) {
    auto job = startReadyWorker(state, jobHeader(plates, lineLength), true);
    if (!job) {
        return;
    }
    parent::JobArea& area = *job->area;
    platform::ChildProcess& worker = job->worker;
    // Past the first passes: the band then takes kPassStep new lines.
    for (int pass = 0; pass < 6; ++pass) {
        requestOrFail(area, eCarryOverLine, parent);
        while (requestOrFail(area, eStoreScrLine, parent) != eFullSetScrLine) {
        }
        requestOrFail(area, eConvertAllPlate, parent);
    }
    requestOrFail(area, eCarryOverLine, parent);
    g_LockPollingParent.reset();
    int stored = 0;
    for (auto _ : state) {
        if (stored == kPassStep) {
            state.PauseTiming();
            requestOrFail(area, eCarryOverLine, parent);
            stored = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(requestOrFail(area, eStoreScrLine, parent));
        ++stored;
    }
    noteParentWaits(state, parent);
    area.writeStatus(eEnd);
    worker.wait(kReplyTimeout);
}

// The bare responder: a child that only answers. It polls the status word
// under its own hold of the job's lock, yielding between polls (as the
// worker once did, before it looked at the word without the lock), and
// answers a store request at once. The child is this program, started
// again with kAnswerStores and the job's uid.
constexpr const char* kAnswerStores = "--answer-stores";

int answerStores(const std::string& uid) {
    auto lock = platform::NamedLock::createOrOpen("OvraConv_" + uid);
    auto mapping = platform::FileMapping::open("OvraConvMem_" + uid);
    if (!lock || !mapping) {
        return 1;
    }
    auto view = platform::MappedView::map(*mapping);
    if (!view) {
        return 1;
    }
    auto* status = reinterpret_cast<volatile std::int32_t*>(view->data());
    for (;;) {
        platform::yieldProcessor();
        lock->take();
        const std::int32_t value = *status;
        lock->giveBack();
        if (value == eStoreScrLine) {
            lock->take();
            *status = eWaitScrLine;
            lock->giveBack();
        } else if (value == eEnd) {
            return 0;
        }
    }
}

// The same dialogue as fast as two processes can hold it: no lock, each
// side spinning on the status word, and the child copying every store's
// lines into band buffers as the worker does (the same copy, the same ink
// spans, the same buffers). The child is this program, started again with
// kAnswerLockFree, the job's uid, the plate count and the line length.
constexpr const char* kAnswerLockFree = "--answer-lock-free";

int answerLockFree(const std::string& uid, std::int32_t plates, std::int32_t lineLength) {
    auto mapping = platform::FileMapping::open("OvraConvMem_" + uid);
    if (!mapping) {
        return 1;
    }
    auto view = platform::MappedView::map(*mapping);
    if (!view) {
        return 1;
    }
    const auto length = static_cast<std::size_t>(lineLength);
    const std::size_t bandBytes = length * kHeadLines;
    std::vector<std::unique_ptr<std::uint8_t[]>> bands;
    for (std::int32_t i = 0; i < plates; ++i) {
        bands.emplace_back(new std::uint8_t[bandBytes]);
        platform::adviseHugePages(bands.back().get(), bandBytes);
        std::memset(bands.back().get(), 0, bandBytes);
    }
    std::vector<InkSpan> spans(static_cast<std::size_t>(plates) * kHeadLines);
    // The store's own rule: bands of more than 16 MiB together are written
    // round the caches.
    const bool streaming = static_cast<std::uint64_t>(plates) * bandBytes > (std::uint64_t{16} << 20);
    std::atomic_ref<std::int32_t> status(*reinterpret_cast<std::int32_t*>(view->data()));
    const auto* data = reinterpret_cast<const std::uint8_t*>(view->data()) + kDataRegionOffset;
    std::size_t line = 0;
    status.store(eReady, std::memory_order_release);  // the buffers are made
    for (;;) {
        const std::int32_t value = status.load(std::memory_order_acquire);
        if (value == eStoreScrLine) {
            for (std::size_t i = 0; i < bands.size(); ++i) {
                spans[i * kHeadLines + line] =
                    copyLineFindingInk(bands[i].get() + line * length, data + i * length, length, streaming);
            }
            line = (line + 1) % kHeadLines;
            status.store(eWaitScrLine, std::memory_order_release);
        } else if (value == eEnd) {
            return 0;
        } else {
            hwy::Pause();
        }
    }
}

void runLockFree(benchmark::State& state, std::int32_t plates, std::int32_t lineLength) {
    environment();
    const JobHeader h = jobHeader(plates, lineLength);
    parent::JobArea area(parent::uniqueUid("bench"), mappingSize(h));
    area.writeHeader(h);
    writeLines(area, h);
    auto child = parent::startProcess(platform::currentExecutablePath(),
                                      {kAnswerLockFree, area.uid(), std::to_string(plates), std::to_string(lineLength)});
    std::atomic_ref<std::int32_t> status(*reinterpret_cast<std::int32_t*>(area.base()));
    if (area.waitForChange(0, kReplyTimeout) != eReady) {
        state.SkipWithError("the ping-pong child did not start");
        return;
    }
    for (auto _ : state) {
        status.store(eStoreScrLine, std::memory_order_release);
        while (status.load(std::memory_order_acquire) == eStoreScrLine) {
            hwy::Pause();
        }
    }
    status.store(eEnd, std::memory_order_release);
    child.wait(kReplyTimeout);
}

// A worker set up and then left waiting for requests: the share of one
// processor it uses over two seconds, once it has had a second to settle.
void runIdleWorker(benchmark::State& state) {
    auto job = startReadyWorker(state, jobHeader(4, 10000), false);
    if (!job) {
        return;
    }
    parent::JobArea& area = *job->area;
    platform::ChildProcess& worker = job->worker;
    double share = 0;
    for (auto _ : state) {
        platform::sleepMilliseconds(1000);
        const auto before = worker.processorTime();
        const auto started = std::chrono::steady_clock::now();
        platform::sleepMilliseconds(2000);
        const auto after = worker.processorTime();
        const auto elapsed = std::chrono::steady_clock::now() - started;
        // Wine tells no process the times of another: none at all in two
        // seconds of a worker that wakes a thousand times a second is that.
        if (!before || !after || *after == *before) {
            state.SkipWithError("the system does not tell the worker's processor time");
            return;
        }
        share = std::chrono::duration<double>(*after - *before).count() / std::chrono::duration<double>(elapsed).count();
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    state.counters["processor_%"] = 100 * share;
    area.writeStatus(eEnd);
    worker.wait(kReplyTimeout);
}

// The round trip of a request that comes after the worker has waited a
// second without one (time per request; the seconds of waiting are not
// counted).
void runFirstRequestAfterIdle(benchmark::State& state) {
    auto job = startReadyWorker(state, jobHeader(4, 10000), false);
    if (!job) {
        return;
    }
    parent::JobArea& area = *job->area;
    platform::ChildProcess& worker = job->worker;
    for (auto _ : state) {
        platform::sleepMilliseconds(1000);
        const auto started = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(requestOrFail(area, eCarryOverLine));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    area.writeStatus(eEnd);
    worker.wait(kReplyTimeout);
}

void runBareResponder(benchmark::State& state, Parent parent) {
    environment();
    parent::JobArea area(parent::uniqueUid("bench"), 4096);
    auto child = parent::startProcess(platform::currentExecutablePath(), {kAnswerStores, area.uid()});
    g_LockPollingParent.reset();
    for (auto _ : state) {
        benchmark::DoNotOptimize(requestOrFail(area, eStoreScrLine, parent));
    }
    noteParentWaits(state, parent);
    area.writeStatus(eEnd);
    child.wait(kReplyTimeout);
}

struct Size {
    std::int32_t plates;
    std::int32_t lineLength;
    std::string name() const { return "plates:" + std::to_string(plates) + "/line:" + std::to_string(lineLength); }
};

const std::vector<Size>& sizes() {
    static const std::vector<Size> all = {{1, 4000}, {4, 10000}, {8, 20000}};
    return all;
}

void registerBenchmarks() {
    for (const Size& size : sizes()) {
        const std::int32_t plates = size.plates;
        const std::int32_t line = size.lineLength;
        benchmark::RegisterBenchmark(("Store/converter/" + size.name()).c_str(),
                                     [=](benchmark::State& s) { runStore(s, plates, line); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("Store/memcpy/" + size.name()).c_str(),
                                     [=](benchmark::State& s) { runStoreCopy(s, plates, line); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("CarryOut/converter/" + size.name()).c_str(),
                                     [=](benchmark::State& s) { runCarryOut(s, plates, line); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("CarryOut/line-by-line/" + size.name()).c_str(),
                                     [=](benchmark::State& s) { runCarryOutLineByLine(s, plates, line); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("CarryOut/memmove/" + size.name()).c_str(),
                                     [=](benchmark::State& s) { runCarryOutMemmove(s, plates, line); })
            ->Unit(benchmark::kMillisecond);
        for (const Parent parent : {Parent::eLibrary, Parent::eLockPolling}) {
            const std::string name = "RoundTrip/worker/" + std::string(parentName(parent)) + "/" + size.name();
            benchmark::RegisterBenchmark(name.c_str(),
                                         [=](benchmark::State& s) { runWorkerStore(s, parent, plates, line); })
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
        }
        benchmark::RegisterBenchmark(("RoundTrip/lock-free/" + size.name()).c_str(),
                                     [=](benchmark::State& s) { runLockFree(s, plates, line); })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    }
    for (const Parent parent : {Parent::eLibrary, Parent::eLockPolling}) {
        benchmark::RegisterBenchmark(("RoundTrip/bare-responder/" + std::string(parentName(parent))).c_str(),
                                     [=](benchmark::State& s) { runBareResponder(s, parent); })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("Idle/worker", runIdleWorker)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("Idle/first-request", runFirstRequestAfterIdle)
        ->Iterations(5)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
}

std::vector<Table> tables(const Results&) {
    std::vector<std::string> rows;
    for (const Size& size : sizes()) {
        rows.push_back(size.name());
    }
    Table store{"Store of one line set (us)", rows,
                {timeColumn("converter", "Store/converter/", 1e6), timeColumn("memcpy", "Store/memcpy/", 1e6),
                 ratioColumn("converter/memcpy", "Store/converter/", "Store/memcpy/")}};
    Table carry{"carryOut of a full band, 996 of 1328 lines kept (ms)", rows,
                {timeColumn("converter", "CarryOut/converter/"), timeColumn("line by line", "CarryOut/line-by-line/"),
                 timeColumn("memmove", "CarryOut/memmove/"),
                 ratioColumn("line by line/converter", "CarryOut/line-by-line/", "CarryOut/converter/"),
                 ratioColumn("converter/memmove", "CarryOut/converter/", "CarryOut/memmove/")}};
    // Each parent's round trip through the worker, against the bare
    // responder driven by the same parent, and against the lock-free
    // ping-pong with the same copy.
    std::vector<Column> tripColumns;
    for (const Parent parent : {Parent::eLibrary, Parent::eLockPolling}) {
        const std::string name = parentName(parent);
        tripColumns.push_back(timeColumn("worker, " + name, "RoundTrip/worker/" + name + "/", 1e6));
        tripColumns.push_back(
            {"bare responder, " + name,
             [name](const Results& r, const std::string&) -> std::optional<double> {
                 const double* t = r.find("RoundTrip/bare-responder/" + name);
                 return t ? std::optional<double>(*t * 1e6) : std::nullopt;
             },
             3});
    }
    tripColumns.push_back(timeColumn("lock-free", "RoundTrip/lock-free/", 1e6));
    // How often the lock-polling parent found the lock taken and slept.
    tripColumns.push_back({"lock-polling waits/request, worker",
                           [](const Results& r, const std::string& row) -> std::optional<double> {
                               const double* waits = r.find("RoundTrip/worker/lock-polling/" + row + ":waits/request");
                               return waits ? std::optional<double>(*waits) : std::nullopt;
                           },
                           2});
    tripColumns.push_back(counterColumn("lock-polling waits/request, bare", "RoundTrip/bare-responder/lock-polling",
                                        "waits/request", 2));
    for (const Parent parent : {Parent::eLibrary, Parent::eLockPolling}) {
        const std::string name = parentName(parent);
        tripColumns.push_back({"worker/bare, " + name,
                               [name](const Results& r, const std::string& row) -> std::optional<double> {
                                   const double* worker = r.find("RoundTrip/worker/" + name + "/" + row);
                                   const double* bare = r.find("RoundTrip/bare-responder/" + name);
                                   if (worker == nullptr || bare == nullptr) {
                                       return std::nullopt;
                                   }
                                   return *worker / *bare;
                               },
                               2});
    }
    tripColumns.push_back(
        ratioColumn("worker/lock-free, library", "RoundTrip/worker/library/", "RoundTrip/lock-free/"));
    Table trip{"Store round trip on " + machineName() +
                   ": through the worker and through a bare responder, each driven by the parent library and by a "
                   "parent that polls under the lock; a lock-free ping-pong with the same copy (us)",
               rows, tripColumns};
    // One row: the benchmarks' names are the cells' own.
    Table idle{"A worker waiting for its parent", {"plates:4/line:10000"},
               {counterColumn("processor use (% of one)", "Idle/worker", "processor_%"),
                {"first request after an idle second (us)",
                 [](const Results& r, const std::string&) -> std::optional<double> {
                     const double* t = r.find("Idle/first-request");
                     return t ? std::optional<double>(*t * 1e6) : std::nullopt;
                 },
                 1}}};
    return {store, carry, trip, idle};
}

}  // namespace
}  // namespace ovra::bench

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == ovra::bench::kAnswerStores) {
        return ovra::bench::answerStores(argv[2]);
    }
    if (argc == 5 && std::string(argv[1]) == ovra::bench::kAnswerLockFree) {
        return ovra::bench::answerLockFree(argv[2], std::stoi(argv[3]), std::stoi(argv[4]));
    }
    ovra::bench::registerBenchmarks();
    return ovra::bench::runAndSummarise(argc, argv, ovra::bench::tables);
}
