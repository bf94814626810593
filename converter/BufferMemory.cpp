/*
 * Hands out one process-wide table of allocation functions, built on first use and returned by
 * reference, so functions put into it serve every later caller.
 */
#include "converter/BufferMemory.h"

#include <cstdlib>

namespace ovra {
namespace {

void* allocateZeroedBlock(std::size_t bytes) { return std::calloc(bytes, 1); }
void* allocateBlock(std::size_t bytes) { return std::malloc(bytes); }
void releaseBlock(void* block) { std::free(block); }

}  // namespace

BufferMemory defaultBufferMemory() { return {&allocateZeroedBlock, &allocateBlock, &releaseBlock}; }

BufferMemory& bufferMemory() {
    static BufferMemory memory = defaultBufferMemory();
    return memory;
}

}  // namespace ovra
