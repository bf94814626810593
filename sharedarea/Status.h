#pragma once
// The status codes of the dialogue with the parent, stored in the status word
// as signed 32-bit integers. The attachment also raises eOpenError and
// eCreateError as exceptions; those two are never written to the status word.

#include <cstdint>

namespace ovra {

enum ESharedMemoryStatus : std::int32_t {
    eReady = 1,                 // worker: set-up finished
    eCarryOverLine = 3,         // parent: carry the band tail over
    eCarryOverLineDone = 4,     // worker
    eStoreScrLine = 5,          // parent: store the lines of the data region
    eWaitScrLine = 6,           // worker: stored, band not complete
    eFullSetScrLine = 7,        // worker: stored, band complete
    eConvertAllPlate = 9,       // parent: convert the band of every plate
    eConvertAllPlateDone = 10,  // worker
    eEnd = 11,                  // parent: end the worker; never answered
    eAllocError = 13,           // worker: set-up could not get its buffers
    eOpenError = 14,            // inside the worker only
    eCreateError = 16,          // inside the worker only
};

}  // namespace ovra
