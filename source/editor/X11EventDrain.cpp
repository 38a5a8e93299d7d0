#include "editor/X11EventDrain.h"

#if JUCE_LINUX
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>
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
    // The X connections (JUCE's, and any other the program watches) are
    // identified once: a look at a socket costs a system call, and they stay
    // registered for as long as they are open. When the registered sockets
    // change, they are looked for anew.
    static std::vector<int> registered, xServerFds;
    const auto fds = juce::LinuxEventLoopInternal::getRegisteredFds();
    if (fds != registered)
    {
        registered = fds;
        xServerFds.clear();
        std::copy_if(fds.begin(), fds.end(), std::back_inserter(xServerFds), isXServerConnection);
    }
    // The handler of each X connection takes every event Xlib holds and
    // returns at once when it holds none.
    for (const int fd : xServerFds)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(fd);
#endif
}

void X11EventDrain::timerCallback()
{
    drainNow();
}

} // namespace chorusplovan
