// Storing, converting and carrying over allocate nothing: every operator new
// of this test binary is counted.

#include <gtest/gtest.h>

#include <vector>

#include "converter/BandConverter.h"
#include "tests/converter/ConverterFixture.h"
#include "tests/support/ReplacedAllocator.h"

namespace ovra::test {
namespace {

using ConverterAllocation = ConverterTest;

TEST_F(ConverterAllocation, NoOperationAfterSetUpAllocates) {
    // Two plates, a short page, part of the output region beyond the
    // mapping: the paths for full buffers and left-out records run too.
    JobHeader h = validHeader(2, 64, 40 - 1056);
    h.m_TotalLines = 1500;
    h.m_PlateMask = 0b01;  // plate 1 has no profile
    BandConverter& converter = start(h, mappingSizeFor(h) - 1000);
    ASSERT_TRUE(converter.isReady());
    const std::vector<std::uint8_t> line(64, 200);
    for (std::int32_t plate = 0; plate < 2; ++plate) {
        writeLine(plate, line);
    }

    const long before = allocationsMade();
    ASSERT_GT(before, 0);  // set-up itself allocated, so the counter is live
    int stores = 0;
    for (int pass = 0; pass < 12; ++pass) {
        converter.carryOut();
        while (converter.store() == 0) {
            ++stores;
        }
        converter.store();  // one more than the band needs
        converter.convertAllPlate();
    }
    const long after = allocationsMade();
    EXPECT_EQ(after, before);
    EXPECT_GT(stores, 1328);
}

}  // namespace
}  // namespace ovra::test
