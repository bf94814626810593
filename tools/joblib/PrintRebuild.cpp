#include "tools/joblib/PrintRebuild.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "tools/joblib/HeadRecord.h"
#include "tools/joblib/JobLayout.h"

namespace ovra::job {

namespace {

std::string hex4(std::uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v);
    return text;
}

std::uint32_t hsv(double hue, double saturation, double value) {
    const double c = value * saturation;
    const double h = hue / 60.0;
    const double x = c * (1.0 - std::fabs(std::fmod(h, 2.0) - 1.0));
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(h) % 6) {
        case 0: r = c; g = x; break;
        case 1: r = x; g = c; break;
        case 2: g = c; b = x; break;
        case 3: g = x; b = c; break;
        case 4: r = x; b = c; break;
        default: r = c; b = x; break;
    }
    const double m = value - c;
    auto byte = [&](double v) { return static_cast<std::uint32_t>(std::lround((v + m) * 255.0)); };
    return (byte(r) << 16) | (byte(g) << 8) | byte(b);
}

}  // namespace

int dropValue(std::uint8_t level) { return level >= 192 ? 3 : level >= 128 ? 2 : level >= 64 ? 1 : 0; }

std::uint8_t dropLevel(int drop) { return static_cast<std::uint8_t>(drop * 85); }

std::uint32_t PrintRebuild::passColour(int pass) {
    // Golden-ratio steps round the hue circle, kept clear of the reds and
    // magentas that mark gaps and wrong drops.
    const double turn = std::fmod(pass * 0.6180339887498949, 1.0);
    return hsv(40.0 + 260.0 * turn, 0.75, 0.85);
}

PrintRebuild::PrintRebuild(const JobHeader& header, std::vector<const GrayImage*> plates)
    : m_Header(header), m_Plates(std::move(plates)), m_Records(recordsPerPlate(header)) {
    const std::size_t pixels = static_cast<std::size_t>(header.m_LineLength) * static_cast<std::size_t>(header.m_TotalLines);
    for (const GrayImage* plate : m_Plates) {
        if (plate->width != header.m_LineLength || plate->height != header.m_TotalLines) {
            throw std::invalid_argument("a plate image does not have the job's page size");
        }
        PlateState state;
        state.drop.assign(pixels, 0);
        state.count.assign(pixels, 0);
        state.firstPass.assign(pixels, 0);
        m_State.push_back(std::move(state));
    }
}

PassStats PrintRebuild::addPass(int pass, std::span<const std::uint8_t> output) {
    PassStats stats;
    const std::size_t plateBytes = static_cast<std::size_t>(m_Records) * kRecordBytes;
    Drops drops{};
    for (std::size_t plate = 0; plate < m_State.size(); ++plate) {
        const std::size_t base = plate * m_Header.m_PlateStride;
        if (base + plateBytes > output.size()) {
            throw RecordError("the output region is too short for the records of plate " + std::to_string(plate));
        }
        PlateState& state = m_State[plate];
        for (int r = 0; r < m_Records; ++r) {
            const RecordBytes record(output.data() + base + static_cast<std::size_t>(r) * kRecordBytes, kRecordBytes);
            auto where = [&] {
                return "pass " + std::to_string(pass) + ", plate " + std::to_string(plate) + ", record " +
                       std::to_string(r);
            };
            const RecordSums stored = storedSums(record);
            const RecordSums computed = computeSums(record);
            if (!(stored == computed)) {
                throw RecordError(where() + ": the record carries the sums " + hex4(stored.firstHalf) + " " +
                                  hex4(stored.secondHalf) + " but its drops sum to " + hex4(computed.firstHalf) + " " +
                                  hex4(computed.secondHalf));
            }
            if (!unpackDrops(record, drops)) {
                continue;
            }
            const std::optional<int> column = columnOfRecord(m_Header, pass, r);
            if (!column) {
                throw RecordError(where() + ": holds drops, but this pass converts no column into it");
            }
            ++stats.inkedRecords;
            for (int n = 0; n < kNozzles; ++n) {
                const int drop = drops[static_cast<std::size_t>(n)];
                if (drop == 0) {
                    continue;
                }
                const Pixel p = pixelOf(m_Header, pass, *column, n);
                if (p.x < 0 || p.x >= m_Header.m_LineLength || p.y < 0 || p.y >= m_Header.m_TotalLines) {
                    throw RecordError(where() + " (column " + std::to_string(*column) + "): nozzle " +
                                      std::to_string(n) + " drops ink at pixel " + std::to_string(p.x) + ", line " +
                                      std::to_string(p.y) + ", outside the page");
                }
                const std::size_t i = static_cast<std::size_t>(p.y) * static_cast<std::size_t>(m_Header.m_LineLength) +
                                      static_cast<std::size_t>(p.x);
                if (state.count[i] == 0) {
                    state.drop[i] = static_cast<std::uint8_t>(drop);
                    state.firstPass[i] = static_cast<std::uint16_t>(std::min(pass, 65535));
                } else if (state.drop[i] != drop) {
                    ++state.conflicts;
                    state.drop[i] = std::max<std::uint8_t>(state.drop[i], static_cast<std::uint8_t>(drop));
                }
                if (state.count[i] < 255) {
                    ++state.count[i];
                }
                ++stats.drops;
            }
        }
    }
    return stats;
}

std::vector<PlateCoverage> PrintRebuild::coverage() const {
    std::vector<PlateCoverage> all;
    for (std::size_t plate = 0; plate < m_State.size(); ++plate) {
        const PlateState& state = m_State[plate];
        const std::vector<std::uint8_t>& page = m_Plates[plate]->pixels;
        PlateCoverage c;
        c.wrongLevel = state.conflicts;
        for (std::size_t i = 0; i < page.size(); ++i) {
            const int wanted = dropValue(page[i]);
            const int count = state.count[i];
            if (wanted == 0) {
                c.faint += page[i] != 0 ? 1 : 0;
                c.stray += count != 0 ? 1 : 0;
                continue;
            }
            ++c.inked;
            c.gaps += count == 0 ? 1 : 0;
            c.once += count == 1 ? 1 : 0;
            c.overlaps += count > 1 ? 1 : 0;
            c.wrongLevel += count != 0 && state.drop[i] != wanted ? 1 : 0;
        }
        all.push_back(c);
    }
    return all;
}

GrayImage PrintRebuild::preview() const {
    const int w = m_Header.m_LineLength;
    const int h = m_Header.m_TotalLines;
    const int plates = static_cast<int>(m_State.size());
    GrayImage image(plates * w + (plates - 1) * kGutter, h, 0);
    for (int plate = 0; plate < plates; ++plate) {
        const PlateState& state = m_State[static_cast<std::size_t>(plate)];
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
                image.at(plate * (w + kGutter) + x, y) = dropLevel(state.drop[i]);
            }
        }
    }
    return image;
}

RgbImage PrintRebuild::passMap() const {
    const int w = m_Header.m_LineLength;
    const int h = m_Header.m_TotalLines;
    const int plates = static_cast<int>(m_State.size());
    RgbImage image(plates * w + (plates - 1) * kGutter, h);
    std::vector<std::uint32_t> palette;
    for (const PlateState& state : m_State) {
        for (const std::uint16_t pass : state.firstPass) {
            while (palette.size() <= pass) {
                palette.push_back(passColour(static_cast<int>(palette.size())));
            }
        }
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < image.width; ++x) {
            image.set(x, y, kGutterColour);
        }
    }
    for (int plate = 0; plate < plates; ++plate) {
        const PlateState& state = m_State[static_cast<std::size_t>(plate)];
        const std::vector<std::uint8_t>& page = m_Plates[static_cast<std::size_t>(plate)]->pixels;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
                const int wanted = dropValue(page[i]);
                const int count = state.count[i];
                std::uint32_t colour = kPaper;
                if (count != 0 && state.drop[i] != wanted) {
                    colour = kWrong;
                } else if (count > 1) {
                    colour = kOverlap;
                } else if (count == 1) {
                    colour = palette[state.firstPass[i]];
                } else if (wanted != 0) {
                    colour = kGap;
                } else if (page[i] != 0) {
                    colour = kFaint;
                }
                image.set(plate * (w + kGutter) + x, y, colour);
            }
        }
    }
    return image;
}

}  // namespace ovra::job
