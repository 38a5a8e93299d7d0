// Opening links: xdg-open is started directly, the link its only argument.
#include "shared/LinkOpener.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <string>

#include <pthread.h>
#include <unistd.h>

namespace {
// A folder holding a stand-in xdg-open that records its process id and
// arguments, put first on PATH for the lifetime of the object. It may sleep
// first, as an opener does that stays until the browser closes.
class StandInOpener
{
public:
    // extraCommands run in the opener's shell (no child of its own) before it
    // says it is done; "$dir" is the folder.
    explicit StandInOpener(int exitCode = 0, bool install = true, double sleepSeconds = 0.0,
                           const juce::String& extraCommands = {})
    {
        auto pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                           .getChildFile("plovan-opener-XXXXXX")
                           .getFullPathName()
                           .toStdString();
        if (::mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "cannot create " << pattern;
        folder = juce::File(pattern);

        if (install)
        {
            const auto dir = folder.getFullPathName();
            const auto script = folder.getChildFile("xdg-open");
            script.replaceWithText("#!/bin/sh\n"
                                   "dir='" +
                                       dir +
                                       "'\n"
                                       "printf '%s' \"$$\" > '" +
                                       dir + "/pid.tmp' && mv '" + dir + "/pid.tmp' '" + dir +
                                       "/pid'\n"
                                       "sleep " +
                                       juce::String(sleepSeconds) +
                                       "\n"
                                       "printf '%s' \"$#\" > '" +
                                       dir +
                                       "/count'\n"
                                       "printf '%s' \"$1\" > '" +
                                       dir + "/argument'\n" + extraCommands +
                                       "\n"
                                       ": > '" +
                                       dir +
                                       "/done'\n"
                                       "exit " +
                                       juce::String(exitCode) + "\n",
                                   false, false, "\n");
            script.setExecutePermission(true);
        }

        if (const char* old = std::getenv("PATH"))
            previousPath = old;
        ::setenv("PATH", (folder.getFullPathName().toStdString() + ":" + previousPath).c_str(), 1);
    }

    ~StandInOpener()
    {
        // An opener still running must not find its folder gone.
        if (folder.getChildFile("pid").existsAsFile())
            waitUntilDone();
        ::setenv("PATH", previousPath.c_str(), 1);
        folder.deleteRecursively();
    }

    void usePathOfOnlyThisFolder() { ::setenv("PATH", folder.getFullPathName().toRawUTF8(), 1); }

    // The opener runs on after the call that started it returned: waits up
    // to ten seconds for it to finish, and for its files to be gone before
    // the next run.
    bool waitUntilDone() const
    {
        return waitFor([this] { return done().existsAsFile(); });
    }
    void forget() const
    {
        for (auto* name : {"pid", "count", "argument", "done"})
            folder.getChildFile(name).deleteFile();
    }

    // The opener's process id once it has started, else 0.
    int pid() const
    {
        waitFor([this] { return folder.getChildFile("pid").existsAsFile(); });
        return folder.getChildFile("pid").loadFileAsString().getIntValue();
    }

    bool ran() const { return folder.getChildFile("count").existsAsFile(); }
    juce::String argumentCount() const { return folder.getChildFile("count").loadFileAsString(); }
    juce::String argument() const { return folder.getChildFile("argument").loadFileAsString(); }
    juce::File markFile() const { return folder.getChildFile("mark"); }
    juce::File file(const char* name) const { return folder.getChildFile(name); }

    template <typename Condition>
    static bool waitFor(Condition condition, int milliseconds = 10000)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        while (!condition())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;
            juce::Thread::sleep(5);
        }
        return true;
    }

private:
    juce::File done() const { return folder.getChildFile("done"); }

    juce::File folder;
    std::string previousPath;
};

// What the process table says of a process: 'Z' for a zombie nobody has
// collected, 0 once it is gone.
char processState(int pid)
{
    const auto stat = juce::File("/proc/" + juce::String(pid) + "/stat").loadFileAsString();
    const auto afterName = stat.fromLastOccurrenceOf(")", false, false).trimStart();
    return afterName.isEmpty() ? 0 : (char) afterName[0];
}

// The hexadecimal mask on the line "key:" of a /proc status text; -1 when
// there is none.
long long statusMask(const juce::String& status, const juce::String& key)
{
    for (const auto& line : juce::StringArray::fromLines(status))
        if (line.startsWith(key + ":"))
            return line.fromFirstOccurrenceOf(":", false, false).trim().getHexValue64();
    return -1;
}

// While it lives, this process ignores SIGHUP, SIGINT and SIGTERM and the
// calling thread blocks SIGUSR1, SIGUSR2 and SIGWINCH, as a host may.
class ScopedHostSignals
{
public:
    ScopedHostSignals()
    {
        struct sigaction ignore
        {
        };
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (size_t i = 0; i < ignored.size(); ++i)
            ::sigaction(ignored[i], &ignore, &previousActions[i]);

        sigset_t block;
        sigemptyset(&block);
        for (int s : {SIGUSR1, SIGUSR2, SIGWINCH})
            sigaddset(&block, s);
        ::pthread_sigmask(SIG_BLOCK, &block, &previousMask);
    }

    ~ScopedHostSignals()
    {
        ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
        for (size_t i = 0; i < ignored.size(); ++i)
            ::sigaction(ignored[i], &previousActions[i], nullptr);
    }

private:
    const std::array<int, 3> ignored{SIGHUP, SIGINT, SIGTERM};
    std::array<struct sigaction, 3> previousActions{};
    sigset_t previousMask{};
};
} // namespace

TEST(LinkOpener, TheLinkIsTheOpenersOnlyArgumentAndNoShellReadsIt)
{
    StandInOpener opener;
    const auto mark = opener.markFile().getFullPathName();
    const juce::String links[] = {
        "https://maker.example/plovan",
        "https://maker.example/a?x=1&y=2;z#top",
        "https://maker.example/\"$(touch${IFS}" + mark + ")\"",
        "https://maker.example/`touch${IFS}" + mark + "`",
        "https://maker.example/';touch${IFS}" + mark + ";'",
        "https://maker.example/\"&&touch${IFS}" + mark + "&&\"",
        "http://maker.example/plain",
    };
    for (const auto& link : links)
    {
        opener.forget();
        EXPECT_TRUE(tarnwick::openLinkInBrowser(link)) << link;
        ASSERT_TRUE(opener.waitUntilDone()) << link;
        EXPECT_EQ(opener.argumentCount(), "1") << link;
        EXPECT_EQ(opener.argument(), link);
        EXPECT_FALSE(opener.markFile().exists()) << link;
    }
}

TEST(LinkOpener, TextThatIsNotAWebLinkIsNotOpened)
{
    StandInOpener opener;
    const char* texts[] = {
        "",
        "--help",
        "file:///etc/passwd",
        "/etc/passwd",
        "javascript:alert(1)",
        "https://maker.example/a b",
        "https://maker.example/\nnext",
        "https://maker.example/\xe2\x80\xaegnp.exe",
    };
    for (const auto* text : texts)
    {
        EXPECT_FALSE(tarnwick::openLinkInBrowser(juce::String::fromUTF8(text))) << text;
        EXPECT_FALSE(opener.ran()) << text;
    }
}

// The opener's exit status comes too late to be reported: what counts at
// once is whether it could be started at all.
TEST(LinkOpener, OnlyAnOpenerThatCannotBeStartedIsReportedAsFailure)
{
    {
        StandInOpener failing(3);
        EXPECT_TRUE(tarnwick::openLinkInBrowser("https://maker.example/plovan"));
        EXPECT_TRUE(failing.waitUntilDone());
    }
    {
        StandInOpener none(0, false);
        none.usePathOfOnlyThisFolder();
        EXPECT_FALSE(tarnwick::openLinkInBrowser("https://maker.example/plovan"));
    }
}

// An opener that stays until the browser closes must not hold up the click
// (on the message thread, the host's whole interface would freeze), and once
// it ends it is collected without waiting for another click.
TEST(LinkOpener, ASlowOpenerNeitherHoldsUpTheCallNorStaysAZombie)
{
    StandInOpener slow(0, true, 2.0);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE(tarnwick::openLinkInBrowser("https://maker.example/plovan"));
    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - started;
    EXPECT_LT(elapsedMs, 1000.0) << "the call waited for the opener";

    const int pid = slow.pid();
    ASSERT_GT(pid, 0);
    EXPECT_NE(processState(pid), 0) << "the opener should still be sleeping";
    ASSERT_TRUE(slow.waitUntilDone());
    EXPECT_TRUE(StandInOpener::waitFor([pid] { return processState(pid) == 0; }))
        << "the finished opener is left as process state " << processState(pid);
}

// The opener and the browser it starts must answer signals as any program
// does, whatever the host ignores or blocks. The stand-in reads its own
// status with shell built-ins only, so what it reports is the state the
// opener was started in.
TEST(LinkOpener, TheOpenerStartsWithDefaultSignalsAndNoneBlocked)
{
    StandInOpener opener(0, true, 0.0,
                         "while IFS= read -r line; do\n"
                         "  case \"$line\" in Sig*) printf '%s\\n' \"$line\" >> \"$dir/signals\";; esac\n"
                         "done < /proc/self/status");
    {
        ScopedHostSignals hostSignals;
        const auto host = juce::File("/proc/thread-self/status").loadFileAsString();
        ASSERT_EQ(statusMask(host, "SigIgn") & 0x4003, 0x4003) << host; // bits of signals 1, 2 and 15
        ASSERT_NE(statusMask(host, "SigBlk"), 0) << host;

        ASSERT_TRUE(tarnwick::openLinkInBrowser("https://maker.example/plovan"));
    }
    ASSERT_TRUE(opener.waitUntilDone());

    // glibc's posix_spawn leaves the two signals it reserves for itself below
    // SIGRTMIN (thread cancellation and set*id) ignored in every child it
    // starts; no program can name them, and glibc installs its handlers
    // before it uses them.
    long long reserved = 0;
    for (int s = 32; s < SIGRTMIN; ++s)
        reserved |= 1LL << (s - 1);

    const auto signals = opener.file("signals").loadFileAsString();
    EXPECT_EQ(statusMask(signals, "SigIgn") & ~reserved, 0) << signals;
    EXPECT_EQ(statusMask(signals, "SigBlk"), 0) << signals;
}
