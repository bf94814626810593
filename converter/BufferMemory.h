#pragma once
// Where the converter's band buffers and carry-out buffer come from.
//
// Set-up is the only place that allocates; the converter's destructor gives
// the memory back through the same functions. The defaults are the C
// allocator. Tests put their own functions in to make a chosen allocation
// fail or to count allocations.

#include <cstddef>

namespace ovra {

struct BufferMemory {
    void* (*allocateZeroed)(std::size_t bytes);  // a band buffer, filled with zero
    void* (*allocate)(std::size_t bytes);        // the carry-out buffer
    void (*release)(void* block);                // either of them; null does nothing
};

// The functions in use; the process's one instance.
BufferMemory& bufferMemory();

// The C allocator's functions.
BufferMemory defaultBufferMemory();

}  // namespace ovra
