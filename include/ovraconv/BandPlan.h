#pragma once
// Which scan lines the parent stores on each pass. The worker's carry-over
// sets up each pass's band: it keeps the lines the band shares with the
// previous one and says, through its replies, when the band is complete. A
// parent needs to know beforehand which scan line comes next and how many a
// band still wants (none at all on the first passes of a job, whose band may
// lie wholly above the page). BandPlan works that out from the header with
// the worker's own arithmetic.

#include <cstdint>

#include "ovraconv/export.h"
#include "ovraconv/wire.h"

namespace ovraconv {

struct Band {
    int pass = 0;                   // counted from 0
    std::int64_t start = 0;         // the scan line that band buffer line 0 holds
    std::int64_t firstLine = 0;     // the scan line to store first
    std::int64_t linesToStore = 0;  // stores this pass takes: lines firstLine, firstLine + 1, ...
};

// Low 31 bits of the resolution code divided by 150000: 4, 6, 8 or 10 for
// the head's four codes. The band of pass s starts (s - depth) * m_PassStep.
OVRACONV_API int passDepth(std::uint32_t resolution);
// Passes a job takes: until the band start reaches the page's last scan line.
OVRACONV_API int passCount(const JobHeader& header);
// Bytes the job area needs for the header's data and output regions.
OVRACONV_API std::uint64_t jobAreaSize(const JobHeader& header);

class OVRACONV_API BandPlan {
public:
    explicit BandPlan(const JobHeader& header);

    // The band of the next pass, as the worker's carry-over of that pass
    // sets it up; call once per pass, in order, each time after the previous
    // pass's stores.
    Band next();

private:
    std::int32_t m_TotalLines;
    std::int64_t m_PassStep;
    std::int64_t m_HeadLines;
    int m_Depth;
    int m_Pass = 0;
    std::int64_t m_Stored = 0;  // lines the band buffers hold, as the worker counts them
};

}  // namespace ovraconv
