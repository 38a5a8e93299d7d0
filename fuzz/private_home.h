#pragma once

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace fuzzsupport {
// Called from LLVMFuzzerInitialize. Never returns with HOME pointing at the
// real user folders: a fresh folder is claimed with mkdtemp, whoever runs us.
inline void usePrivateHome()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/plovan-fuzz-home-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    ::setenv("HOME", pattern.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), 1);
    // No X server: JUCE would otherwise try ":0.0", which may be anyone's.
    ::setenv("DISPLAY", ":65535", 1);
}
} // namespace fuzzsupport
