#pragma once

#include <cstddef>

// Counts heap allocations and blocking lock calls made by the current thread
// while a ScopedAllocCounter is alive. Linked into every test program: it
// interposes malloc and friends (so Eigen's and JUCE's own allocations are
// seen, not only operator new) and the pthread calls that wait for another
// thread: mutex and rwlock locks and condition waits.
namespace testsupport {

class ScopedAllocCounter
{
public:
    ScopedAllocCounter();
    ~ScopedAllocCounter();
    ScopedAllocCounter(const ScopedAllocCounter&) = delete;
    ScopedAllocCounter& operator=(const ScopedAllocCounter&) = delete;

    std::size_t allocations() const;    // malloc, calloc, realloc, aligned forms, operator new
    std::size_t deallocations() const;  // free of a non-null pointer
    std::size_t locks() const;          // mutex and rwlock locks (plain, timed, clock), condition waits
    std::size_t largestRequest() const; // bytes of the largest single allocation asked for

private:
    std::size_t startAllocs;
    std::size_t startFrees;
    std::size_t startLocks;
    std::size_t outerLargest;
    bool wasActive;
};

// The bytes the process's heap has handed out and not taken back, as the
// allocator itself counts them (glibc's, or the sanitizer's where it serves
// the heap): what the program keeps, measured rather than counted.
std::size_t heapBytesInUse();

// While alive, every allocation of at least `bytes` made by the current thread
// fails: malloc and its relatives return null and operator new throws
// std::bad_alloc, as when the address space is exhausted.
class ScopedAllocationFailure
{
public:
    explicit ScopedAllocationFailure(std::size_t bytes);
    ~ScopedAllocationFailure();
    ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
    ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;

private:
    std::size_t previousLimit;
};

// While alive, every block of exactly `bytes` that the current thread takes
// from malloc, calloc or realloc (operator new included) ends where an
// inaccessible page begins, up to 15 bytes later so that malloc's 16-byte
// alignment holds: code that reads well past a heap copy of outside data of
// that size faults at once. Only where this file serves the heap (`available`):
// under a sanitizer its allocator serves every block, and nothing is guarded.
class ScopedGuardedAllocations
{
public:
    explicit ScopedGuardedAllocations(std::size_t bytes);
    ~ScopedGuardedAllocations();
    ScopedGuardedAllocations(const ScopedGuardedAllocations&) = delete;
    ScopedGuardedAllocations& operator=(const ScopedGuardedAllocations&) = delete;

    static bool available();

private:
    std::size_t previousBytes;
};

} // namespace testsupport
