// The built Standalone program's PRESETS menu, driven with the real pointer:
// once an item is chosen the menus are gone from the pedal at once, also
// while the question the item led to is up.
#include "editor_test_harness.h"
#include "x11_windows.h"

#include <cstdlib>
#include <functional>

using namespace editortest;

namespace {
#ifdef PLOVAN_STANDALONE_PROGRAM
const char* const standaloneProgram = PLOVAN_STANDALONE_PROGRAM;
#else
const char* const standaloneProgram = nullptr;
#endif

bool waitFor(const std::function<bool()>& done, int deadlineMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) deadlineMs;
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep(10);
    }
    return true;
}

// xdotool's output, or an empty string when it fails.
juce::String xdotool(const juce::StringArray& arguments)
{
    juce::StringArray command{"xdotool"};
    command.addArray(arguments);
    juce::ChildProcess process;
    if (!process.start(command))
        return {};
    const auto output = process.readAllProcessOutput();
    return process.waitForProcessToFinish(10000) && process.getExitCode() == 0 ? output : juce::String();
}

juce::Rectangle<int> geometryOf(const juce::String& window)
{
    juce::StringPairArray values;
    for (const auto& line : juce::StringArray::fromLines(xdotool({"getwindowgeometry", "--shell", window})))
        values.set(line.upToFirstOccurrenceOf("=", false, false), line.fromFirstOccurrenceOf("=", false, false));
    return {values["X"].getIntValue(), values["Y"].getIntValue(), values["WIDTH"].getIntValue(),
            values["HEIGHT"].getIntValue()};
}

// The visible windows of the program whose name is exactly this, newest last.
juce::StringArray windowsNamed(const juce::String& name)
{
    auto ids = juce::StringArray::fromLines(xdotool({"search", "--onlyvisible", "--name", "^" + name + "$"}));
    ids.removeEmptyStrings();
    return ids;
}

juce::StringArray clickAt(juce::Point<int> p)
{
    return {"mousemove", "--sync", juce::String(p.x), juce::String(p.y), "click", "1"};
}

class StandaloneMenus : public ::testing::Test
{
protected:
    ScopedTemporaryHome home;
    juce::ChildProcess program;

    void SetUp() override
    {
        if (standaloneProgram == nullptr || !juce::File(standaloneProgram).existsAsFile())
            GTEST_SKIP() << "the Standalone program is not built";
        if (!juce::File("/usr/bin/xdotool").existsAsFile())
            GTEST_SKIP() << "xdotool is not installed";
        // Not a first run, and a user preset to be asked about.
        const auto folder = home.library().getChildFile("Plovan");
        ASSERT_TRUE(folder.getChildFile("Presets").createDirectory());
        ASSERT_TRUE(folder.getChildFile("first_run.json").replaceWithText("{\"autoCalibrateAsked\": true}"));
        ASSERT_TRUE(folder.getChildFile("Presets/Calm.preset")
                        .replaceWithText("{\"name\": \"Calm\", \"params\": {\"depth\": 0.2, \"rate\": 0.3}}"));
        // The update check, if the program makes one, meets a closed port.
        for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            ::setenv(proxy, "http://127.0.0.1:9", 1);
        ASSERT_TRUE(program.start(juce::String(standaloneProgram), 0));
    }

    void TearDown() override
    {
        if (program.isRunning())
            program.kill();
    }
};

TEST_F(StandaloneMenus, ChosenMenusLeaveNothingBehind)
{
    juce::String window;
    ASSERT_TRUE(waitFor([&] {
        const auto found = windowsNamed("Plovan");
        window = found.isEmpty() ? juce::String() : found[0];
        return window.isNotEmpty() && !geometryOf(window).isEmpty();
    }));
    x11test::Connection x;
    ASSERT_TRUE(x.isOpen());
    const auto handle = (unsigned long) window.getLargeIntValue();

    // The pedal sits at the bottom of the window, inside an equal border on
    // three sides; PRESETS is centred 21 px below its top at the default size.
    juce::Rectangle<int> area;
    x11test::Grab before;
    ASSERT_TRUE(waitFor([&] {
        area = geometryOf(window);
        before = x.grab(handle);
        return before.width == area.getWidth() && area.getWidth() > 360;
    }));
    juce::Thread::sleep(1000); // the face drawn in full
    before = x.grab(handle);
    const int border = (area.getWidth() - 360) / 2;
    const juce::Point<int> presets{area.getCentreX(), area.getBottom() - border - 649 + 21};

    // The leftover came now and then: several tries.
    for (int attempt = 0; attempt < 6; ++attempt)
    {
        // Under openbox the first click after a box closed is now and then
        // not taken: clicked again, as a person would.
        for (int click = 0; click < 3 && windowsNamed("menu").size() != 1; ++click)
        {
            xdotool(clickAt(presets));
            waitFor([] { return windowsNamed("menu").size() == 1; }, 3000);
        }
        ASSERT_EQ(windowsNamed("menu").size(), 1) << "try " << attempt << ": no menu";
        juce::Thread::sleep(400); // read before a choice is made
        const auto menu = geometryOf(windowsNamed("menu")[0]);
        // "Delete User Preset..." is the last line; its sub-menu opens beside it.
        const juce::Point<int> deleteLine{menu.getCentreX(), menu.getBottom() - 14};
        xdotool({"mousemove", "--sync", juce::String(deleteLine.x), juce::String(deleteLine.y)});
        ASSERT_TRUE(waitFor([] { return windowsNamed("menu").size() == 2; })) << "the sub-menu opens";
        juce::Thread::sleep(400);
        juce::RectangleList<int> menus;
        juce::Rectangle<int> subMenu;
        for (const auto& id : windowsNamed("menu"))
        {
            const auto g = geometryOf(id);
            menus.add(g);
            if (g != menu)
                subMenu = g;
        }
        ASSERT_FALSE(subMenu.isEmpty());
        xdotool({"mousemove", "--sync", juce::String(subMenu.getX() + 6), juce::String(subMenu.getCentreY())});
        xdotool(clickAt(subMenu.getCentre()));

        juce::String question;
        ASSERT_TRUE(waitFor([&] {
            const auto found = windowsNamed("Delete Preset");
            question = found.isEmpty() ? juce::String() : found[0];
            return question.isNotEmpty() && windowsNamed("menu").isEmpty();
        })) << "the item asks before deleting";

        // Where the menus were, the window shows the pedal as before (but where
        // the question's box covers it).
        menus.clipTo(area);
        menus.subtract(geometryOf(question));
        ASSERT_FALSE(menus.isEmpty());
        int differing = 0, compared = 0;
        const bool clean = waitFor(
            [&] {
                const auto now = x.grab(handle);
                differing = compared = 0;
                if (now.width != before.width || now.height != before.height)
                    return false;
                for (const auto& r : menus)
                    for (int y = r.getY(); y < r.getBottom(); y += 2)
                        for (int x0 = r.getX(); x0 < r.getRight(); x0 += 2)
                        {
                            const auto p = juce::Point<int>(x0, y) - area.getPosition();
                            ++compared;
                            differing += now.at(p.x, p.y) != before.at(p.x, p.y) ? 1 : 0;
                        }
                return differing * 50 < compared;
            },
            2000);
        EXPECT_TRUE(clean) << "try " << attempt << ": " << differing << " of " << compared
                           << " pixels where the menus were still show them";

        // "Cancel", from the keyboard: the question has the focus.
        xdotool({"key", "Escape"});
        ASSERT_TRUE(waitFor([] { return windowsNamed("Delete Preset").isEmpty(); })) << "try " << attempt;
        juce::Thread::sleep(300);
    }
    EXPECT_TRUE(home.library().getChildFile("Plovan/Presets/Calm.preset").existsAsFile());
}
} // namespace
