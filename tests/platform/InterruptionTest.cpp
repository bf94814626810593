// Interruptions end every wait for input or for another process, however
// the interruption and the wait fall in time, and the input streams read
// files and pipes whole. Each wait runs in a child process of its own,
// which catches interruptions as the tools do.

#include "platform/Interruption.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "platform/ChildProcess.h"
#include "platform/InputStream.h"
#include "platform/Memory.h"
#include "platform/Paths.h"
#include "platform/Pipe.h"
#include "platform/Process.h"
#include "tests/support/ChildBody.h"
#include "tests/support/TestEnvironment.h"

namespace ovra::platform {
namespace {

// Exit statuses of the waiting children.
constexpr int kEndedByTheInterruption = 0;
constexpr int kWaitEndedOtherwise = 3;
constexpr int kCannotWait = 4;

// arguments: what to wait for ("fifo PATH", "input", "process PID"), then
// "before" (the child interrupts itself before the wait) or the name of a
// signal to raise just before it.
OVRA_CHILD_BODY(waitForSomething) {
    catchInterruptions();
    const std::string& what = arguments.at(0);
    const std::string& when = arguments.back();
    std::optional<InputStream> stream;
    ProcessHandle process;
    if (what == "fifo") {
        // Opened before the interruption, without a writer ever coming.
        auto opened = InputStream::open(arguments.at(1));
        if (!opened) {
            return kCannotWait;
        }
        stream.emplace(std::move(*opened));
    } else if (what == "input") {
        stream.emplace(InputStream::standardInput());
    } else {
        process = ProcessHandle::open(std::stoi(arguments.at(1)));
        if (process.isNull()) {
            return kCannotWait;
        }
    }
    if (when == "before") {
        interruptProcess(static_cast<std::int32_t>(currentProcessId()), interruptionNumbers().front());
    } else {
        test::Signal::raise(when);
    }
    if (stream) {
        char byte = 0;
        const auto got = stream->read(&byte, 1);
        return !got && got.error() == std::errc::interrupted ? kEndedByTheInterruption : kWaitEndedOtherwise;
    }
    const WaitEnd end = waitUnlessInterrupted(process.nativeHandle(), std::chrono::milliseconds::max());
    return end == WaitEnd::eInterrupted ? kEndedByTheInterruption : kWaitEndedOtherwise;
}

// Reads its standard input, or the file arguments[1] when given, to the end
// through an input stream and writes it to the file arguments[0].
OVRA_CHILD_BODY(copyStream) {
    std::optional<InputStream> in;
    if (arguments.size() > 1) {
        auto opened = InputStream::open(arguments.at(1));
        if (!opened) {
            return kCannotWait;
        }
        in.emplace(std::move(*opened));
    } else {
        in.emplace(InputStream::standardInput());
    }
    std::string all;
    char chunk[1000];
    for (;;) {
        const auto got = in->read(chunk, sizeof chunk);
        if (!got) {
            return kWaitEndedOtherwise;
        }
        if (*got == 0) {
            break;
        }
        all.append(chunk, *got);
    }
    test::writeFile(pathFromUtf8(arguments.at(0)), all);
    return 0;
}

bool canInterrupt() { return interruptProcess(static_cast<std::int32_t>(currentProcessId()), 0); }

TEST(Interruption, EndsEveryWaitWhetherItCameBeforeTheWaitOrDuringIt) {
    if (!canInterrupt()) GTEST_SKIP() << "no interruption can be sent to another process here";
    test::TempDir dir;
    const std::string fifo = utf8Of(dir.path() / "nobody-writes");
    ASSERT_FALSE(makeFifo(fifo));
    auto pipe = Pipe::create();
    ASSERT_TRUE(pipe) << pipe.reason();
    const std::string parent = std::to_string(currentProcessId());
    const struct {
        const char* name;
        std::vector<std::string> wait;
    } waits[] = {
        {"a FIFO that no writer opens", {"fifo", fifo}},
        {"standard input that gets no byte", {"input"}},
        {"a process that does not end", {"process", parent}},
    };
    for (const auto& w : waits) {
        for (const bool before : {true, false}) {
            SCOPED_TRACE(std::string(w.name) + (before ? ", interrupted before the wait" : ", during the wait"));
            test::Signal waiting;
            std::vector<std::string> arguments = w.wait;
            arguments.push_back(before ? "before" : waiting.name());
            ChildProcess::Options options;
            options.standardInput = pipe->readEnd();
            ChildProcess child = test::startChild("waitForSomething", arguments, options);
            if (!before) {
                ASSERT_TRUE(waiting.wait());
                // The child may not be in its wait yet: then the interruption
                // is pending when it begins, which must end it all the same.
                ASSERT_TRUE(interruptProcess(child.id(), interruptionNumbers().at(1)));
            }
            EXPECT_EQ(child.wait(test::kWaitLimit), kEndedByTheInterruption);
        }
    }
}

TEST(Interruption, AReadyHandleWinsAndATimeOutEndsTheWait) {
    // Without any interruption: a process that has ended is ready at once,
    // a running one times out.
    ChildProcess ended = test::startChild("copyStream", {"unused", "no such file"});
    ASSERT_TRUE(ended.wait(test::kWaitLimit));
    test::Signal running;
    ChildProcess child = test::startChild("waitForSomething", {"process", std::to_string(currentProcessId()),
                                                               running.name()});
    ASSERT_TRUE(running.wait());
    const ProcessHandle handle = ProcessHandle::open(child.id());
    ASSERT_FALSE(handle.isNull());
    EXPECT_EQ(waitUnlessInterrupted(handle.nativeHandle(), std::chrono::milliseconds(20)), WaitEnd::eTimedOut);
    child.kill();
    EXPECT_EQ(waitUnlessInterrupted(handle.nativeHandle(), test::kWaitLimit), WaitEnd::eReady);
    EXPECT_EQ(waitUnlessInterrupted(UniqueHandle::invalid(), std::chrono::milliseconds(1)), WaitEnd::eTimedOut);
}

// A reader sizes its buffer by what a file's header claims; a file that
// holds far less must cost the pages its bytes fill, not the buffer.
TEST(InputStream, AReadAskingForMoreThanTheFileHoldsTakesOnlyThePagesItsBytesFill) {
    test::TempDir dir;
    const std::string bytes(5000, 'x');
    test::writeFile(dir.path() / "short.bin", bytes);
    auto stream = InputStream::open(utf8Of(dir.path() / "short.bin"));
    ASSERT_TRUE(stream) << stream.reason();
    constexpr std::size_t kAsked = std::size_t{256} << 20;
    const std::unique_ptr<char[]> buffer(new char[kAsked]);
    const auto before = residentMemory();
    ASSERT_TRUE(before) << "the system gives no resident set";
    const auto got = stream->read(buffer.get(), kAsked);
    const auto after = residentMemory();
    ASSERT_TRUE(after);
    ASSERT_EQ(got.error(), std::error_code());
    EXPECT_EQ(std::string(buffer.get(), *got), bytes);
    const auto end = stream->read(buffer.get(), kAsked);
    ASSERT_TRUE(end) << end.reason();
    EXPECT_EQ(*end, 0U);
    EXPECT_LT(*after, *before + (std::uint64_t{32} << 20)) << "the read took " << (*after - *before) << " bytes";
}

TEST(InputStream, ReadsFilesPipesAndFifosWholeAsTheBytesCome) {
    test::TempDir dir;
    std::string bytes;
    for (int i = 0; i < 300000; ++i) bytes += static_cast<char>((i * 7) % 256);
    const std::string file = utf8Of(dir.path() / "bytes.bin");
    test::writeFile(dir.path() / "bytes.bin", bytes);
    const std::string copy = utf8Of(dir.path() / "copy.bin");

    // A file, with the size and the seeks of one.
    auto stream = InputStream::open(file);
    ASSERT_TRUE(stream) << stream.reason();
    EXPECT_EQ(stream->size(), bytes.size());
    EXPECT_EQ(stream->seek(-10, InputStream::Origin::eEnd), bytes.size() - 10);
    char tail[16] = {};
    EXPECT_EQ(stream->read(tail, sizeof tail).error(), std::error_code());
    EXPECT_EQ(std::string(tail, 10), bytes.substr(bytes.size() - 10));
    EXPECT_EQ(stream->seek(0, InputStream::Origin::eStart), 0U);
    EXPECT_FALSE(InputStream::open(utf8Of(dir.path() / "missing")));

    // Standard input from a pipe that is written in pieces: no size, no
    // seek, every byte in order.
    auto pipe = Pipe::create();
    ASSERT_TRUE(pipe) << pipe.reason();
    ChildProcess::Options options;
    options.standardInput = pipe->readEnd();
    ChildProcess child = test::startChild("copyStream", {copy}, options);
    pipe->closeReadEnd();
    for (std::size_t at = 0; at < bytes.size(); at += 70001) {
        ASSERT_TRUE(pipe->write(std::string_view(bytes).substr(at, 70001)));
    }
    pipe->closeWriteEnd();
    ASSERT_EQ(child.wait(test::kWaitLimit), 0);
    EXPECT_EQ(test::readFile(dir.path() / "copy.bin"), bytes);

    // A FIFO opened before its writer comes.
    const std::string fifo = utf8Of(dir.path() / "fifo");
    const std::error_code made = makeFifo(fifo);
    if (made == std::errc::operation_not_supported) GTEST_SKIP() << "no FIFOs here";
    ASSERT_FALSE(made) << made.message();
    ChildProcess reader = test::startChild("copyStream", {copy, fifo});
    {
        // Opening for writing waits for the reader, which has then opened
        // the FIFO without waiting for this writer.
        std::FILE* out = nullptr;
        std::thread writer([&] {
            out = std::fopen(fifo.c_str(), "wb");
            if (out != nullptr) {
                std::fwrite(bytes.data(), 1, bytes.size(), out);
                std::fclose(out);
            }
        });
        writer.join();
        ASSERT_NE(out, nullptr);
    }
    ASSERT_EQ(reader.wait(test::kWaitLimit), 0);
    EXPECT_EQ(test::readFile(dir.path() / "copy.bin"), bytes);
}

}  // namespace
}  // namespace ovra::platform
