#pragma once
// Small pages built in memory and written as the files a user would give:
// PAM, PGM and PPM byte by byte, TIFF with libtiff's own writer where the
// driver reads TIFF (PNG is in PngFile.h). A page here is interleaved
// samples, row after row.

#if OVRACONV_HAVE_TIFF
#include <tiffio.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TestEnvironment.h"

namespace ovra::job {

struct PageSamples {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<std::uint8_t> samples;
    std::uint8_t& at(int x, int y, int c) {
        return samples[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) *
                           static_cast<std::size_t>(channels) +
                       static_cast<std::size_t>(c)];
    }
    std::uint8_t at(int x, int y, int c) const { return const_cast<PageSamples*>(this)->at(x, y, c); }
};

inline std::string pamText(const PageSamples& page, const std::string& tupleType, int maxval = 255,
                           const std::string& extraHeader = "") {
    return "P7\nWIDTH " + std::to_string(page.width) + "\nHEIGHT " + std::to_string(page.height) + "\nDEPTH " +
           std::to_string(page.channels) + "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " + tupleType +
           "\n# written by a test\n" + extraHeader + "ENDHDR\n" + std::string(page.samples.begin(), page.samples.end());
}

inline std::string pnmText(const PageSamples& page) {
    return std::string(page.channels == 1 ? "P5\n" : "P6\n") + std::to_string(page.width) + " " +
           std::to_string(page.height) + "\n255\n" + std::string(page.samples.begin(), page.samples.end());
}

#if OVRACONV_HAVE_TIFF
struct TiffLayout {
    std::uint16_t photometric = PHOTOMETRIC_SEPARATED;
    bool separatePlanes = false;
    std::uint32_t rowsPerStrip = 3;
    std::uint32_t tileSide = 0;  // tiled when not 0 (a multiple of 16)
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t bits = 8;
    std::uint16_t extraSamples = 0;  // alpha samples at the end (unassociated)
};

// Writes `page` as a TIFF; its channels are the samples per pixel.
inline void writeTiffFile(const std::filesystem::path& path, const PageSamples& page, const TiffLayout& layout) {
    // libtiff's narrow names are the system's own: the active code page on Windows.
    TIFF* tiff = TIFFOpen(path.string().c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    const auto spp = static_cast<std::uint16_t>(page.channels);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(page.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(page.height));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    if (layout.photometric == PHOTOMETRIC_SEPARATED) {
        TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
    }
    if (layout.extraSamples > 0) {
        std::vector<std::uint16_t> types(layout.extraSamples, EXTRASAMPLE_UNASSALPHA);
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, layout.extraSamples, types.data());
    }
    const std::size_t width = static_cast<std::size_t>(page.width);
    const std::size_t bytesPerSample = layout.bits / 8;
    auto sampleBytes = [&](int x, int y, int c) {
        // 16-bit samples repeat the byte; only the refusal of them is tested.
        return std::vector<std::uint8_t>(bytesPerSample, page.at(x, y, c));
    };
    if (layout.tileSide > 0) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, layout.tileSide);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, layout.tileSide);
        const int planes = layout.separatePlanes ? page.channels : 1;
        const int perPixel = layout.separatePlanes ? 1 : page.channels;
        std::vector<std::uint8_t> tile(std::size_t{layout.tileSide} * layout.tileSide * perPixel * bytesPerSample);
        for (int plane = 0; plane < planes; ++plane) {
            for (std::uint32_t top = 0; top < static_cast<std::uint32_t>(page.height); top += layout.tileSide) {
                for (std::uint32_t left = 0; left < width; left += layout.tileSide) {
                    std::fill(tile.begin(), tile.end(), 0);
                    for (std::uint32_t r = 0; r < layout.tileSide && top + r < static_cast<std::uint32_t>(page.height);
                         ++r) {
                        for (std::uint32_t c = 0; c < layout.tileSide && left + c < width; ++c) {
                            for (int s = 0; s < perPixel; ++s) {
                                const auto bytes = sampleBytes(static_cast<int>(left + c), static_cast<int>(top + r),
                                                               layout.separatePlanes ? plane : s);
                                std::copy(
                                    bytes.begin(), bytes.end(),
                                    tile.begin() + static_cast<std::ptrdiff_t>(
                                                       ((r * layout.tileSide + c) * perPixel + s) * bytesPerSample));
                            }
                        }
                    }
                    ASSERT_GE(TIFFWriteTile(tiff, tile.data(), left, top, 0, static_cast<std::uint16_t>(plane)), 0);
                }
            }
        }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
        const int planes = layout.separatePlanes ? page.channels : 1;
        const int perPixel = layout.separatePlanes ? 1 : page.channels;
        std::vector<std::uint8_t> row(width * perPixel * bytesPerSample);
        for (int plane = 0; plane < planes; ++plane) {
            for (int y = 0; y < page.height; ++y) {
                for (int x = 0; x < page.width; ++x) {
                    for (int s = 0; s < perPixel; ++s) {
                        const auto bytes = sampleBytes(x, y, layout.separatePlanes ? plane : s);
                        std::copy(bytes.begin(), bytes.end(),
                                  row.begin() + static_cast<std::ptrdiff_t>((x * perPixel + s) * bytesPerSample));
                    }
                }
                ASSERT_GE(TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y),
                                            static_cast<std::uint16_t>(plane)),
                          0);
            }
        }
    }
    TIFFClose(tiff);
}
#endif  // OVRACONV_HAVE_TIFF

// A grey TIFF written byte by byte, with what libtiff's own writer would
// not make: a header that claims more than the file holds. Uncompressed,
// one strip (or tile, when the tile sides are set) whose byte count is
// `claimedBytes`, followed by `dataBytes` zero bytes of data.
struct ClaimingTiff {
    std::uint32_t width = 16;
    std::uint32_t height = 16;
    std::uint32_t tileWidth = 0;
    std::uint32_t tileLength = 0;
    std::uint32_t claimedBytes = 256;
    std::uint32_t dataBytes = 16;
};

inline std::string tiffClaiming(const ClaimingTiff& t) {
    constexpr std::uint16_t kShort = 3;
    constexpr std::uint16_t kLong = 4;
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    const bool tiled = t.tileWidth != 0;
    std::vector<Entry> entries = {{256, kLong, t.width}, {257, kLong, t.height}, {258, kShort, 8},
                                  {259, kShort, 1},      {262, kShort, 1}};
    if (!tiled) entries.push_back({273, kLong, 0});  // the strip's offset, set below
    entries.push_back({277, kShort, 1});
    if (!tiled) entries.insert(entries.end(), {{278, kLong, t.height}, {279, kLong, t.claimedBytes}});
    entries.push_back({284, kShort, 1});
    if (tiled) {
        entries.insert(entries.end(), {{322, kLong, t.tileWidth}, {323, kLong, t.tileLength}, {324, kLong, 0},
                                       {325, kLong, t.claimedBytes}});
    }
    const std::uint32_t dataOffset = 8 + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    for (Entry& e : entries) {
        if (e.tag == 273 || e.tag == 324) e.value = dataOffset;
    }
    std::string bytes("II*\0\x08\0\0\0", 8);
    auto put = [&](std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(entries.size(), 2);
    for (const Entry& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(1, 4);
        put(e.value, 4);  // a SHORT stands in the low bytes
    }
    put(0, 4);  // no further directory
    return bytes + std::string(t.dataBytes, '\0');
}

// The documented separation, worked out here on its own: with m the
// largest of R, G and B, K = 255 - m and C = 255 (m - R) / m, rounded; M and
// Y alike; black is K alone.
inline std::array<std::uint8_t, 4> separateByHand(int r, int g, int b) {
    const int m = std::max({r, g, b});
    if (m == 0) {
        return {0, 0, 0, 255};
    }
    auto share = [m](int v) { return static_cast<std::uint8_t>(std::lround(255.0 * (m - v) / m)); };
    return {share(r), share(g), share(b), static_cast<std::uint8_t>(255 - m)};
}

}  // namespace ovra::job
