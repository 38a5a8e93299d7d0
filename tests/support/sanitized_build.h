#pragma once

namespace testsupport {

// Whether this program runs on the sanitized copies of our libraries (the
// <test>_asan programs). Test sources are compiled once for both programs, so
// they ask at run time: this file is compiled into each kind separately.
bool sanitizedBuild() noexcept;

} // namespace testsupport
