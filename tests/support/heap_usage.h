#pragma once

#include <cstddef>

namespace testsupport {

// Bytes of heap the program holds right now, from the allocator's own books
// (glibc's, or the sanitizer's in a sanitized program): what has been handed
// out and not given back, large blocks served by their own mappings included.
std::size_t liveHeapBytes() noexcept;

} // namespace testsupport
