// The converter inside a real worker process, driven through the status word
// as a parent drives it: pass after pass of carry-over, stores until the band
// is complete, and conversion, up to and past the end of the page. The
// records are checked against the reference kernel run here on bands built
// straight from the page, and against single pixels worked out by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "converter/HeadLineRecord.h"
#include "converter/HeadProfiles.h"
#include "converter/ReferenceKernel.h"
#include "parent/ParentJob.h"
#include "tests/converter/KernelSupport.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WorkerJob.h"

namespace ovra {
namespace {

using test::kReplyTimeout;

constexpr std::int32_t kLineLength = 600;
constexpr std::int32_t kTotalLines = 1500;
constexpr std::int32_t kPlates = 2;
constexpr std::int32_t kColumnCount = 300 - 1056;  // 300 columns a pass
constexpr std::uint32_t kStride = (300 / 2 + 1) * 336;
constexpr std::uint32_t kRegionBytes = kStride * kPlates;

// 600000 (pass depth 4), interleave 2, pitch 1, step 300; the line offset
// puts nozzle 0 at the band's first line from pass 4 on.
JobHeader jobHeader() {
    JobHeader h = test::validHeader(kPlates, kLineLength, kColumnCount);
    h.m_TotalLines = kTotalLines;
    return h;
}

// Plate 0 in mode 3, plate 1 in mode 0.
const PlateProfile& plateProfile(std::int32_t plate) {
    return *findHeadProfile(600000, plate == 0 ? 3 : 0)->profile;
}

class ConverterInWorker : public test::WorkerTest {
protected:
    void SetUp() override {
        install("<Calder/>");
        test::writeFile(m_Home.path() / "install" / "Setting" / "BlkList.xml",
                        R"(<BlkList><Plate color="0" mode="3"/><Plate color="1" mode="0"/></BlkList>)");
    }

    // The records a pass must give for one plate: the reference kernel on
    // the band that the page gives for this pass.
    std::vector<std::uint8_t> expectedRecords(std::int32_t plate, std::int32_t pass) const {
        const std::int64_t start = std::max<std::int64_t>(0, (pass - 4) * 300);
        std::vector<std::uint8_t> band(std::size_t{1328} * kLineLength, 0);
        for (std::int64_t j = 0; j < 1328 && start + j < kTotalLines; ++j) {
            std::memcpy(band.data() + j * kLineLength, m_Page[plate].data() + (start + j) * kLineLength,
                        kLineLength);
        }
        std::vector<std::uint8_t> records(kStride, 0);
        const PlateConversion c = test::conversionFor(jobHeader(), pass, pass % 2, band, records, plateProfile(plate));
        convertPlateReference(c);
        return records;
    }

    std::vector<std::vector<std::uint8_t>> m_Page;
};

TEST_F(ConverterInWorker, PassAfterPassUpToAndPastThePageEnd) {
    // A random page whose pixels all stay below 192 (drop values 0 to 2),
    // with three pixels of 255 worked out by hand on top.
    m_Page.assign(kPlates, std::vector<std::uint8_t>(std::size_t{kTotalLines} * kLineLength));
    std::uint32_t state = 99;
    for (auto& plate : m_Page) {
        for (std::uint8_t& pixel : plate) {
            state = state * 1664525u + 1013904223u;
            pixel = static_cast<std::uint8_t>((state >> 24) % 192);
        }
    }
    // Pass 4 is even and its band starts at line 0: nozzle n looks at line
    // n. Nozzle 51 (row 3, offset -40, position 6) at pixel 40 is column 80,
    // record 40; pixel 40 lies in window 0, which mode 3 opens for position
    // 6 of row 3 (0 to 132). At pixel 42 (column 82, record 41) it lies in
    // window 1, which starts at position 33: that nozzle stays below 3.
    m_Page[0][51 * kLineLength + 40] = 255;
    m_Page[0][51 * kLineLength + 42] = 255;
    // Pass 7 is odd and its band starts at line 900: nozzle n looks at line
    // 900 + n. Nozzle 503 (row 7, offset 0, position 62; mode 0 opens 7 to
    // 165) at pixel 201 is column 201, record 100.
    m_Page[1][1403 * kLineLength + 201] = 255;

    auto area = prepare(jobHeader(), kDataRegionOffset + kPlates * kLineLength + 2 * kRegionBytes);
    auto worker = startWorker(platform::currentProcessId());
    ASSERT_EQ(area->waitForChange(0, kReplyTimeout), eReady);

    std::int64_t nextLine = 0;
    std::vector<std::uint8_t> previous;
    for (std::int32_t pass = 0; pass < 11; ++pass) {
        SCOPED_TRACE(testing::Message() << "pass " << pass);
        ASSERT_EQ(area->request(eCarryOverLine, kReplyTimeout), eCarryOverLineDone);
        int stores = 0;
        for (;;) {
            for (std::int32_t plate = 0; plate < kPlates; ++plate) {
                std::vector<std::uint8_t> line(kLineLength, 0);
                if (nextLine < kTotalLines) {
                    std::memcpy(line.data(), m_Page[plate].data() + nextLine * kLineLength, kLineLength);
                }
                area->writeLine(plate, line);
            }
            ++nextLine;
            ++stores;
            const auto reply = area->request(eStoreScrLine, kReplyTimeout);
            ASSERT_TRUE(reply == eWaitScrLine || reply == eFullSetScrLine);
            if (reply == eFullSetScrLine) {
                break;
            }
        }
        // The first band wants 128 lines, every later one 300 more while
        // the previous band lay inside the page.
        if (pass == 0) {
            EXPECT_EQ(stores, 128);
        } else if ((pass - 5) * 300 + 1328 <= kTotalLines) {
            EXPECT_EQ(stores, 300);
        }

        if (pass == 6) {
            // The parent moves the output region; the conversion uses the
            // offset that stands in the header when it starts.
            area->lock().take();
            area->header().m_OutputOffset += kRegionBytes;
            area->lock().giveBack();
        }
        ASSERT_EQ(area->request(eConvertAllPlate, kReplyTimeout), eConvertAllPlateDone);
        const std::vector<std::uint8_t> out = area->readOutput(kRegionBytes);
        if (pass == 6) {
            area->lock().take();
            const std::uint8_t* old = reinterpret_cast<const std::uint8_t*>(area->base()) + kDataRegionOffset +
                                      kPlates * kLineLength;
            EXPECT_TRUE(std::equal(previous.begin(), previous.end(), old)) << "the old region keeps pass 5";
            area->lock().giveBack();
        }
        previous = out;
        for (std::int32_t plate = 0; plate < kPlates; ++plate) {
            const std::vector<std::uint8_t> expected = expectedRecords(plate, pass);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + plate * kStride))
                << "plate " << plate;
            const bool blank = std::all_of(expected.begin(), expected.end(), [](std::uint8_t b) { return b == 0; });
            // From pass 9 on the band starts at or past the last line.
            EXPECT_EQ(blank, pass >= 9) << "plate " << plate;
        }
        // Nozzles that give 3 in a record: only the hand-worked ones can.
        const auto threes = [&](std::int32_t plate, std::size_t record) {
            std::vector<int> nozzles;
            const std::uint8_t* bytes = out.data() + plate * kStride + record * kRecordBytes;
            for (int n = 0; n < 1328; ++n) {
                if (test::recordDrop(bytes, n) == 3) {
                    nozzles.push_back(n);
                }
            }
            return nozzles;
        };
        if (pass == 4) {
            EXPECT_EQ(threes(0, 40), std::vector<int>{51});
            EXPECT_EQ(out[40 * kRecordBytes + 24] & 3, 3);  // nozzle 51: byte 24, low bits
            EXPECT_TRUE(threes(0, 41).empty());
        }
        if (pass == 7) {
            EXPECT_EQ(threes(1, 100), std::vector<int>{503});
            EXPECT_EQ(out[kStride + 100 * kRecordBytes + 249] & 3, 3);  // nozzle 503: byte 249, low bits
        }
    }
    area->writeStatus(eEnd);
    EXPECT_EQ(worker.wait(kReplyTimeout), 0);
}

}  // namespace
}  // namespace ovra
