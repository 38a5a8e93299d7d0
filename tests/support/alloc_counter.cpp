#include "support/alloc_counter.h"

#include <cstdlib>
#include <dlfcn.h>
#include <malloc.h>
#include <new>
#include <pthread.h>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
// Plain thread-locals of trivial type: no allocation on first touch.
thread_local bool counting = false;
thread_local std::size_t allocCount = 0;
thread_local std::size_t freeCount = 0;
thread_local std::size_t lockCount = 0;

inline void noteAlloc()
{
    if (counting)
        ++allocCount;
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
} // namespace

namespace testsupport {

ScopedAllocCounter::ScopedAllocCounter()
    : startAllocs(allocCount), startFrees(freeCount), startLocks(lockCount), wasActive(counting)
{
    counting = true;
}

ScopedAllocCounter::~ScopedAllocCounter() { counting = wasActive; }

std::size_t ScopedAllocCounter::allocations() const { return allocCount - startAllocs; }
std::size_t ScopedAllocCounter::deallocations() const { return freeCount - startFrees; }
std::size_t ScopedAllocCounter::locks() const { return lockCount - startLocks; }

} // namespace testsupport

extern "C" {

void* malloc(size_t size)
{
    noteAlloc();
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size)
{
    noteAlloc();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size)
{
    noteAlloc();
    return __libc_realloc(p, size);
}
void free(void* p)
{
    if (p != nullptr && counting)
        ++freeCount;
    __libc_free(p);
}
void* memalign(size_t alignment, size_t size)
{
    noteAlloc();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size)
{
    noteAlloc();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size)
{
    noteAlloc();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

int pthread_mutex_lock(pthread_mutex_t* m)
{
    static auto real = nextSymbol<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    noteLock();
    return real(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l)
{
    static auto real = nextSymbol<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
    noteLock();
    return real(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l)
{
    static auto real = nextSymbol<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
    noteLock();
    return real(l);
}

} // extern "C"

void* operator new(std::size_t size)
{
    if (void* p = malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return malloc(size == 0 ? 1 : size); }
void* operator new(std::size_t size, std::align_val_t al)
{
    if (void* p = memalign(static_cast<std::size_t>(al), size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t al) { return operator new(size, al); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, std::size_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t) noexcept { free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { free(p); }
