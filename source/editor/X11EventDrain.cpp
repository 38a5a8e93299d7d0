#include "editor/X11EventDrain.h"

#if JUCE_LINUX
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstddef>
#include <string>
#endif

namespace chorusplovan {
namespace {
// Short enough that a click kept back is not felt, long enough to cost
// nothing: each look is one non-blocking read of the socket.
constexpr int drainIntervalMs = 20;

#if JUCE_LINUX
// Whether fd is a connection to an X server: a local socket named
// /tmp/.X11-unix/X<n> (maybe in the abstract namespace) or TCP port 6000+n.
bool isXServerConnection(int fd)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return false;
    if (peer.ss_family == AF_UNIX)
    {
        const auto& local = reinterpret_cast<const sockaddr_un&>(peer);
        const auto pathBytes = length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
        const std::string path(local.sun_path, std::min(pathBytes, sizeof(local.sun_path)));
        return path.find("/.X11-unix/X") != std::string::npos;
    }
    const auto port = peer.ss_family == AF_INET    ? ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port)
                      : peer.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port)
                                                   : 0;
    return port >= 6000 && port < 6100;
}
#endif
} // namespace

X11EventDrain::X11EventDrain()
{
#if JUCE_LINUX
    startTimer(drainIntervalMs);
#endif
}

X11EventDrain::~X11EventDrain()
{
    stopTimer();
}

void X11EventDrain::drainNow()
{
#if JUCE_LINUX
    // The X connection is identified once: a look at its socket costs a
    // system call, and it stays registered for as long as it is open. A
    // connection closed and opened again is looked for anew.
    static int xServerFd = -1;
    const auto fds = juce::LinuxEventLoopInternal::getRegisteredFds();
    if (std::find(fds.begin(), fds.end(), xServerFd) == fds.end())
    {
        const auto found = std::find_if(fds.begin(), fds.end(), isXServerConnection);
        xServerFd = found != fds.end() ? *found : -1;
    }
    // JUCE's handler for the X connection takes every event Xlib holds and
    // returns at once when it holds none.
    if (xServerFd >= 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(xServerFd);
#endif
}

void X11EventDrain::timerCallback()
{
    drainNow();
}

} // namespace chorusplovan
