#pragma once

#include <csignal>

#include <sys/resource.h>

namespace testsupport {

// While it lives, no file this process writes can grow past `bytes`, as on a
// full disk: the write fails (SIGXFSZ, which would end the process, is
// ignored meanwhile). Both are put back as they were at the end.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        held = ::getrlimit(RLIMIT_FSIZE, &saved) == 0;
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit tiny = saved;
        tiny.rlim_cur = bytes;
        held = held && ::setrlimit(RLIMIT_FSIZE, &tiny) == 0;
    }

    ~ScopedFileSizeLimit()
    {
        if (held)
            ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }

    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

    // The limit is in force.
    bool isHeld() const noexcept { return held; }

private:
    rlimit saved{};
    void (*previousHandler)(int) = SIG_DFL;
    bool held = false;
};

} // namespace testsupport
