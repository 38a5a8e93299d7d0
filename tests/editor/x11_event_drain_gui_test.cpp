// Input the X server sent while the program was waiting for a reply sits in
// Xlib's queue, where JUCE does not look until the socket wakes it again: a
// click that lands there must still be taken at once, however long nothing
// else happens.
#include "editor_test_harness.h"

#include "editor/X11EventDrain.h"

namespace {
bool runsToTheEnd(const juce::StringArray& command)
{
    juce::ChildProcess process;
    return process.start(command, 0) && process.waitForProcessToFinish(20000) && process.getExitCode() == 0;
}

bool waitFor(const std::function<bool()>& done, int deadlineMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) deadlineMs;
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        editortest::pumpMessages(5);
    }
    return true;
}

struct ClickTarget : juce::Component
{
    int clicks = 0;
    void mouseUp(const juce::MouseEvent&) override { ++clicks; }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::grey); }
};
} // namespace

TEST(X11EventDrain, AClickReadWhileWaitingForAReplyIsTakenAtOnce)
{
    if (!juce::File("/usr/bin/xdotool").existsAsFile())
        GTEST_SKIP() << "xdotool is not installed";
    const chorusplovan::X11EventDrain drain;
    ClickTarget target;
    target.setBounds(100, 100, 200, 150);
    target.addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
    target.setVisible(true);
    ASSERT_TRUE(waitFor([&] { return target.isShowing(); }, 10000));
    editortest::pumpMessages(300);

    const auto at = target.getScreenBounds().getCentre();
    ASSERT_TRUE(runsToTheEnd({"xdotool", "mousemove", "--sync", juce::String(at.x), juce::String(at.y)}));
    editortest::pumpMessages(100);
    for (int click = 1; click <= 5; ++click)
    {
        // The click reaches the server while the message loop stands still...
        ASSERT_TRUE(runsToTheEnd({"xdotool", "click", "1"}));
        juce::Thread::sleep(200);
        // ...and waiting for a reply (here the pointer's buttons) reads it
        // from the socket along with the reply.
        (void) juce::ComponentPeer::getCurrentModifiersRealtime();
        EXPECT_TRUE(waitFor([&] { return target.clicks == click; }, 2000)) << "click " << click << " was not taken";
    }
    target.removeFromDesktop();
}
