#include "tools/joblib/Pictures.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/joblib/PixelWords.h"
#include "tools/joblib/RowKernels.h"
#include "tools/joblib/Scratch.h"

namespace ovra::job {

namespace {

// What each lent buffer is for (Scratch.h).
struct PreviewStates;
struct PreviewSums;
struct PlateSums;
struct PassKinds;
struct PassNumbers;

struct NamedInk {
    const char* name;
    std::uint32_t rgb;
};

// Process inks as pure subtractive primaries, so that the separation of an
// RGB page prints back as the page; the rest are plain spot colours.
constexpr NamedInk kInks[] = {
    {"cyan", 0x00FFFF},       {"magenta", 0xFF00FF},    {"yellow", 0xFFFF00},       {"black", 0x000000},
    {"orange", 0xFF8000},     {"green", 0x00A651},      {"violet", 0x7F00FF},       {"red", 0xFF0000},
    {"blue", 0x0000FF},       {"light-cyan", 0x80FFFF}, {"light-magenta", 0xFF80FF}, {"grey", 0x808080},
    {"light-yellow", 0xFFFF80}, {"brown", 0x8B4513},
};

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

// For sides and scales of any size: a scale past the side gives one pixel.
int ceilDiv(int a, int b) { return static_cast<int>((std::int64_t{a} + b - 1) / b); }

}  // namespace

std::optional<std::uint32_t> parseInk(const std::string& text) {
    std::string lower;
    for (const char c : text) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (lower == "gray") {
        lower = "grey";
    }
    for (const NamedInk& ink : kInks) {
        if (lower == ink.name) {
            return ink.rgb;
        }
    }
    const std::string hex = !lower.empty() && lower[0] == '#' ? lower.substr(1) : lower;
    if (hex.size() == 6 &&
        std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
        return static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
    }
    return std::nullopt;
}

std::string inkNames() {
    std::string names;
    for (const NamedInk& ink : kInks) {
        names += (names.empty() ? "" : ", ") + std::string(ink.name);
    }
    return names;
}

std::uint32_t defaultInk(int plate) {
    return kInks[static_cast<std::size_t>(plate) % std::size(kInks)].rgb;
}

std::string inkText(std::uint32_t rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", rgb & 0xFFFFFFU);
    return text;
}

PictureSizes pictureSizes(int pageWidth, int pageHeight, int plates, int scale) {
    PictureSizes s;
    // A block larger than the page is the page: the pictures are one pixel
    // then, and the arithmetic of the blocks stays within the page's.
    s.scale = std::clamp(scale, 1, std::max({pageWidth, pageHeight, 1}));
    s.width = ceilDiv(pageWidth, s.scale);
    s.height = ceilDiv(pageHeight, s.scale);
    const std::int64_t side = std::int64_t{plates} * s.width + std::int64_t{plates - 1} * kGutter;
    s.sideWidth = static_cast<int>(std::min<std::int64_t>(side, 0x7FFFFFFF));
    return s;
}

bool picturesFit(const PictureSizes& sizes) {
    return sizes.sideWidth <= kPictureSideLimit && sizes.width <= kPictureSideLimit &&
           sizes.height <= kPictureSideLimit;
}

int smallestFittingScale(int pageWidth, int pageHeight, int plates) {
    int scale = 1;
    while (!picturesFit(pictureSizes(pageWidth, pageHeight, plates, scale))) {
        ++scale;
    }
    return scale;
}

std::uint32_t Pictures::passColour(int pass) {
    // Golden-ratio steps round the hue circle, kept clear of the reds and
    // magentas that mark gaps and wrong drops.
    const double turn = std::fmod(pass * 0.6180339887498949, 1.0);
    return hsv(40.0 + 260.0 * turn, 0.75, 0.85);
}

Pictures::Pictures(const PrintRebuild& rebuild, std::vector<std::uint32_t> inks, int scale, int passCount)
    : m_Rebuild(rebuild), m_Inks(std::move(inks)) {
    const JobHeader& h = rebuild.header();
    m_Sizes = pictureSizes(h.m_LineLength, h.m_TotalLines, rebuild.plates(), scale);
    if (m_Sizes.scale > 1) {
        m_SlotOf.resize(static_cast<std::size_t>(h.m_LineLength));
        for (int x = 0; x < h.m_LineLength; ++x) {
            m_SlotOf[static_cast<std::size_t>(x)] = x / m_Sizes.scale;
        }
    }
    for (const std::uint32_t ink : m_Inks) {
        std::array<std::array<std::uint32_t, 3>, 4> through{};
        for (int drop = 0; drop < 4; ++drop) {
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t channel = (ink >> (16 - 8 * c)) & 0xFF;
                // A density of drop / 3 takes that share of what the ink absorbs.
                const double absorbed = (drop / 3.0) * (1.0 - channel / 255.0);
                through[static_cast<std::size_t>(drop)][static_cast<std::size_t>(c)] =
                    static_cast<std::uint32_t>(std::lround((1.0 - absorbed) * 65536.0));
            }
        }
        m_Through.push_back(through);
    }
    // With up to four plates every mix of drop values is a table entry.
    constexpr std::size_t kMostTabledPlates = 4;
    if (!m_Inks.empty() && m_Inks.size() <= kMostTabledPlates) {
        const std::size_t mixes = std::size_t{1} << (2 * m_Inks.size());
        m_MixTable.resize(3 * mixes);
        std::vector<std::uint8_t> drops(m_Inks.size());
        for (std::size_t index = 0; index < mixes; ++index) {
            for (std::size_t p = 0; p < drops.size(); ++p) {
                drops[p] = static_cast<std::uint8_t>((index >> (2 * p)) & 3);
            }
            const std::uint32_t colour = mix(drops.data());
            m_MixTable[3 * index] = static_cast<std::uint8_t>(colour >> 16);
            m_MixTable[3 * index + 1] = static_cast<std::uint8_t>(colour >> 8);
            m_MixTable[3 * index + 2] = static_cast<std::uint8_t>(colour);
        }
    }
    // A reduced row has thousands of full blocks, and a division each would
    // take longer than their sums: for small blocks every mean a full
    // block's sum can give (255 a pixel at most) is in a table.
    constexpr int kTabledPixels = 256;
    if (m_Sizes.scale > 1 && m_Sizes.scale <= kTabledPixels / m_Sizes.scale) {
        const int full = m_Sizes.scale * m_Sizes.scale;
        m_FullBlockMeans.resize(static_cast<std::size_t>(255 * full + 1));
        for (std::size_t total = 0; total < m_FullBlockMeans.size(); ++total) {
            m_FullBlockMeans[total] = static_cast<std::uint8_t>((total + full / 2) / full);
        }
    }
    m_PassesPalette = ePass + passCount <= 256;
    if (m_PassesPalette) {
        m_PassPalette = {kPaper, kFaint, kGap, kOverlap, kWrong, kGutterColour};
        for (int p = 0; p < passCount; ++p) {
            m_PassPalette.push_back(passColour(p));
        }
    }
}

int Pictures::pageRowsFor(int rows) const {
    return static_cast<int>(
        std::min<std::int64_t>(std::int64_t{rows} * m_Sizes.scale, m_Rebuild.header().m_TotalLines));
}

int Pictures::rowsFrom(int pageRows) const {
    return pageRows >= m_Rebuild.header().m_TotalLines ? m_Sizes.height : pageRows / m_Sizes.scale;
}

std::uint32_t Pictures::mix(const std::uint8_t* drops) const {
    std::uint32_t light[3] = {65535, 65535, 65535};
    for (std::size_t p = 0; p < m_Through.size(); ++p) {
        if (drops[p] == 0) {
            continue;
        }
        const auto& through = m_Through[p][drops[p]];
        for (int c = 0; c < 3; ++c) {
            light[c] =
                static_cast<std::uint32_t>((std::uint64_t{light[c]} * through[static_cast<std::size_t>(c)]) >> 16);
        }
    }
    auto byte = [](std::uint32_t v) { return (v * 255 + 32767) / 65535; };
    return (byte(light[0]) << 16) | (byte(light[1]) << 8) | byte(light[2]);
}

namespace {

using namespace pixels;

// Row y of the picture covers page rows [top, bottom) and picture column ox
// page columns [ox * scale, ...).
struct Block {
    int top = 0;
    int bottom = 0;
};

Block blockOf(int y, int scale, int pageHeight) { return {y * scale, std::min(pageHeight, y * scale + scale)}; }

// A row of picture pixels from the sums down its block of page rows, per
// page column and channel: each the rounded mean of its block of columns.
// `fullMeans`, where given, holds the mean of every sum a full block can
// have.
template <int kChannels>
void meansOfBlocks(const std::uint32_t* sums, int width, int scale, int rows, const std::uint8_t* fullMeans,
                   std::uint8_t* out) {
    auto mean = [](std::uint64_t total, std::uint64_t count) {
        return static_cast<std::uint8_t>((total + count / 2) / count);
    };
    const int full = width / scale;
    // A block of 4105 x 4105 pixels and more sums past 32 bits.
    const std::uint64_t fullCount = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(scale);
    for (int ox = 0; ox < full; ++ox) {
        const std::uint32_t* block = sums + static_cast<std::size_t>(ox) * static_cast<std::size_t>(scale) * kChannels;
        for (int c = 0; c < kChannels; ++c) {
            std::uint64_t total = 0;
            for (int i = 0; i < scale; ++i) {
                total += block[i * kChannels + c];
            }
            out[ox * kChannels + c] = fullMeans != nullptr ? fullMeans[total] : mean(total, fullCount);
        }
    }
    if (full * scale < width) {
        const int left = full * scale;
        const std::uint64_t count = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(width - left);
        for (int c = 0; c < kChannels; ++c) {
            std::uint64_t total = 0;
            for (int x = left; x < width; ++x) {
                total += sums[static_cast<std::size_t>(x) * kChannels + c];
            }
            out[full * kChannels + c] = mean(total, count);
        }
    }
}

// The kind of a page pixel in the pass map, from its ink level and the low
// four bits of its state byte (drop value and how often printed).
constexpr std::array<std::uint8_t, 256 * 16> kKinds = [] {
    enum { ePaper, eFaint, eGap, eOverlap, eWrong, eGutter, ePass };
    std::array<std::uint8_t, 256 * 16> kinds{};
    for (int level = 0; level < 256; ++level) {
        const int wanted = dropValue(static_cast<std::uint8_t>(level));
        for (int s = 0; s < 16; ++s) {
            const int drop = s & 3;
            const int times = s >> 2;
            int kind = ePaper;
            if (times != 0 && drop != wanted) {
                kind = eWrong;
            } else if (times > 1) {
                kind = eOverlap;
            } else if (times == 1) {
                kind = ePass;
            } else if (wanted != 0) {
                kind = eGap;
            } else if (level != 0) {
                kind = eFaint;
            }
            kinds[static_cast<std::size_t>(level * 16 + s)] = static_cast<std::uint8_t>(kind);
        }
    }
    return kinds;
}();

// How telling each kind is in a reduced pass map: a wrong drop before a gap
// before an overlap before a pass colour before faint ink, then paper.
constexpr std::uint8_t kRank[] = {1, 2, 5, 4, 6, 1, 3};  // by Kind, from ePaper to ePass

// Whether any of the first `count` (up to eight) of these picture pixels of
// a plate shows less than a pass: paper or faint ink, kinds 0 and 1.
bool showLessThanAPass(const std::uint8_t* kinds, int count) {
    static_assert(kRank[0] < kRank[6] && kRank[1] < kRank[6] && kRank[2] > kRank[6] && kRank[3] > kRank[6] &&
                  kRank[4] > kRank[6]);
    return (zeroBytes(load8(kinds) & 0xFEFEFEFEFEFEFEFEULL) & firstPixels(count)) != 0;
}

}  // namespace

const std::uint8_t* Pictures::fullBlockMeans(int rows) const {
    return !m_FullBlockMeans.empty() && rows == m_Sizes.scale ? m_FullBlockMeans.data() : nullptr;
}

PngFormat Pictures::previewFormat() const { return {m_Sizes.width, m_Sizes.height, PngColour::Rgb, {}}; }

// The preview's colour of one page pixel, from the state bytes of every
// plate's row at x: through the table of every mix where there is one.
inline void Pictures::previewPixel(const std::uint8_t* const* states, int x, std::uint8_t* rgb) const {
    const int plates = static_cast<int>(m_Through.size());
    if (!m_MixTable.empty()) {
        unsigned index = 0;
        for (int p = 0; p < plates; ++p) {
            index |= static_cast<unsigned>(PrintRebuild::drop(states[p][x])) << (2 * p);
        }
        const std::uint8_t* colour = m_MixTable.data() + 3 * index;
        rgb[0] = colour[0];
        rgb[1] = colour[1];
        rgb[2] = colour[2];
        return;
    }
    std::uint32_t light[3] = {65535, 65535, 65535};
    for (int p = 0; p < plates; ++p) {
        const int drop = PrintRebuild::drop(states[p][x]);
        if (drop == 0) {
            continue;
        }
        const auto& through = m_Through[static_cast<std::size_t>(p)][static_cast<std::size_t>(drop)];
        light[0] = (light[0] * through[0]) >> 16;
        light[1] = (light[1] * through[1]) >> 16;
        light[2] = (light[2] * through[2]) >> 16;
    }
    for (int c = 0; c < 3; ++c) {
        rgb[c] = static_cast<std::uint8_t>((light[c] * 255 + 32767) / 65535);
    }
}

void Pictures::previewRow(int y, std::uint8_t* out) const {
    const JobHeader& h = m_Rebuild.header();
    const int width = h.m_LineLength;
    const int plates = m_Rebuild.plates();
    const int s = m_Sizes.scale;
    const Block block = blockOf(y, s, h.m_TotalLines);
    const Scratch<PreviewStates, std::vector<const std::uint8_t*>> lentStates;
    const Scratch<PreviewSums, std::vector<std::uint32_t>> lentSums;
    std::vector<const std::uint8_t*>& states = *lentStates;
    std::vector<std::uint32_t>& sums = *lentSums;
    states.resize(static_cast<std::size_t>(plates));
    if (s == 1) {
        for (int p = 0; p < plates; ++p) {
            states[static_cast<std::size_t>(p)] = m_Rebuild.stateRow(p, y).state;
        }
        int x = 0;
        if (!m_MixTable.empty()) {
            for (; x + 8 <= width; x += 8) {
                const std::uint64_t mixes = mixes8(states.data(), plates, x);
                for (int i = 0; i < 8; ++i) {
                    std::memcpy(out + static_cast<std::size_t>(x + i) * 3, m_MixTable.data() + 3 * byteOf(mixes, i), 3);
                }
            }
        }
        for (; x < width; ++x) {
            previewPixel(states.data(), x, out + static_cast<std::size_t>(x) * 3);
        }
        return;
    }
    // Each page column's colours summed down the block, then the block's
    // columns summed across. Through the mix table the block's first row
    // sets the sums; pixel by pixel they start from nothing.
    if (m_MixTable.empty()) {
        sums.assign(static_cast<std::size_t>(width) * 3, 0);
    } else {
        sums.resize(static_cast<std::size_t>(width) * 3);
    }
    std::uint8_t paper[3];
    std::fill(states.begin(), states.end(), nullptr);
    const std::uint8_t blank[1] = {0};
    for (int p = 0; p < plates; ++p) {
        states[static_cast<std::size_t>(p)] = blank;
    }
    previewPixel(states.data(), 0, paper);
    for (int row = block.top; row < block.bottom; ++row) {
        for (int p = 0; p < plates; ++p) {
            states[static_cast<std::size_t>(p)] = m_Rebuild.stateRow(p, row).state;
        }
        if (!m_MixTable.empty()) {
            if (row == block.top) {
                addMixes<false>(states.data(), plates, width, sums.data());
            } else {
                addMixes<true>(states.data(), plates, width, sums.data());
            }
            continue;
        }
        for (int x = 0; x < width;) {
            if (x + 8 <= width && std::all_of(states.begin(), states.end(),
                                              [x](const std::uint8_t* st) { return unprinted8(st + x); })) {
                for (std::uint32_t* sum = sums.data() + 3 * x; sum != sums.data() + 3 * (x + 8); sum += 3) {
                    sum[0] += paper[0];
                    sum[1] += paper[1];
                    sum[2] += paper[2];
                }
                x += 8;
                continue;
            }
            std::uint8_t rgb[3];
            previewPixel(states.data(), x, rgb);
            std::uint32_t* sum = sums.data() + 3 * x;
            sum[0] += rgb[0];
            sum[1] += rgb[1];
            sum[2] += rgb[2];
            ++x;
        }
    }
    meansOfBlocks<3>(sums.data(), width, s, block.bottom - block.top, fullBlockMeans(block.bottom - block.top), out);
}

// With the mix table: eight pixels' mixes at once, and eight pixels of no
// drop at all added as paper without a look at the table.
template <bool kAdd>
void Pictures::addMixes(const std::uint8_t* const* states, int plates, int width, std::uint32_t* sums) const {
    const std::uint8_t* paper = m_MixTable.data();
    const auto put = [](std::uint32_t* sum, const std::uint8_t* colour) {
        for (int c = 0; c < 3; ++c) {
            sum[c] = kAdd ? sum[c] + colour[c] : colour[c];
        }
    };
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const std::uint64_t mixes = mixes8(states, plates, x);
        std::uint32_t* sum = sums + 3 * x;
        for (int i = 0; i < 8; ++i, sum += 3) {
            put(sum, mixes == 0 ? paper : paper + 3 * byteOf(mixes, i));
        }
    }
    for (; x < width; ++x) {
        std::uint8_t rgb[3];
        previewPixel(states, x, rgb);
        put(sums + 3 * x, rgb);
    }
}

PngFormat Pictures::platesFormat() const { return {m_Sizes.sideWidth, m_Sizes.height, PngColour::Gray, {}}; }

void Pictures::platesRow(int y, std::uint8_t* out) const {
    // The plate's shade of each drop value: ink dark on white.
    static constexpr std::uint8_t kShade[4] = {255, 170, 85, 0};
    const JobHeader& h = m_Rebuild.header();
    const int width = h.m_LineLength;
    const int s = m_Sizes.scale;
    const Block block = blockOf(y, s, h.m_TotalLines);
    const Scratch<PlateSums, std::vector<std::uint32_t>> lentSums;
    std::vector<std::uint32_t>& sums = *lentSums;
    std::fill(out, out + m_Sizes.sideWidth, static_cast<std::uint8_t>(kGutterColour & 0xFF));
    for (int p = 0; p < m_Rebuild.plates(); ++p) {
        std::uint8_t* plate = out + static_cast<std::size_t>(p) * static_cast<std::size_t>(m_Sizes.width + kGutter);
        if (s == 1) {
            const std::uint8_t* state = m_Rebuild.stateRow(p, y).state;
            for (int x = 0; x < width; ++x) {
                plate[x] = kShade[PrintRebuild::drop(state[x])];
            }
            continue;
        }
        // Each page column's shades summed down the block, then across.
        sums.resize(static_cast<std::size_t>(width));
        for (int row = block.top; row < block.bottom; ++row) {
            const std::uint8_t* state = m_Rebuild.stateRow(p, row).state;
            (row == block.top ? setShades : addShades)(state, static_cast<std::size_t>(width), sums.data());
        }
        meansOfBlocks<1>(sums.data(), width, s, block.bottom - block.top, fullBlockMeans(block.bottom - block.top), plate);
    }
}

PngFormat Pictures::passesFormat() const {
    if (m_PassesPalette) {
        return {m_Sizes.sideWidth, m_Sizes.height, PngColour::Palette, m_PassPalette};
    }
    return {m_Sizes.sideWidth, m_Sizes.height, PngColour::Rgb, {}};
}

void Pictures::passesRow(int y, std::uint8_t* out) const {
    const JobHeader& h = m_Rebuild.header();
    const int width = h.m_LineLength;
    const int s = m_Sizes.scale;
    const Block block = blockOf(y, s, h.m_TotalLines);
    const Scratch<PassKinds, std::vector<std::uint8_t>> lentKinds;
    const Scratch<PassNumbers, std::vector<int>> lentPasses;
    std::vector<std::uint8_t>& kinds = *lentKinds;
    std::vector<int>& passes = *lentPasses;
    // Eight kinds are read at once from any picture column on.
    kinds.assign(static_cast<std::size_t>(m_Sizes.sideWidth) + 8, eGutter);
    passes.assign(static_cast<std::size_t>(m_Sizes.sideWidth), 0);
    for (int p = 0; p < m_Rebuild.plates(); ++p) {
        const std::size_t left = static_cast<std::size_t>(p) * static_cast<std::size_t>(m_Sizes.width + kGutter);
        std::uint8_t* kind = kinds.data() + left;
        int* pass = passes.data() + left;
        const PlateRows& page = m_Rebuild.levels();
        if (s == 1) {
            const PrintRebuild::StateRow state = m_Rebuild.stateRow(p, y);
            const std::uint8_t* levels = page.row(p, y);
            for (int x = 0; x < width;) {
                if (x + 8 <= width && paper8(levels + x, state.state + x)) {
                    std::fill(kind + x, kind + x + 8, ePaper);
                    x += 8;
                    continue;
                }
                const std::uint8_t k = kKinds[(static_cast<std::size_t>(levels[x]) << 4) | (state.state[x] & 15U)];
                kind[x] = k;
                if (k == ePass) {
                    pass[x] = PrintRebuild::pass(state, x);
                }
                ++x;
            }
            continue;
        }
        std::fill(kind, kind + m_Sizes.width, ePaper);
        for (int row = block.top; row < block.bottom; ++row) {
            const PrintRebuild::StateRow state = m_Rebuild.stateRow(p, row);
            const std::uint8_t* levels = page.row(p, row);
            // Paper is the least telling kind, and a block starts as paper:
            // pixels of paper change nothing and are passed over eight at a
            // time. Eight pixels each paper or printed once as asked change
            // only picture pixels that show less than a pass: those printed
            // are looked at alone, without the table of kinds.
            for (int x = 0; x < width;) {
                if (x + 8 <= width) {
                    if (paper8(levels + x, state.state + x)) {
                        x += 8;
                        continue;
                    }
                    if (const std::uint64_t printed = printedOnce8(levels + x, state.state + x)) {
                        // Past a block's first rows the eight pixels' few
                        // picture pixels mostly show a pass or more already.
                        const int firstSlot = m_SlotOf[static_cast<std::size_t>(x)];
                        const int slots = m_SlotOf[static_cast<std::size_t>(x + 7)] - firstSlot + 1;
                        if (!showLessThanAPass(kind + firstSlot, slots)) {
                            x += 8;
                            continue;
                        }
                        for (int i = 0; i < 8; ++i) {
                            const int slot = m_SlotOf[static_cast<std::size_t>(x + i)];
                            if (byteOf(printed, i) != 0 && kRank[kind[slot]] < kRank[ePass]) {
                                kind[slot] = ePass;
                                pass[slot] = PrintRebuild::pass(state, x + i);
                            }
                        }
                        x += 8;
                        continue;
                    }
                }
                const int slot = m_SlotOf[static_cast<std::size_t>(x)];
                const std::uint8_t k = kKinds[(static_cast<std::size_t>(levels[x]) << 4) | (state.state[x] & 15U)];
                if (kRank[k] > kRank[kind[slot]]) {
                    kind[slot] = k;
                    if (k == ePass) {
                        pass[slot] = PrintRebuild::pass(state, x);
                    }
                }
                ++x;
            }
        }
    }
    const std::size_t pixels = static_cast<std::size_t>(m_Sizes.sideWidth);
    if (m_PassesPalette) {
        // Read once: the bytes written could alias them to the compiler.
        const std::uint8_t* kindOf = kinds.data();
        const int* passOf = passes.data();
        for (std::size_t i = 0; i < pixels; ++i) {
            out[i] = static_cast<std::uint8_t>(kindOf[i] == ePass ? ePass + passOf[i] : kindOf[i]);
        }
        return;
    }
    for (std::size_t i = 0; i < pixels; ++i) {
        const int kind = kinds[i];
        std::uint32_t c = kind == ePass ? passColour(passes[i]) : 0;
        switch (kind) {
            case ePaper: c = kPaper; break;
            case eFaint: c = kFaint; break;
            case eGap: c = kGap; break;
            case eOverlap: c = kOverlap; break;
            case eWrong: c = kWrong; break;
            case eGutter: c = kGutterColour; break;
            default: break;
        }
        out[3 * i] = static_cast<std::uint8_t>(c >> 16);
        out[3 * i + 1] = static_cast<std::uint8_t>(c >> 8);
        out[3 * i + 2] = static_cast<std::uint8_t>(c);
    }
}

}  // namespace ovra::job
