/*
 * Builds each record from single samples: sampleNozzle traces a nozzle back to one pixel of the
 * band, and convertPlateReference packs four drop values to a byte and sums the bytes as it goes.
 * Samples that may not be read come back as 0, so the packing loop needs no band checks. Nothing
 * carries over from one record to the next.
 */
#include "converter/ReferenceKernel.h"

#include "converter/Geometry.h"
#include "converter/HeadLineRecord.h"

namespace ovra {

int sampleNozzle(const PlateConversion& plate, std::int32_t bandStart, std::int32_t column, std::int32_t nozzle) {
    const int row = nozzle % kNozzleRows;
    const int position = nozzle / kNozzleRows;
    const std::int32_t x = pixelColumn(column, row);
    const std::int32_t y = nozzleScanLine(plate.passStep, plate.scans, plate.nozzlePitch, nozzle, plate.lineOffset);

    if (!nozzleMayFire(plate.profile, row, position, pixelWindow(x))) {
        return 0;
    }
    if (!pixelOnPage(x, y, plate.lineLength, plate.totalLines)) {
        return 0;
    }
    // Widened before the subtraction, so a line far above the band start gives a negative number
    // instead of overflowing.
    const std::int64_t line = static_cast<std::int64_t>(y) - bandStart;
    if (!bandHoldsLine(line, plate.bandBytes, plate.lineLength)) {
        return 0;
    }
    return dropValue(plate.band[line * plate.lineLength + x]);
}

std::uint64_t convertPlateReference(const PlateConversion& plate) {
    const std::int32_t start = bandStart(plate.scans, plate.passDepth, plate.passStep);
    const std::int64_t limit = columnLimit(plate.columnCount);
    const int parity = plate.oddPass ? 1 : 0;

    for (std::int64_t x = 0; x < limit; x += 2) {
        const auto column = static_cast<std::int32_t>(x + parity);
        const std::int64_t offset = recordOffset(column, plate.interleave, plate.outputBytes);
        // The count returned includes the current column: with limit 7 and x = 4, x = 4 and 6 are
        // left, and (7 - 4 + 1) / 2 = 2.
        if (offset < 0) {
            // Record numbers only grow (or, with a negative interleave, only
            // shrink) with the column, so no later record fits either.
            return static_cast<std::uint64_t>((limit - x + 1) / 2);
        }
        std::uint8_t* record = plate.output + offset;

        std::uint32_t firstSum = 0;
        std::uint32_t secondSum = 0;
        std::uint32_t word = 0;
        for (int i = 0; i < kPackedBytes; ++i) {
            const std::int32_t n = 4 * i;
            const std::uint8_t packed = packDrops(sampleNozzle(plate, start, column, n),
                                                  sampleNozzle(plate, start, column, n + 1),
                                                  sampleNozzle(plate, start, column, n + 2),
                                                  sampleNozzle(plate, start, column, n + 3));
            record[packedByteOffset(i)] = packed;
            // The sums take 16-bit words, high byte first, in the order of i and not of
            // packedByteOffset: 0x12 followed by 0x34 adds 0x1234.
            if (i % 2 == 0) {
                word = packed * 256u;
            } else {
                word += packed;
                if (inFirstHalf(i)) {
                    firstSum += word;
                } else {
                    secondSum += word;
                }
            }
        }
        storeRecordSums(record, firstSum, secondSum);
    }
    return 0;
}

}  // namespace ovra
