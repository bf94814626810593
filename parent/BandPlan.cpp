#include "ovraconv/BandPlan.h"

#include <algorithm>

namespace ovraconv {

namespace {

std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return a / b + (a % b != 0 && (a > 0) == (b > 0) ? 1 : 0); }

}  // namespace

int passDepth(std::uint32_t resolution) { return static_cast<int>(OVC_PASS_DEPTH(resolution)); }

int passCount(const JobHeader& header) {
    if (header.m_PassStep < 1 || header.m_TotalLines < 1) {
        return 0;
    }
    // Pass s starts its band at (s - depth) * step, and the last pass is the
    // last one whose band starts on the page.
    const std::int64_t count = passDepth(header.m_Resolution) + ceilDiv(header.m_TotalLines, header.m_PassStep);
    return static_cast<int>(std::min<std::int64_t>(count, 0x7FFFFFFF));
}

std::uint64_t jobAreaSize(const JobHeader& header) {
    return kDataRegionOffset + std::uint64_t{header.m_OutputOffset} + header.m_OutputSize;
}

BandPlan::BandPlan(const JobHeader& header)
    : m_TotalLines(header.m_TotalLines),
      m_PassStep(header.m_PassStep),
      m_HeadLines(std::int64_t{header.m_NozzlePitch} * kNozzles),
      m_Depth(passDepth(header.m_Resolution)) {}

Band BandPlan::next() {
    // The carry-over's arithmetic: the band of pass s runs from
    // (s - depth) * step, but not before line 0, for one head height.
    const std::int64_t anchor = (m_Pass - m_Depth) * m_PassStep;
    const std::int64_t start = std::max<std::int64_t>(anchor, 0);
    const std::int64_t needed = anchor + m_HeadLines - start;
    if (start > 0 && start < m_TotalLines) {
        // The lines the previous band shares with this one stay; the
        // previous band counts only up to the page's last line.
        const std::int64_t previousEnd =
            std::min<std::int64_t>((m_Pass - 1 - m_Depth) * m_PassStep + m_HeadLines, m_TotalLines);
        m_Stored = previousEnd - start;
    }
    // Otherwise (a band at the top of the page, or one past its end) the
    // worker keeps its count.
    Band band;
    band.pass = m_Pass;
    band.start = start;
    band.firstLine = start + m_Stored;
    band.linesToStore = std::max<std::int64_t>(needed - m_Stored, 0);
    m_Stored += band.linesToStore;
    ++m_Pass;
    return band;
}

}  // namespace ovraconv
