/*
 * Puts the global new and delete on malloc and free, with the forms of new defined here all
 * passing through allocateOrNull, where the call is counted and, while refusal is on, turned down.
 */
#include "tests/support/ReplacedAllocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_Allocations{0};
std::atomic<bool> g_Refused{false};

void* allocateOrNull(std::size_t bytes) noexcept {
    // The count comes first, so refused requests are in it too.
    ++g_Allocations;
    // malloc may answer a size of 0 with null, which would look like a refusal, so one byte is
    // asked for.
    return g_Refused.load() ? nullptr : std::malloc(bytes == 0 ? 1 : bytes);
}

void* allocate(std::size_t bytes) {
    if (void* block = allocateOrNull(bytes)) {
        return block;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t bytes) { return allocate(bytes); }
void* operator new[](std::size_t bytes) { return allocate(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return allocateOrNull(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return allocateOrNull(bytes); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace ovra::test {

long allocationsMade() { return g_Allocations.load(); }

RefusedAllocations::RefusedAllocations() { g_Refused = true; }
RefusedAllocations::~RefusedAllocations() { g_Refused = false; }

}  // namespace ovra::test
