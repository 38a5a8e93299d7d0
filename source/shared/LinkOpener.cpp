#include "shared/LinkOpener.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnwick {
namespace {
bool isBrowserLink(const juce::String& url)
{
    if (!(url.startsWithIgnoreCase("https://") || url.startsWithIgnoreCase("http://")))
        return false;
    // A link is printable ASCII (anything else is percent-encoded); spaces,
    // control characters and look-alike or direction-changing characters
    // could make the browser, or the reader, take it for something else.
    for (auto p = url.getCharPointer(); !p.isEmpty(); ++p)
        if (*p <= 0x20 || *p >= 0x7f)
            return false;
    return true;
}

// The first executable file called `name` in a directory named on PATH. Only
// absolute directories count: an empty or relative entry would mean the
// host's current folder.
std::string findOnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return {};

    const std::string entries(path);
    std::size_t start = 0;
    while (start <= entries.size())
    {
        auto end = entries.find(':', start);
        if (end == std::string::npos)
            end = entries.size();
        const auto folder = entries.substr(start, end - start);
        start = end + 1;

        if (folder.empty() || folder.front() != '/')
            continue;

        const auto candidate = folder + "/" + name;
        struct stat info
        {
        };
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Openers whose waiting thread could not be started; collected by a later
// call instead.
std::mutex lateOpenersMutex;
std::vector<pid_t> lateOpeners;

void reapLateOpeners()
{
    const std::lock_guard<std::mutex> lock(lateOpenersMutex);
    for (auto it = lateOpeners.begin(); it != lateOpeners.end();)
    {
        int status = 0;
        const auto result = ::waitpid(*it, &status, WNOHANG);
        it = (result == 0 || (result < 0 && errno == EINTR)) ? it + 1 : lateOpeners.erase(it);
    }
}

// A host may unload the plug-in while an opener still runs (some stay until
// the browser closes); the thread waiting for it must not then return into
// unmapped code. The first opener therefore keeps this module loaded for the
// rest of the process.
void keepThisModuleLoaded()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ::Dl_info info{};
        if (::dladdr(reinterpret_cast<void*>(&keepThisModuleLoaded), &info) != 0 && info.dli_fname != nullptr)
            ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    });
}

// Waits for the opener on a thread of its own, never on the caller's.
void collectInBackground(pid_t pid)
{
    keepThisModuleLoaded();
    try
    {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
            {
            }
        }).detach();
    }
    catch (const std::system_error&)
    {
        const std::lock_guard<std::mutex> lock(lateOpenersMutex);
        lateOpeners.push_back(pid);
    }
}

pid_t spawnOpener(const std::string& program, std::string link)
{
    char programName[] = "xdg-open";
    char* const argv[] = {programName, link.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    if (::posix_spawnattr_init(&attributes) != 0)
    {
        ::posix_spawn_file_actions_destroy(&actions);
        return -1;
    }

    // The opener gets no input and none of the host's open files (audio
    // devices, sessions), and the signal handling of a fresh program: a
    // signal the host ignores (hosts often ignore SIGHUP, SIGINT or SIGTERM)
    // or blocks would otherwise stay so in xdg-open and in the browser it
    // starts, which then could not be stopped as usual.
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    sigset_t noSignals, defaultSignals;
    sigemptyset(&noSignals);
    sigfillset(&defaultSignals);
    ::posix_spawnattr_setsigmask(&attributes, &noSignals);
    ::posix_spawnattr_setsigdefault(&attributes, &defaultSignals);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int result = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);

    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : -1;
}
} // namespace

bool openLinkInBrowser(const juce::String& url)
{
    reapLateOpeners();

    if (!isBrowserLink(url))
        return false;

    const auto program = findOnPath("xdg-open");
    if (program.empty())
        return false;

    const pid_t pid = spawnOpener(program, url.toStdString());
    if (pid < 0)
        return false;

    collectInBackground(pid);
    return true;
}
} // namespace tarnwick
