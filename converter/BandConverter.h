#pragma once
// The worker's band converter: set up once from the job header, then driven
// by the command loop. Its operations take the shared-area lock themselves.

#include <cstdint>
#include <vector>

namespace ovra {

class BandConverter {
public:
    // Reads the job header under the lock, selects the plate profiles,
    // allocates the buffers and writes eReady or eAllocError.
    BandConverter();
    ~BandConverter();
    BandConverter(const BandConverter&) = delete;
    BandConverter& operator=(const BandConverter&) = delete;

    // Appends the data region's line of every plate; 1 when the band is complete.
    int store();
    // Converts the band of every plate into head line records.
    void convertAllPlate();
    // Moves the lines the next band shares to the front of the band buffers.
    void carryOut();

    // (fields and internal operations: to be filled in by the converter work)
};

}  // namespace ovra
