#pragma once
// The global operator new of a test program that compiles
// ReplacedAllocator.cpp in (a program of its own, since it replaces the
// allocator for everything the program holds): every allocation is counted,
// and a test can have them refused.

namespace ovra::test {

// Allocations made so far, by every kind of operator new.
long allocationsMade();

// While one lives, every operator new fails as it does when memory is short:
// the throwing kinds throw std::bad_alloc, the others give null.
class RefusedAllocations {
public:
    RefusedAllocations();
    ~RefusedAllocations();
    RefusedAllocations(const RefusedAllocations&) = delete;
    RefusedAllocations& operator=(const RefusedAllocations&) = delete;
};

}  // namespace ovra::test
