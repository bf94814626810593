/*
 * Works out which scan lines, nozzles, columns and records each pass of the head covers, and
 * checks that a job header describes a geometry and memory regions the worker can handle.
 * deriveLayout() turns a request into a header, then puts it through checkLayout() before handing
 * it out; what is wrong leaves as a LayoutError that lists the problems together. Two descriptions
 * of a pass have to agree: the band, which follows from the pass step and pass depth, and the
 * nozzles' scan lines, which also depend on the line offset. BandTracker follows the band's fill
 * from pass to pass, so carryOver() has to run for a pass before store() counts its lines.
 */
#include "tools/joblib/JobLayout.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <sstream>

namespace ovra::job {

namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t k4GiB = std::int64_t{1} << 32;

std::string joinProblems(const std::vector<std::string>& problems) {
    std::string all;
    for (const auto& p : problems) {
        if (!all.empty()) {
            all += "\n";
        }
        all += p;
    }
    return all;
}

// Each call has a stream of its own, so a manipulator such as std::hex in one message cannot
// affect the next.
template <typename... Parts>
std::string say(const Parts&... parts) {
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
}

// C++ division truncates toward zero, so a negative quotient with a remainder must go down by one:
// floorDiv(-1, 2) is -1, where -1 / 2 gives 0. nozzlesOnPage() depends on this to drop a head that
// lies just past the page. The divisor must not be zero.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

// Rounds up by flooring the negated value: ceilDiv(7, 2) is -floorDiv(-7, 2) = 4.
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return -floorDiv(-a, b); }

// The carry-over's band arithmetic: A = (scans - q) × step.
std::int64_t bandAnchor(const JobHeader& h, std::int64_t scans) {
    return (scans - passDepth(h.m_Resolution)) * std::int64_t{h.m_PassStep};
}

// The highest column the conversion can touch on a pass of either parity, or -1 when it covers
// none. The limit is exclusive: limits 5 and 6 both end on the even x = 4, whose odd partner makes
// the result 5.
int widestColumn(const JobHeader& h) {
    // Even passes convert x = 0, 2, ... below the limit, odd passes x + 1.
    const std::int64_t limit = std::int64_t{h.m_ColumnCount} + kColumnSpan;
    if (limit <= 0) {
        return -1;
    }
    const std::int64_t lastEven = (limit - 1) % 2 == 0 ? limit - 1 : limit - 2;
    return static_cast<int>(lastEven + 1);
}

}  // namespace

// The base class is initialised before the member, so the message is joined from the list before
// the list is moved away.
LayoutError::LayoutError(std::vector<std::string> problems)
    : std::runtime_error(joinProblems(problems)), m_Problems(std::move(problems)) {}

bool isHeadResolution(std::uint32_t resolution) {
    return std::find(kHeadResolutions.begin(), kHeadResolutions.end(), resolution) != kHeadResolutions.end();
}

int passDepth(std::uint32_t resolution) { return static_cast<int>(OVC_PASS_DEPTH(resolution)); }

std::optional<Geometry> presetGeometry(std::uint32_t resolution) {
    // Interleave 2 and a pitch of one line at every resolution; the pass step
    // moves the head on by just under one mode-3 nozzle window every two
    // passes, which prints every pixel of both column parities and both
    // windows exactly once. The line offset puts nozzle 0 at the band start.
    int step = 0;
    switch (resolution) {
        case OVC_RESOLUTION_600: step = 529; break;
        case OVC_RESOLUTION_900: step = 565; break;
        case OVC_RESOLUTION_1200: step = 577; break;
        case OVC_RESOLUTION_1500: step = 601; break;
        default: return std::nullopt;
    }
    Geometry g;
    g.resolution = resolution;
    g.interleave = 2;
    g.nozzlePitch = 1;
    g.passStep = step;
    g.lineOffset = -passDepth(resolution) * step;
    return g;
}

std::int64_t headLines(const JobHeader& h) { return std::int64_t{h.m_NozzlePitch} * kNozzles; }

// The product is cut to 16 bits as in the worker's pass cycle, so 32768 would come out as -32768.
// checkLayout() refuses products above 32767; passParity() copes with a cycle below 1 by using the
// pass number itself.
int passesPerCycle(const JobHeader& h) {
    return static_cast<std::int16_t>(static_cast<std::int16_t>(h.m_Interleave * h.m_NozzlePitch));
}

// Counts up to the first pass whose band starts at or past the end of the page. With 1000 lines
// and a step of 529 that is the pass depth plus ceil(1000 / 529) = 2. An unusable step or an empty
// page gives 0, which also keeps the division from a zero step.
int passCount(const JobHeader& h) {
    if (h.m_PassStep < 1 || h.m_TotalLines < 1) {
        return 0;
    }
    const std::int64_t count = passDepth(h.m_Resolution) + ceilDiv(h.m_TotalLines, h.m_PassStep);
    return static_cast<int>(std::min<std::int64_t>(count, kInt32Max));
}

std::optional<NozzleRange> nozzlesOnPage(const JobHeader& h, int pass) {
    if (h.m_NozzlePitch < 1) {
        return std::nullopt;
    }
    const std::int64_t first = nozzleScanLine(h, pass, 0);
    const std::int64_t firstNozzle = first >= 0 ? 0 : ceilDiv(-first, h.m_NozzlePitch);
    const std::int64_t lastNozzle =
        std::min<std::int64_t>(kNozzles - 1, floorDiv(std::int64_t{h.m_TotalLines} - 1 - first, h.m_NozzlePitch));
    if (firstNozzle > lastNozzle) {
        return std::nullopt;
    }
    return NozzleRange{static_cast<int>(firstNozzle), static_cast<int>(lastNozzle)};
}

// Searches back from the last pass, so trailing passes that miss the page are dropped, while
// earlier ones that miss it still count: the result is a number of passes to run from pass 0, not
// a tally of useful ones.
int passesOnPage(const JobHeader& h) {
    for (int pass = passCount(h) - 1; pass >= 0; --pass) {
        if (nozzlesOnPage(h, pass)) {
            return pass + 1;
        }
    }
    return 0;
}

bool isOddPass(std::uint32_t resolution, std::int32_t passIndex, std::int16_t interleave) {
    const auto inSet = [passIndex](std::uint32_t odd) {
        // The range test comes first because shifting a 32-bit value by a negative amount or by 32
        // or more is undefined.
        return passIndex >= 0 && passIndex < 32 && ((odd >> passIndex) & 1U) != 0;
    };
    switch (resolution) {
        case OVC_RESOLUTION_600: return inSet(OVC_ODD_PASSES_600);
        case OVC_RESOLUTION_1200: return inSet(OVC_ODD_PASSES_1200);
        case OVC_RESOLUTION_900:
        // Interleave 2 makes passes 1, 3, 5 odd; with interleave 1 the remainder is 0, so no pass
        // is. The zero test guards the division.
        case OVC_RESOLUTION_1500: return interleave != 0 && passIndex % interleave == 1;
        default: return false;
    }
}

int passParity(const JobHeader& h, int pass) {
    // The worker counts passes within a cycle of interleave × pitch passes.
    const int cycle = passesPerCycle(h);
    // At interleave 2 and pitch 1 the cycle is 2, so pass 5 has index 1 and shares its parity with
    // pass 1.
    const int index = cycle >= 1 ? pass % cycle : pass;
    return isOddPass(h.m_Resolution, index, h.m_Interleave) ? 1 : 0;
}

// The start is held at the page top, but the end is not clipped to the page's last line; callers
// that want only lines on the page must clip it with m_TotalLines.
BandWindow bandOf(const JobHeader& h, int pass) {
    const std::int64_t anchor = bandAnchor(h, pass);
    return {std::max<std::int64_t>(anchor, 0), anchor + headLines(h)};
}

// Moves the tracker to the band of `pass`. Passes must be taken in order, since the count is
// worked out from the band of pass - 1. Away from the page's ends, the lines kept are the head's
// lines minus one pass step, which is why checkLayout() refuses a step longer than the head.
void BandTracker::carryOver(int pass) {
    const BandWindow band = bandOf(m_Header, pass);
    m_Needed = band.end - band.start;
    if (band.start > 0 && band.start < m_Header.m_TotalLines) {
        // The lines the previous band shares with this one stay; the
        // previous band's end counts only up to the last scan line.
        const std::int64_t previousAnchor = bandAnchor(m_Header, std::int64_t{pass} - 1);
        const std::int64_t previousEnd =
            std::min<std::int64_t>(previousAnchor + headLines(m_Header), m_Header.m_TotalLines);
        m_Stored = previousEnd - band.start;
    }
    // Otherwise (a band still at the page top, or one past the page) the
    // worker keeps its count.
    m_Start = band.start;
}

// Counts one more scan line and returns true on the line that brings the band to its full height.
// The test is for equality, so lines stored beyond that return false again.
bool BandTracker::store() {
    ++m_Stored;
    return m_Stored == m_Needed;
}

// The first factors are widened so that the products are formed in 64 bits. The line may lie above
// or below the page; nothing is clipped here.
std::int64_t nozzleScanLine(const JobHeader& h, int pass, int nozzle) {
    return std::int64_t{h.m_PassStep} * pass + std::int64_t{h.m_NozzlePitch} * nozzle + h.m_LineOffset;
}

// The highest record index plus one. If the widest column is 5, interleave 2 gives 5 / 2 + 1 = 3
// records, for columns 0/1, 2/3 and 4/5; interleave 1 gives 6.
int recordsPerPlate(const JobHeader& h) {
    const int widest = widestColumn(h);
    if (widest < 0 || h.m_Interleave < 1) {
        return 0;
    }
    return widest / h.m_Interleave + 1;
}

// The inverse of column / interleave for one pass. At interleave 2, record 3 of an odd pass is
// column 7, reached from x = 6. At interleave 1 the record number is the column itself, so records
// of the other parity have no column on this pass and give nothing, as do those past the
// conversion's limit.
std::optional<int> columnOfRecord(const JobHeader& h, int pass, int record) {
    if (record < 0 || h.m_Interleave < 1 || h.m_Interleave > 2) {
        return std::nullopt;
    }
    const int parity = passParity(h, pass);
    const std::int64_t column = h.m_Interleave == 2 ? std::int64_t{record} * 2 + parity : record;
    const std::int64_t loop = column - parity;  // the even x the conversion steps through
    if (loop < 0 || loop % 2 != 0 || loop >= std::int64_t{h.m_ColumnCount} + kColumnSpan) {
        return std::nullopt;
    }
    return static_cast<int>(column);
}

// Shifts the column by the nozzle's row offset. The pixel is not clipped, so it can lie outside
// the page.
Pixel pixelOf(const JobHeader& h, int pass, int column, int nozzle) {
    return {std::int64_t{column} + nozzleColumnOffset(nozzle), nozzleScanLine(h, pass, nozzle)};
}

// Returns the problems found, or an empty list for a usable header. Single fields come first, and
// their faults are gathered together; the later checks divide by and loop over those fields, so
// they run only once the fields hold.
std::vector<std::string> checkLayout(const JobHeader& h, std::size_t mappingSize) {
    std::vector<std::string> problems;
    auto problem = [&](std::string text) { problems.push_back(std::move(text)); };

    if (h.m_LineLength < 1) {
        problem(say("a scan line needs at least one pixel (line length ", h.m_LineLength, ")"));
    }
    if (h.m_TotalLines < 1) {
        problem(say("the page needs at least one scan line (", h.m_TotalLines, " given)"));
    }
    if (!isHeadResolution(h.m_Resolution)) {
        problem(say("resolution ", h.m_Resolution, " is not one of the head's: 600000, 900000, 1200000, 1500000"));
    }
    if (h.m_Interleave < 1 || h.m_Interleave > 2) {
        problem(say("interleave ", h.m_Interleave,
                    " cannot be used: a record is column / interleave, so only 1 and 2 keep the columns of a pass "
                    "in records of their own"));
    }
    if (h.m_NozzlePitch < 1) {
        problem(say("nozzle pitch ", h.m_NozzlePitch, " must be at least 1 scan line"));
    }
    if (h.m_PassStep < 1) {
        problem(say("pass step ", h.m_PassStep, " must be at least 1 scan line"));
    }
    // Both factors are tested again so that a bad one is reported once, by its own check, and not
    // also as a bad product.
    if (h.m_Interleave >= 1 && h.m_NozzlePitch >= 1 && std::int64_t{h.m_Interleave} * h.m_NozzlePitch > 32767) {
        problem(say("interleave × nozzle pitch (", std::int64_t{h.m_Interleave} * h.m_NozzlePitch,
                    ") does not fit the worker's 16-bit pass cycle"));
    }
    if (h.m_PlateCount < 1 || h.m_PlateCount > kMaxPlates) {
        problem(say("a job has 1 to ", kMaxPlates, " plates (", h.m_PlateCount, " given)"));
    }
    // No bit from kMaxPlates up may be set, and the number of set bits must equal the plate count:
    // plates 0, 2 and 5 are mask 0x25 with a count of 3.
    if ((h.m_PlateMask >> kMaxPlates) != 0 ||
        std::popcount(h.m_PlateMask) != h.m_PlateCount) {
        problem(say("the plate mask 0x", std::hex, h.m_PlateMask, std::dec, " must name exactly the ", h.m_PlateCount,
                    " plates, among plate numbers 0 to 13"));
    }
    if (!problems.empty()) {
        return problems;  // what follows needs a sane geometry
    }

    const std::int64_t head = headLines(h);
    const int passes = passCount(h);
    const int depth = passDepth(h.m_Resolution);

    if (h.m_PassStep > head) {
        problem(say("pass step ", h.m_PassStep, " is longer than the head (", head,
                    " scan lines at nozzle pitch ", h.m_NozzlePitch,
                    "): the carry-over cannot keep the lines two bands share"));
    }

    // Step and pitch are positive by now, so the last nozzle of the last pass has the highest scan
    // line, and testing that one covers the rest.
    const std::int64_t lastLine =
        std::int64_t{h.m_PassStep} * (passes - 1) + std::int64_t{h.m_NozzlePitch} * (kNozzles - 1) + h.m_LineOffset;
    if (lastLine > kInt32Max || std::int64_t{h.m_LineOffset} < kInt32Min ||
        std::int64_t{h.m_PassStep} * passes > kInt32Max) {
        problem(say("with line offset ", h.m_LineOffset, ", pass step ", h.m_PassStep, " and nozzle pitch ",
                    h.m_NozzlePitch, " the scan lines of the last pass do not fit the worker's 32-bit arithmetic"));
        // The pass loop below is left out for such a header, as its pass numbers and lines are out
        // of range.
        return problems;
    }

    // The band holds the lines the carry-over and the stores put there (the
    // driver stores none past the page); every nozzle that falls on the page
    // must sample one of them.
    const int running = passesOnPage(h);
    if (running == 0) {
        const std::int64_t top = nozzleScanLine(h, 0, 0);
        const std::int64_t bottom = nozzleScanLine(h, passes - 1, kNozzles - 1);
        problem(say("no pass puts a nozzle on the page: with line offset ", h.m_LineOffset, ", pass step ",
                    h.m_PassStep, " and nozzle pitch ", h.m_NozzlePitch, " the head's ", passes,
                    " passes cover scan lines ", top, " to ", bottom, ", and the page has lines 0 to ",
                    h.m_TotalLines - 1));
        return problems;
    }
    std::int64_t widestBand = 0;
    for (int pass = 0; pass < running; ++pass) {
        const BandWindow band = bandOf(h, pass);
        // Lines of the band that are on the page; 0 when the band is still wholly above it.
        const std::int64_t held =
            std::max<std::int64_t>(std::min<std::int64_t>(band.end, h.m_TotalLines) - band.start, 0);
        widestBand = std::max(widestBand, held);
        const auto nozzles = nozzlesOnPage(h, pass);
        if (!nozzles) {
            continue;  // the head is wholly off the page on this pass
        }
        const std::int64_t first = nozzleScanLine(h, pass, 0);
        // Scan lines rise with the nozzle number, so if the first and last nozzles on the page
        // sample lines inside the band, those between do too.
        const std::int64_t top = first + std::int64_t{h.m_NozzlePitch} * nozzles->first;
        const std::int64_t bottom = first + std::int64_t{h.m_NozzlePitch} * nozzles->last;
        const std::string holds = held > 0
                                      ? say("the band holds scan lines ", band.start, " to ", band.start + held - 1)
                                      : std::string("the band holds no scan line yet");
        std::string where;
        if (top < band.start || held == 0) {
            where = say("nozzle ", nozzles->first, " samples scan line ", top, ", but ", holds);
        } else if (bottom >= band.start + held) {
            where = say("nozzle ", nozzles->last, " samples scan line ", bottom, ", but ", holds);
        }
        if (!where.empty()) {
            // Nozzle 0 may sit 0 to pitch - 1 lines below the band's anchor: one more and the last
            // nozzle would leave the band's end. Pitch 1 therefore leaves a single valid offset,
            // pitch 4 leaves four.
            const std::int64_t lowest = -std::int64_t{depth} * h.m_PassStep;
            problem(say("line offset ", h.m_LineOffset, " puts samples outside the band: on pass ", pass, " ", where,
                        ". With pass step ", h.m_PassStep, ", nozzle pitch ", h.m_NozzlePitch, " and pass depth ",
                        depth, " the line offset must lie between ", lowest, " and ", lowest + h.m_NozzlePitch - 1));
            // One offset serves the whole job, so the first pass that fails is enough to report.
            break;
        }
    }

    // A scan line takes one byte per pixel. The size is set by the fullest band clipped to the
    // page, so a short page can do with a buffer smaller than the head's full height.
    const std::int64_t bandBytes = widestBand * h.m_LineLength;
    if (bandBytes > h.m_BandBufferSize) {
        problem(say("a band of ", widestBand, " scan lines (", bandBytes, " bytes) is larger than the band buffer of ",
                    h.m_BandBufferSize, " bytes"));
    }
    if (h.m_BandBufferSize >= k4GiB) {
        problem(say("a band buffer of ", h.m_BandBufferSize, " bytes is beyond the worker's 32-bit sizes"));
    }

    const std::int64_t records = recordsPerPlate(h);
    const std::int64_t plateBytes = records * kRecordBytes;
    if (records == 0) {
        problem(say("the conversion covers no column (column count ", h.m_ColumnCount, ")"));
    }
    if (std::int64_t{h.m_PlateStride} < plateBytes) {
        problem(say("a plate's ", records, " records (", plateBytes, " bytes) overrun the plate stride of ",
                    h.m_PlateStride, " bytes"));
    }
    // The last plate needs room for its records only, not for a whole stride: four plates take
    // three strides plus one plate's records.
    const std::int64_t outputNeeded = std::int64_t{h.m_PlateStride} * (h.m_PlateCount - 1) + plateBytes;
    if (h.m_OutputSize < static_cast<std::uint64_t>(outputNeeded)) {
        problem(say("the output region of ", h.m_OutputSize, " bytes is smaller than the ", outputNeeded,
                    " bytes the records of every plate take"));
    }
    if (h.m_OutputSize >= static_cast<std::uint64_t>(k4GiB)) {
        problem(say("an output region of ", h.m_OutputSize, " bytes is beyond the worker's 32-bit sizes"));
    }
    // The data region starts with one scan line for each plate, and the output offset counts from
    // the start of that region, so it must not fall inside those lines.
    const std::int64_t dataBytes = std::int64_t{h.m_PlateCount} * h.m_LineLength;
    if (std::int64_t{h.m_OutputOffset} < dataBytes) {
        problem(say("the output region at offset ", h.m_OutputOffset, " overlaps the scan lines of the data region (",
                    dataBytes, " bytes)"));
    }
    const std::uint64_t areaNeeded = ovraconv::kDataRegionOffset + std::uint64_t{h.m_OutputOffset} + h.m_OutputSize;
    if (areaNeeded > mappingSize) {
        problem(say("the shared job area of ", mappingSize, " bytes is smaller than the ", areaNeeded,
                    " bytes the header describes"));
    }
    return problems;
}

// Builds the header and sizes for a request, or throws LayoutError. It checks here what would be
// lost in narrowing or would break the sums below, and leaves resolution, interleave, pitch and
// line offset to checkLayout().
Layout deriveLayout(const LayoutRequest& request) {
    const Geometry& g = request.geometry;
    std::vector<std::string> problems;
    auto fits16 = [&](const char* what, int value) {
        if (value < std::numeric_limits<std::int16_t>::min() || value > std::numeric_limits<std::int16_t>::max()) {
            problems.push_back(say(what, " ", value, " does not fit the header's 16-bit field"));
        }
    };
    fits16("interleave", g.interleave);
    fits16("nozzle pitch", g.nozzlePitch);
    fits16("pass step", g.passStep);
    if (request.width < 1 || request.height < 1) {
        problems.push_back(say("the page of ", request.width, " x ", request.height, " pixels is empty"));
    }
    // A width below 1 is already reported above and must not reach the division.
    if (request.bandBufferLines && request.width >= 1) {
        const std::int64_t lines = *request.bandBufferLines;
        // The most lines whose bytes stay below 4 GiB: a width of 10000 allows 4294967295 / 10000
        // = 429496.
        const std::int64_t most = (k4GiB - 1) / request.width;
        if (lines < 1) {
            problems.push_back(say("band buffers need at least one scan line (", lines, " asked for)"));
        } else if (lines > most) {
            problems.push_back(say("band buffers of ", lines, " scan lines of ", request.width,
                                   " pixels are beyond the worker's 32-bit sizes (at most ", most, " lines)"));
        }
    }
    if (request.plateNumbers.empty() || request.plateNumbers.size() > kMaxPlates) {
        problems.push_back(say("a job has 1 to ", kMaxPlates, " plates (", request.plateNumbers.size(), " given)"));
    }
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < request.plateNumbers.size(); ++i) {
        const int number = request.plateNumbers[i];
        if (number < 0 || number >= kMaxPlates) {
            // Ascending order also rules out duplicates, so the mask ends up with one bit for each
            // plate in the request.
            problems.push_back(say("plate number ", number, " is outside 0 to 13"));
        } else if (i > 0 && number <= request.plateNumbers[i - 1]) {
            problems.push_back("plate numbers must ascend: the worker takes the plates in the order of their numbers");
        } else {
            mask |= 1U << number;
        }
    }
    // Must come before the header is filled, because the casts below would silently cut values
    // that do not fit.
    if (!problems.empty()) {
        throw LayoutError(std::move(problems));
    }

    Layout layout;
    JobHeader& h = layout.header;
    const std::int64_t plates = static_cast<std::int64_t>(request.plateNumbers.size());
    h.m_LineLength = request.width;
    h.m_TotalLines = request.height;
    h.m_Resolution = g.resolution;
    // Row offsets reach up to 528 columns back, so the conversion runs 528
    // columns past the page's right edge to bring every row over every pixel.
    h.m_ColumnCount = request.width + kWidestRowOffset - kColumnSpan;
    h.m_Interleave = static_cast<std::int16_t>(g.interleave);
    h.m_NozzlePitch = static_cast<std::int16_t>(g.nozzlePitch);
    h.m_LineOffset = g.lineOffset;
    h.m_PassStep = static_cast<std::int16_t>(g.passStep);
    h.m_PlateCount = static_cast<std::int32_t>(plates);
    // Without a requested size the buffer holds the full height of the head. A negative pitch is
    // held at 0 here and is reported by checkLayout().
    const std::int64_t bandLines = request.bandBufferLines.value_or(std::int64_t{g.nozzlePitch} * kNozzles);
    h.m_BandBufferSize = std::max<std::int64_t>(bandLines, 0) * request.width;
    // Reads the column count and interleave from the header, so both must be set before this call.
    const std::int64_t records = recordsPerPlate(h);
    const std::int64_t stride = records * kRecordBytes;
    const std::int64_t output = stride * plates;
    const std::int64_t dataBytes = plates * request.width;
    // Rounds up to a multiple of 16: four plates of 1001 bytes take 4004, and the output starts at
    // 4016.
    const std::int64_t outputOffset = (dataBytes + 15) / 16 * 16;
    // Tested in 64 bits, before the casts to the header's 32-bit fields.
    if (stride > std::numeric_limits<std::uint32_t>::max() ||
        outputOffset > std::numeric_limits<std::uint32_t>::max()) {
        throw LayoutError({say("a page ", request.width, " pixels wide is too wide for the header's 32-bit offsets")});
    }
    h.m_PlateStride = static_cast<std::uint32_t>(stride);
    h.m_PlateMask = mask;
    h.m_OutputOffset = static_cast<std::uint32_t>(outputOffset);
    h.m_OutputSize = static_cast<std::uint64_t>(output);
    layout.mappingSize = ovraconv::kDataRegionOffset + static_cast<std::size_t>(outputOffset + output);
    // The passes worth running, which can be fewer than passCount() gives.
    layout.passCount = passesOnPage(h);
    layout.recordsPerPlate = static_cast<int>(records);

    // The finished header goes through the same checks as any other, against the mapping size just
    // worked out.
    problems = checkLayout(h, layout.mappingSize);
    if (!problems.empty()) {
        throw LayoutError(std::move(problems));
    }
    return layout;
}

}  // namespace ovra::job
