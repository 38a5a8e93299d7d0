#include "support/alloc_counter.h"

#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <malloc.h>
#include <new>
#include <atomic>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

// Under AddressSanitizer (or ThreadSanitizer) the sanitizer's allocator must
// serve every block, or it could not check them: the counter then listens to
// the allocator's hooks instead of replacing malloc and operator new.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLOVAN_SANITIZER_OWNS_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PLOVAN_SANITIZER_OWNS_HEAP 1
#endif
#endif
#ifndef PLOVAN_SANITIZER_OWNS_HEAP
#define PLOVAN_SANITIZER_OWNS_HEAP 0
#endif

extern "C" {
#if PLOVAN_SANITIZER_OWNS_HEAP
int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                              void (*onFree)(const volatile void*));
size_t __sanitizer_get_current_allocated_bytes();
#endif
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);
void __libc_free(void*);
}

namespace {
// Plain thread-locals of trivial type: no allocation on first touch.
thread_local bool counting = false;
thread_local std::size_t allocCount = 0;
thread_local std::size_t freeCount = 0;
thread_local std::size_t lockCount = 0;
thread_local std::size_t largestBytes = 0;
thread_local std::size_t failFromBytes = SIZE_MAX;
thread_local std::size_t guardBytes = 0; // 0: no block is guarded

inline bool mustFail(std::size_t bytes)
{
    return bytes >= failFromBytes;
}

inline void noteAlloc(std::size_t bytes)
{
    if (counting)
    {
        ++allocCount;
        if (bytes > largestBytes)
            largestBytes = bytes;
    }
}

// calloc's product as asked for, saturated instead of wrapping.
inline std::size_t requestBytes(std::size_t n, std::size_t size)
{
    std::size_t bytes = 0;
    return __builtin_mul_overflow(n, size, &bytes) ? SIZE_MAX : bytes;
}
inline void noteLock()
{
    if (counting)
        ++lockCount;
}

template <typename Fn>
Fn nextSymbol(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Blocks that end at an inaccessible page (ScopedGuardedAllocations), each its
// own mapping. Any thread may free one, so a slot is claimed and released by
// its `start`; the table is scanned only while some block is alive. When it
// is full, blocks come from the ordinary heap.
struct GuardedBlock
{
    std::atomic<void*> start{nullptr};
    void* base = nullptr;
    std::size_t mappedSize = 0;
    std::size_t size = 0;
};
GuardedBlock guardedBlocks[64];
std::atomic<int> liveGuardedBlocks{0};

[[maybe_unused]] inline bool mustGuard(std::size_t bytes)
{
    return guardBytes != 0 && bytes == guardBytes;
}

[[maybe_unused]] void* guardedAlloc(std::size_t size)
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t aligned = (size + 15) & ~std::size_t{15};
    const std::size_t dataPages = (aligned + page - 1) / page;
    const std::size_t mappedSize = (dataPages + 1) * page;
    void* mapped = ::mmap(nullptr, mappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    auto* base = static_cast<char*>(mapped);
    ::mprotect(base + dataPages * page, page, PROT_NONE);
    void* start = base + dataPages * page - aligned;
    // The alignment slack must not read as a zero byte that ends a scan.
    std::memset(static_cast<char*>(start) + size, 0xa5, aligned - size);
    for (auto& block : guardedBlocks)
    {
        void* expected = nullptr;
        if (block.start.load() == nullptr && block.start.compare_exchange_strong(expected, base))
        {
            block.base = base;
            block.mappedSize = mappedSize;
            block.size = size;
            block.start.store(start);
            ++liveGuardedBlocks;
            return start;
        }
    }
    ::munmap(mapped, mappedSize);
    return nullptr;
}

[[maybe_unused]] GuardedBlock* findGuarded(void* p)
{
    if (p == nullptr || liveGuardedBlocks.load() == 0)
        return nullptr;
    for (auto& block : guardedBlocks)
        if (block.start.load() == p)
            return &block;
    return nullptr;
}

[[maybe_unused]] void freeGuarded(GuardedBlock& block)
{
    void* base = block.base;
    const std::size_t mappedSize = block.mappedSize;
    block.start.store(nullptr);
    --liveGuardedBlocks;
    ::munmap(base, mappedSize);
}
} // namespace

namespace testsupport {

ScopedAllocCounter::ScopedAllocCounter()
    : startAllocs(allocCount)
    , startFrees(freeCount)
    , startLocks(lockCount)
    , outerLargest(largestBytes)
    , wasActive(counting)
{
    counting = true;
    largestBytes = 0;
}

ScopedAllocCounter::~ScopedAllocCounter()
{
    counting = wasActive;
    if (outerLargest > largestBytes)
        largestBytes = outerLargest;
}

std::size_t ScopedAllocCounter::allocations() const
{
    return allocCount - startAllocs;
}
std::size_t ScopedAllocCounter::deallocations() const
{
    return freeCount - startFrees;
}
std::size_t ScopedAllocCounter::locks() const
{
    return lockCount - startLocks;
}
std::size_t ScopedAllocCounter::largestRequest() const
{
    return largestBytes;
}

std::size_t heapBytesInUse()
{
#if PLOVAN_SANITIZER_OWNS_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

ScopedAllocationFailure::ScopedAllocationFailure(std::size_t bytes)
    : previousLimit(failFromBytes)
{
    failFromBytes = bytes;
}

ScopedAllocationFailure::~ScopedAllocationFailure()
{
    failFromBytes = previousLimit;
}

ScopedGuardedAllocations::ScopedGuardedAllocations(std::size_t bytes)
    : previousBytes(guardBytes)
{
    guardBytes = available() ? bytes : 0;
}

ScopedGuardedAllocations::~ScopedGuardedAllocations()
{
    guardBytes = previousBytes;
}

bool ScopedGuardedAllocations::available()
{
    return !PLOVAN_SANITIZER_OWNS_HEAP;
}

} // namespace testsupport

#if PLOVAN_SANITIZER_OWNS_HEAP

namespace {
void onSanitizerMalloc(const volatile void*, std::size_t size)
{
    noteAlloc(size);
}
void onSanitizerFree(const volatile void* p)
{
    if (p != nullptr && counting)
        ++freeCount;
}
[[maybe_unused]] const int hooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(onSanitizerMalloc, onSanitizerFree);
} // namespace

extern "C" {

#else

extern "C" {

void* malloc(size_t size)
{
    noteAlloc(size);
    if (mustFail(size))
        return nullptr;
    if (mustGuard(size))
        if (void* guarded = guardedAlloc(size))
            return guarded;
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size)
{
    noteAlloc(requestBytes(n, size));
    if (mustFail(requestBytes(n, size)))
        return nullptr;
    if (mustGuard(requestBytes(n, size)))
        if (void* guarded = guardedAlloc(requestBytes(n, size))) // fresh mappings are zero
            return guarded;
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size)
{
    noteAlloc(size);
    if (mustFail(size))
        return nullptr;
    GuardedBlock* old = findGuarded(p);
    if (old == nullptr && !mustGuard(size))
        return __libc_realloc(p, size);
    // A guarded block on either side: move the bytes by hand.
    void* moved = mustGuard(size) ? guardedAlloc(size) : nullptr;
    if (moved == nullptr)
        moved = __libc_malloc(size);
    if (moved == nullptr)
        return nullptr;
    if (p != nullptr)
    {
        const std::size_t oldSize = old != nullptr ? old->size : malloc_usable_size(p);
        std::memcpy(moved, p, oldSize < size ? oldSize : size);
        if (old != nullptr)
            freeGuarded(*old);
        else
            __libc_free(p);
    }
    return moved;
}
void free(void* p)
{
    if (p != nullptr && counting)
        ++freeCount;
    if (GuardedBlock* block = findGuarded(p))
        freeGuarded(*block);
    else
        __libc_free(p);
}
void* memalign(size_t alignment, size_t size)
{
    noteAlloc(size);
    if (mustFail(size))
        return nullptr;
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size)
{
    noteAlloc(size);
    if (mustFail(size))
        return nullptr;
    return __libc_memalign(alignment, size);
}
void* valloc(size_t size)
{
    noteAlloc(size);
    if (mustFail(size))
        return nullptr;
    return __libc_valloc(size);
}
void* pvalloc(size_t size)
{
    noteAlloc(size);
    if (mustFail(size))
        return nullptr;
    return __libc_pvalloc(size);
}
int posix_memalign(void** out, size_t alignment, size_t size)
{
    noteAlloc(size);
    if (mustFail(size))
        return 12; // ENOMEM
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

#endif // PLOVAN_SANITIZER_OWNS_HEAP

// Every call that may block the thread waiting for another one: plain, timed
// and clock-based lock calls and condition waits. Templates cannot have C
// linkage, so each entry point forwards through this macro.
#define PLOVAN_COUNT_LOCK_CALL(name, params, args)                                                                     \
    int name params                                                                                                    \
    {                                                                                                                  \
        using Real = int(*) params;                                                                                    \
        static const Real real = nextSymbol<Real>(#name);                                                              \
        noteLock();                                                                                                    \
        return real args;                                                                                              \
    }

PLOVAN_COUNT_LOCK_CALL(pthread_mutex_lock, (pthread_mutex_t * m), (m))
PLOVAN_COUNT_LOCK_CALL(pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec* t), (m, t))
PLOVAN_COUNT_LOCK_CALL(pthread_mutex_clocklock, (pthread_mutex_t * m, clockid_t c, const struct timespec* t), (m, c, t))
PLOVAN_COUNT_LOCK_CALL(pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
PLOVAN_COUNT_LOCK_CALL(pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
PLOVAN_COUNT_LOCK_CALL(pthread_rwlock_timedrdlock, (pthread_rwlock_t * l, const struct timespec* t), (l, t))
PLOVAN_COUNT_LOCK_CALL(pthread_rwlock_timedwrlock, (pthread_rwlock_t * l, const struct timespec* t), (l, t))
PLOVAN_COUNT_LOCK_CALL(pthread_rwlock_clockrdlock, (pthread_rwlock_t * l, clockid_t c, const struct timespec* t),
                       (l, c, t))
PLOVAN_COUNT_LOCK_CALL(pthread_rwlock_clockwrlock, (pthread_rwlock_t * l, clockid_t c, const struct timespec* t),
                       (l, c, t))
PLOVAN_COUNT_LOCK_CALL(pthread_cond_wait, (pthread_cond_t * cv, pthread_mutex_t* m), (cv, m))
PLOVAN_COUNT_LOCK_CALL(pthread_cond_timedwait, (pthread_cond_t * cv, pthread_mutex_t* m, const struct timespec* t),
                       (cv, m, t))
PLOVAN_COUNT_LOCK_CALL(pthread_cond_clockwait,
                       (pthread_cond_t * cv, pthread_mutex_t* m, clockid_t c, const struct timespec* t), (cv, m, c, t))

#undef PLOVAN_COUNT_LOCK_CALL

} // extern "C"

#if !PLOVAN_SANITIZER_OWNS_HEAP

void* operator new(std::size_t size)
{
    if (void* p = malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t al)
{
    if (void* p = memalign(static_cast<std::size_t>(al), size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t al)
{
    return operator new(size, al);
}
void operator delete(void* p) noexcept
{
    free(p);
}
void operator delete[](void* p) noexcept
{
    free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    free(p);
}

#endif // !PLOVAN_SANITIZER_OWNS_HEAP
