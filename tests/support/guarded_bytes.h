#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace testsupport {

// A copy of some bytes that ends exactly where an inaccessible page begins:
// code that reads even one byte past them faults at once, instead of quietly
// reading whatever lies behind them, as it would in a heap block. Header-only,
// so that the fuzz targets use it too.
class GuardedBytes
{
public:
    GuardedBytes(const void* bytes, std::size_t size)
        : numBytes(size)
    {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t dataPages = (size + page - 1) / page;
        mappedSize = (dataPages + 1) * page;
        void* mapped = ::mmap(nullptr, mappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            std::abort();
        base = static_cast<std::uint8_t*>(mapped);
        if (::mprotect(base + dataPages * page, page, PROT_NONE) != 0)
            std::abort();
        start = base + dataPages * page - size;
        if (size > 0)
            std::memcpy(start, bytes, size);
    }
    ~GuardedBytes() { ::munmap(base, mappedSize); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    const std::uint8_t* data() const { return start; }
    std::size_t size() const { return numBytes; }

private:
    std::size_t numBytes;
    std::size_t mappedSize = 0;
    std::uint8_t* base = nullptr;
    std::uint8_t* start = nullptr;
};

} // namespace testsupport
