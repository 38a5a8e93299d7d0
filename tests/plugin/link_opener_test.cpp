// Opening links: xdg-open is started directly, the link its only argument.
#include "shared/LinkOpener.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {
// A folder holding a stand-in xdg-open that records its arguments, put first
// on PATH for the lifetime of the object.
class StandInOpener
{
public:
    explicit StandInOpener(int exitCode = 0, bool install = true)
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
            const auto script = folder.getChildFile("xdg-open");
            script.replaceWithText("#!/bin/sh\n"
                                   "printf '%s' \"$#\" > '" +
                                       folder.getFullPathName() +
                                       "/count'\n"
                                       "printf '%s' \"$1\" > '" +
                                       folder.getFullPathName() +
                                       "/argument'\n"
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
        ::setenv("PATH", previousPath.c_str(), 1);
        folder.deleteRecursively();
    }

    void usePathOfOnlyThisFolder() { ::setenv("PATH", folder.getFullPathName().toRawUTF8(), 1); }

    bool ran() const { return folder.getChildFile("count").existsAsFile(); }
    juce::String argumentCount() const { return folder.getChildFile("count").loadFileAsString(); }
    juce::String argument() const { return folder.getChildFile("argument").loadFileAsString(); }
    juce::File markFile() const { return folder.getChildFile("mark"); }

private:
    juce::File folder;
    std::string previousPath;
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
        EXPECT_TRUE(tarnwick::openLinkInBrowser(link)) << link;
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

TEST(LinkOpener, AFailingOrMissingOpenerIsReportedAsFailure)
{
    {
        StandInOpener failing(3);
        EXPECT_FALSE(tarnwick::openLinkInBrowser("https://maker.example/plovan"));
        EXPECT_TRUE(failing.ran());
    }
    {
        StandInOpener none(0, false);
        none.usePathOfOnlyThisFolder();
        EXPECT_FALSE(tarnwick::openLinkInBrowser("https://maker.example/plovan"));
    }
}
