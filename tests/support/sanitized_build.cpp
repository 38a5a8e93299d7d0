/*
 * Turns the compiler's AddressSanitizer macro into a function result, fixed at compile time.
 */
#include "support/sanitized_build.h"

namespace testsupport {

bool sanitizedBuild() noexcept
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

} // namespace testsupport
