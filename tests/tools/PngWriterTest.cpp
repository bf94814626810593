// The driver's PNG writer, read back by libpng: strips compressed apart and
// joined must form one valid stream, whatever the picture's shape.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <stdexcept>
#include <string>

#include "tests/support/TestEnvironment.h"
#include "tests/tools/PngFile.h"
#include "tools/joblib/PngWriter.h"

namespace ovra::job {
namespace {

// A picture with flat areas, edges and noise, so that deflate meets runs
// and literals alike.
std::uint8_t sampleAt(int x, int y, int c, unsigned seed) {
    if ((x / 37 + y / 23) % 3 == 0) {
        return static_cast<std::uint8_t>(40 * c + 7);
    }
    std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093U ^ static_cast<std::uint32_t>(y) * 19349663U ^
                      static_cast<std::uint32_t>(c) * 83492791U ^ seed;
    h ^= h >> 13;
    h *= 0x5bd1e995U;
    return static_cast<std::uint8_t>(h >> 24);
}

PngPicture roundTrip(const test::TempDir& dir, const PngFormat& format, WorkPool& pool, unsigned seed) {
    const int channels = pngChannels(format.colour);
    MemorySink sink;
    writePng(sink, format,
             [&](int y, std::uint8_t* row) {
                 for (int x = 0; x < format.width; ++x) {
                     for (int c = 0; c < channels; ++c) {
                         std::uint8_t v = sampleAt(x, y, c, seed);
                         if (format.colour == PngColour::Palette) {
                             v = static_cast<std::uint8_t>(v % format.palette.size());
                         }
                         row[x * channels + c] = v;
                     }
                 }
             },
             pool);
    const auto path = dir.path() / "picture.png";
    test::writeFile(path, std::string(sink.bytes().begin(), sink.bytes().end()));
    return readPngFile(path);
}

// Every sample of the picture roundTrip() wrote with `seed`, as libpng reads it.
void expectSamples(const PngPicture& read, const PngFormat& format, unsigned seed) {
    ASSERT_TRUE(read.readable);
    ASSERT_EQ(read.width, format.width);
    ASSERT_EQ(read.height, format.height);
    const int channels = pngChannels(format.colour);
    ASSERT_EQ(read.channels, channels);
    if (format.colour == PngColour::Palette) {
        EXPECT_EQ(read.palette, format.palette);
    }
    for (int y = 0; y < read.height; ++y) {
        for (int x = 0; x < read.width; ++x) {
            for (int ch = 0; ch < channels; ++ch) {
                std::uint8_t want = sampleAt(x, y, ch, seed);
                if (format.colour == PngColour::Palette) want = static_cast<std::uint8_t>(want % format.palette.size());
                ASSERT_EQ(read.sample(x, y, ch), want) << x << ", " << y << ", channel " << ch;
            }
        }
    }
}

TEST(PngWriter, LibpngReadsBackEverySampleOfEveryShape) {
    test::TempDir dir;
    WorkPool pool(4);
    std::vector<std::uint32_t> palette;
    for (std::uint32_t i = 0; i < 50; ++i) palette.push_back(i * 0x050301U);
    const struct {
        const char* name;
        PngFormat format;
    } cases[] = {
        {"one grey pixel", {1, 1, PngColour::Gray, {}}},
        {"grey, many strips", {3001, 203, PngColour::Gray, {}}},
        {"colour, odd width", {777, 333, PngColour::Rgb, {}}},
        {"palette", {1000, 611, PngColour::Palette, palette}},
        {"rows wider than a strip", {300001, 3, PngColour::Gray, {}}},
        {"one tall column", {1, 70000, PngColour::Rgb, {}}},
    };
    unsigned seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PngPicture read = roundTrip(dir, c.format, pool, ++seed);
        ASSERT_NO_FATAL_FAILURE(expectSamples(read, c.format, seed));
    }
}

TEST(PngWriter, APictureIsWrittenWhileEveryHelperIsBusy) {
    // The pool's one helper is held until the picture is written: the writer
    // compresses the strips that no helper has begun itself, instead of
    // waiting for them (the bound only ends a writer that would wait).
    WorkPool pool(1);
    std::promise<void> written;
    const std::shared_future<void> isWritten = written.get_future().share();
    std::future<bool> held = pool.submit(
        [isWritten] { return isWritten.wait_for(std::chrono::seconds(60)) == std::future_status::ready; });
    test::TempDir dir;
    const PngFormat format{1000, 2000, PngColour::Gray, {}};  // eight strips
    const PngPicture read = roundTrip(dir, format, pool, 7);
    written.set_value();
    EXPECT_TRUE(held.get()) << "the writer waited for the busy helper";
    ASSERT_NO_FATAL_FAILURE(expectSamples(read, format, 7));
}

TEST(PngWriter, AStopAskedForBetweenStripsEndsTheWriting) {
    WorkPool pool(2);
    MemorySink sink;
    int polls = 0;
    const PngFormat format{2000, 2000, PngColour::Gray, {}};
    EXPECT_THROW(writePng(
                     sink, format, [](int, std::uint8_t* row) { std::fill(row, row + 2000, 0); }, pool,
                     [&] {
                         if (++polls == 3) throw std::runtime_error("stop");
                     }),
                 std::runtime_error);
    EXPECT_EQ(polls, 3);
}

}  // namespace
}  // namespace ovra::job
