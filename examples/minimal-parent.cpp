// minimal-parent: one whole print job of a small generated page through the
// OvraConv worker, on the parent library's C++ interface, in the steps of
// docs/parent-guide.md.
//
//   minimal-parent [HEADS [PAGES]]
//
// It finds the worker as an installed parent does (OVRACONV_WORKER, or
// OvraConvExe on the PATH), gives the job a private object folder, and exits
// 0 only when every reply was the expected one. HEADS: the output region of
// every pass goes into this file, pass after pass. PAGES: the page goes into
// PAGES0.pgm and PAGES1.pgm, one image per plate.

#include <ovraconv/Job.h>
#include <ovraconv/JobFolder.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 120;  // pixels per scan line
constexpr int kHeight = 90;  // scan lines
constexpr int kPlates = 2;

// Plate 0: a ramp from no ink to full ink; plate 1: a chequer of the four drop levels.
std::uint8_t ink(int plate, int x, int y) {
    if (plate == 0) {
        return static_cast<std::uint8_t>(x * 255 / (kWidth - 1));
    }
    return static_cast<std::uint8_t>((x / 8 + y / 8) % 4 * 85);
}

// Step 1: the header, from the page and the job driver's preset at 600000.
ovraconv::JobHeader makeHeader() {
    ovraconv::JobHeader h{};
    h.m_LineLength = kWidth;
    h.m_TotalLines = kHeight;
    h.m_Resolution = 600000;  // pass depth 4
    h.m_Interleave = 2;       // a pass converts every other column; record = column / 2
    h.m_NozzlePitch = 1;      // the head is 1328 scan lines high
    h.m_PassStep = 529;
    h.m_LineOffset = -4 * 529;  // -(pass depth x pass step): nozzle 0 at the band start
    // Far enough past the right edge for every nozzle row to pass every pixel.
    h.m_ColumnCount = kWidth + ovraconv::kWidestRowOffset - ovraconv::kColumnSpan;
    h.m_PlateCount = kPlates;
    h.m_PlateMask = (1u << kPlates) - 1;  // plate numbers 0 and 1
    h.m_BandBufferSize = std::int64_t{h.m_NozzlePitch} * ovraconv::kNozzles * kWidth;
    const int records = (h.m_ColumnCount + ovraconv::kColumnSpan + 1) / 2;
    h.m_PlateStride = static_cast<std::uint32_t>(records * ovraconv::kRecordBytes);
    h.m_OutputOffset = (kPlates * kWidth + 15) / 16 * 16;  // after the data region
    h.m_OutputSize = std::uint64_t{h.m_PlateStride} * kPlates;
    return h;
}

void writePages(const std::string& prefix) {
    for (int plate = 0; plate < kPlates; ++plate) {
        std::ofstream out(prefix + std::to_string(plate) + ".pgm", std::ios::binary);
        out << "P5\n" << kWidth << " " << kHeight << "\n255\n";
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                out.put(static_cast<char>(ink(plate, x, y)));
            }
        }
    }
}

// The drops of one pass: the non-zero 2-bit values of every record's 332 drop bytes.
long countDrops(const std::vector<std::uint8_t>& output) {
    long drops = 0;
    for (std::size_t at = 0; at + ovraconv::kRecordBytes <= output.size(); at += ovraconv::kRecordBytes) {
        for (std::size_t i = 0; i < ovraconv::kNozzles / 4; ++i) {
            const unsigned byte = output[at + i];
            for (int shift = 0; shift < 8; shift += 2) {
                drops += (byte >> shift & 3) != 0;
            }
        }
    }
    return drops;
}

int run(const char* headsPath, const char* pagesPrefix) {
    const ovraconv::JobFolder folder;  // a job of its own: private object folder
    if (pagesPrefix != nullptr) {
        writePages(pagesPrefix);
    }
    const ovraconv::JobHeader header = makeHeader();
    ovraconv::JobOptions options;
    options.folder = &folder;
    ovraconv::Job job(header, options);  // steps 2 and 3: the job area, sized, and the header in it
    job.startWorker();          // steps 4 and 5: the worker started, eReady
    std::ofstream heads;
    if (headsPath != nullptr) {
        heads.open(headsPath, std::ios::binary | std::ios::trunc);
    }
    std::vector<std::uint8_t> lineSet(kPlates * kWidth);
    long stored = 0;
    long drops = 0;
    for (int pass = 0; pass < job.passCount(); ++pass) {
        const ovraconv::Band band = job.carryOver();  // step 6: eCarryOverLine
        // Step 7: eStoreScrLine until eFullSetScrLine, on a pass whose band wants lines.
        for (std::int64_t y = band.firstLine; band.linesToStore > 0; ++y) {
            for (int plate = 0; plate < kPlates; ++plate) {
                for (int x = 0; x < kWidth; ++x) {  // lines past the page are blank
                    lineSet[plate * kWidth + x] = y < kHeight ? ink(plate, x, static_cast<int>(y)) : 0;
                }
            }
            ++stored;
            if (job.storeLineSet(lineSet)) {
                break;
            }
        }
        job.convert();                                           // step 8: eConvertAllPlate
        const std::vector<std::uint8_t> records = job.output();  // step 9: the records
        drops += countDrops(records);
        heads.write(reinterpret_cast<const char*>(records.data()), static_cast<std::streamsize>(records.size()));
    }
    job.end(ovraconv::EndBy::eRequest);  // step 10: eEnd, exit status 0
    if (headsPath != nullptr && !heads.flush()) {
        std::cerr << "minimal-parent: cannot write " << headsPath << "\n";
        return 1;
    }
    std::cout << "minimal-parent: job " << job.uid() << ": " << job.passCount() << " passes, " << stored
              << " line sets stored, " << drops << " drops\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc > 1 ? argv[1] : nullptr, argc > 2 ? argv[2] : nullptr);
    } catch (const ovraconv::Error& e) {
        std::cerr << "minimal-parent: " << e.what() << "\n";
        return 1;
    }
}
