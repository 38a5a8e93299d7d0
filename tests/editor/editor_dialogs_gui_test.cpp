// The pedal's dialogs in a real window, driven through the X server the way
// a musician drives them: the real pointer clicks PRESETS and a menu item and
// the keys are typed at once (xdotool), while the program runs its own
// message loop. Runs with and without a window manager.
#include "desktop_input_support.h"
#include "pedal_editor_support.h"
#include "preset_test_support.h"
#include "support/sanitized_build.h"
#include "settings_panel_test_support.h"

#include "editor/PresetNameDialog.h"
#include "x11_windows.h"

#include <functional>
#include <iostream>

using namespace editortest;

namespace {
// Polls, running the message loop, until done() or the deadline: on a busy
// machine the program may take a while to answer.
bool waitFor(const std::function<bool()>& done, int deadlineMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) deadlineMs;
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        pumpMessages(5);
    }
    return true;
}

// Runs xdotool while the message loop keeps running, as a person's input
// arrives while the program goes on with its own work.
bool xdotool(const juce::StringArray& arguments)
{
    juce::StringArray command{"xdotool"};
    command.addArray(arguments);
    juce::ChildProcess process;
    if (!process.start(command, 0))
        return false;
    if (!waitFor([&] { return !process.isRunning(); }, 20000))
        return false;
    return process.getExitCode() == 0;
}

bool runs(const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (!process.start(command, 0))
        return false;
    return waitFor([&] { return !process.isRunning(); }, 20000) && process.getExitCode() == 0;
}

bool windowManagerRuns()
{
    juce::ChildProcess xprop;
    return xprop.start(juce::StringArray{"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}) &&
           xprop.readAllProcessOutput().contains("window id");
}

juce::StringArray clickAt(juce::Point<int> p)
{
    return {"mousemove", "--sync", juce::String(p.x), juce::String(p.y), "click", "1"};
}

// How many pixels of two pictures of the same size differ plainly to the eye
// (by more than a quarter of the range in some channel): a shade that only
// the numbers tell apart shows nobody where the focus is.
int plainlyDifferingPixels(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight();
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            const int d = juce::jmax(std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                                     std::abs(p.getBlue() - q.getBlue()));
            count += d > 64 ? 1 : 0;
        }
    return count;
}

// The item of an open menu (or of its open sub-menus) showing this text.
juce::Component* findMenuItem(juce::Component& menu, const juce::String& text)
{
    for (auto* child : menu.getChildren())
    {
        if (auto* handler = child->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == text)
            return child;
        if (auto* found = findMenuItem(*child, text))
            return found;
    }
    return nullptr;
}

juce::Component* findOpenMenuItem(const juce::String& text)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* window = desktop.getComponent(i); window != nullptr && window->isShowing())
            if (auto* item = findMenuItem(*window, text))
                return item;
    return nullptr;
}

// The whole screen as a PNG in PLOVAN_SCREENSHOT_DIR, when that is set, for a
// person to look at.
void saveScreenIfAsked(const juce::String& name)
{
    const auto* folder = std::getenv("PLOVAN_SCREENSHOT_DIR");
    if (folder == nullptr)
        return;
    juce::ChildProcess info;
    if (!info.start(juce::StringArray{"xwininfo", "-root"}))
        return;
    const auto text = info.readAllProcessOutput();
    const auto id = text.fromFirstOccurrenceOf("Window id: ", false, false).upToFirstOccurrenceOf(" ", false, false);
    x11test::Connection x;
    const auto screen = x.grab((unsigned long) id.getHexValue64());
    if (screen.width == 0)
        return;
    juce::Image image(juce::Image::RGB, screen.width, screen.height, false);
    for (int y = 0; y < screen.height; ++y)
        for (int x0 = 0; x0 < screen.width; ++x0)
            image.setPixelAt(x0, y, juce::Colour(0xff000000u | screen.at(x0, y)));
    const auto file = juce::File(folder).getChildFile(name + ".png");
    file.deleteFile();
    if (auto out = file.createOutputStream())
        juce::PNGImageFormat().writeImageToStream(image, *out);
}

// A window holding the editor below a title bar of its own, as the
// Standalone program shows it.
struct HostWindow : juce::DocumentWindow
{
    explicit HostWindow(juce::Component& editor)
        : juce::DocumentWindow("Plovan host", juce::Colours::darkgrey, juce::DocumentWindow::closeButton, true)
    {
        setContentNonOwned(&editor, true);
        setResizable(true, false);
    }
    void closeButtonPressed() override {}
};

// Run with the editor as a window of its own (as a plug-in host shows it)
// and inside a window with a title bar (as the Standalone program does).
class EditorDialogs : public PedalEditorTest, public ::testing::WithParamInterface<bool>
{
protected:
    std::unique_ptr<HostWindow> host;

    void SetUp() override
    {
        if (!juce::File("/usr/bin/xdotool").existsAsFile())
            GTEST_SKIP() << "xdotool is not installed";
        parkPointer();
        PedalEditorTest::SetUp();
        if (HasFatalFailure())
            return;
        if (GetParam())
        {
            host = std::make_unique<HostWindow>(*editor);
            host->setTopLeftPosition(60, 40);
            host->setVisible(true);
        }
        else
        {
            editor->setTopLeftPosition(60, 40);
            editor->addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
        }
        window().toFront(true);
        ASSERT_TRUE(waitFor([&] { return editor->isShowing(); }));
        pumpMessages(200);
    }

    void TearDown() override
    {
        if (host != nullptr)
            host->clearContentComponent();
        host.reset();
        if (editor != nullptr && editor->isOnDesktop())
            editor->removeFromDesktop();
        PedalEditorTest::TearDown();
    }

    juce::Component& window() { return host != nullptr ? static_cast<juce::Component&>(*host) : *editor; }

    chorusplovan::PresetBrowser& browser() { return Access::presetBrowser(*editor); }
    chorusplovan::PresetBrowser::NameDialog* dialog() { return browser().getNameDialog(); }

    // Clicks PRESETS with the real pointer and waits for the menu.
    // A menu that closes by itself before it is chosen from (it does when a
    // window manager moves the focus away meanwhile) is opened again, as a
    // person would.
    void openPresetMenu()
    {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            const auto at = Access::presetButton(*editor).getScreenBounds().getCentre();
            ASSERT_TRUE(xdotool(clickAt(at)));
            ASSERT_TRUE(waitFor([] { return findOpenMenuItem("Save Preset") != nullptr; })) << "no menu opened";
            // A person reads the menu before choosing; JUCE takes no choice
            // from a click within a quarter of a second of the menu opening.
            pumpMessages(400);
            if (findOpenMenuItem("Save Preset") != nullptr && juce::Component::getCurrentlyModalComponent() != nullptr)
                return;
            std::cout << "note: the menu closed by itself; opened again\n";
        }
        FAIL() << "the menu keeps closing by itself";
    }

    juce::File presetFile(const juce::String& name)
    {
        return browser().getPresetsFolder().getChildFile(name + ".preset");
    }

    // Clicks "Save Preset" with the real pointer, types the text at once,
    // then presses the keys.
    void clickSavePresetThen(const juce::String& text, const juce::StringArray& keys = {})
    {
        openPresetMenu();
        if (HasFatalFailure())
            return;
        auto* item = findOpenMenuItem("Save Preset");
        ASSERT_NE(item, nullptr);
        auto input = clickAt(item->getScreenBounds().getCentre());
        if (text.isNotEmpty())
            input.addArray({"type", "--delay", "12", text});
        ASSERT_TRUE(xdotool(input));
        if (!keys.isEmpty())
        {
            juce::StringArray press{"key"};
            press.addArray(keys);
            ASSERT_TRUE(xdotool(press));
        }
    }

    // Moves the window as a window manager or a person does, from outside,
    // and waits for the program to have seen it (a window manager's frame
    // may put it a little off). A program that does not know where its
    // window is puts the centred boxes off the pedal: that fails.
    void moveWindowTo(int x, int y)
    {
        const auto arrived = [&] {
            const auto at = window().getScreenPosition();
            return std::abs(at.x - x) <= 40 && std::abs(at.y - y) <= 40;
        };
        // A window manager takes the move as a request of its own.
        if (windowManagerRuns())
            ASSERT_TRUE(runs(
                {"wmctrl", "-i", "-r", windowId(), "-e", "0," + juce::String(x) + "," + juce::String(y) + ",-1,-1"}));
        else
            ASSERT_TRUE(xdotool({"windowmove", windowId(), juce::String(x), juce::String(y)}));
        EXPECT_TRUE(waitFor(arrived)) << "the program did not see the move to " << x << " " << y
                                      << ": it has the window at " << window().getScreenPosition().toString();
    }

    // Resizes the window the way a host resizes its plug-in's window, by the
    // program: how a window manager's resizes settle is the window's own
    // business, tested with the Standalone program.
    void resizeWindowTo(int width, int height)
    {
        window().setSize(width, height);
        EXPECT_TRUE(waitFor([&] { return window().getWidth() == width && window().getHeight() == height; }))
            << "the window is " << window().getBounds().toString();
    }

    bool focusIsOn(juce::Component& c)
    {
        return waitFor([&] { return juce::Component::getCurrentlyFocusedComponent() == &c; }, 3000);
    }

    unsigned long windowHandle()
    {
        return (unsigned long) (juce::pointer_sized_int) window().getPeer()->getNativeHandle();
    }
    juce::String windowId() { return juce::String((juce::int64) windowHandle()); }
};

// A click on "Save Preset", the pointer left where it was, and the name typed
// straight after the click: every key is in the name.
TEST_P(EditorDialogs, NameTypedRightAfterTheClickIsKeptWhole)
{
    const juce::String name = "My Chorus";
    int lost = 0;
    // The sanitized copy checks the same path for memory faults; the plain
    // programs make the count.
    const int tries = testsupport::sanitizedBuild() ? 4 : 20;
    for (int attempt = 0; attempt < tries; ++attempt)
    {
        clickSavePresetThen(name);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitFor([&] { return dialog() != nullptr; })) << "attempt " << attempt;
        const bool whole = waitFor([&] { return dialog()->nameEditor.getText() == name; }, 3000);
        if (!whole)
        {
            ++lost;
            ADD_FAILURE() << "attempt " << attempt << ": typed \"" << name << "\", the name reads \""
                          << dialog()->nameEditor.getText() << "\"";
        }
        EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), dialog()) << "a key opened something";
        ASSERT_TRUE(xdotool({"key", "Escape"}));
        ASSERT_TRUE(waitFor([&] { return dialog() == nullptr; })) << "Escape leaves the dialog";
    }
    EXPECT_EQ(lost, 0) << "of " << tries;
}

// Return saves and Escape cancels, from the name or from the buttons, which
// Tab reaches in turn without ever leaving the dialog; no key reaches the
// pedal beneath.
TEST_P(EditorDialogs, ReturnSavesEscapeCancelsAndTabStaysInside)
{
    clickSavePresetThen("Glass Pad", {"Return"});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitFor([&] { return dialog() == nullptr && presetFile("Glass Pad").existsAsFile(); }))
        << "Return saves and closes";
    EXPECT_EQ(juce::JSON::parse(presetFile("Glass Pad").loadFileAsString()).getProperty("name", {}).toString(),
              "Glass Pad");
    EXPECT_EQ(browser().getCurrentPresetName(), "Glass Pad");

    clickSavePresetThen("Never Kept", {"Escape"});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitFor([&] { return dialog() == nullptr; })) << "Escape cancels";
    pumpMessages(200);
    EXPECT_FALSE(presetFile("Never Kept").exists());
    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr) << "Escape opened something";

    // Nothing typed this time: a click the menu did not take (now and then
    // under openbox on a busy machine) is simply made again.
    for (int attempt = 0; attempt < 3 && dialog() == nullptr; ++attempt)
    {
        if (attempt > 0)
        {
            std::cout << "note: the click on Save Preset was not taken; clicked again\n";
            if (auto* menu = juce::Component::getCurrentlyModalComponent())
                menu->exitModalState(0);
            pumpMessages(300);
        }
        clickSavePresetThen({});
        ASSERT_FALSE(HasFatalFailure());
        waitFor([&] { return dialog() != nullptr; }, 3000);
    }
    ASSERT_NE(dialog(), nullptr);
    auto& d = *dialog();
    ASSERT_TRUE(focusIsOn(d.nameEditor));
    // Each button as drawn without the focus, to see that the focus shows.
    const auto unfocusedCancel = snapshot(d.cancelButton), unfocusedSave = snapshot(d.saveButton);
    const auto showsFocus = [&](juce::Component* button) {
        const auto& unfocused = button == &d.cancelButton ? unfocusedCancel : unfocusedSave;
        // A ring round the button is a few hundred pixels.
        return waitFor([&] { return plainlyDifferingPixels(snapshot(*button), unfocused) > 100; }, 3000);
    };
    struct Step
    {
        const char* key;
        juce::Component* focus;
    };
    const Step steps[] = {{"Tab", &d.cancelButton},     {"Tab", &d.saveButton},         {"Tab", &d.nameEditor},
                          {"shift+Tab", &d.saveButton}, {"shift+Tab", &d.cancelButton}, {"shift+Tab", &d.nameEditor}};
    for (const auto& step : steps)
    {
        ASSERT_TRUE(xdotool({"key", step.key}));
        EXPECT_TRUE(focusIsOn(*step.focus)) << step.key << " should focus " << step.focus->getName();
        if (step.focus != &d.nameEditor)
        {
            EXPECT_TRUE(showsFocus(step.focus)) << step.key << ": " << step.focus->getName() << " shows no focus";
        }
    }

    // Return on a focused "Cancel" cancels; the name typed is kept nowhere.
    ASSERT_TRUE(xdotool({"type", "Typed Then Dropped"}));
    ASSERT_TRUE(xdotool({"key", "Tab", "Return"}));
    ASSERT_TRUE(waitFor([&] { return dialog() == nullptr; })) << "Return on Cancel cancels";
    pumpMessages(200);
    EXPECT_FALSE(presetFile("Typed Then Dropped").exists());
    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr) << "Return reached the PRESETS button";

    // From "Save", Return saves what the name holds.
    clickSavePresetThen("Saved From Button", {"Tab", "Tab", "Return"});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(waitFor([&] { return dialog() == nullptr && presetFile("Saved From Button").existsAsFile(); }));
}

// After the Save dialog closes (saved or cancelled) and after a click on the
// pedal, the keyboard focus is on the pedal, where Return opens nothing; in
// the dialog, Space presses the focused button.
TEST_P(EditorDialogs, FocusReturnsToThePedal)
{
    const auto describe = [](juce::Component* c) -> std::string {
        if (c == nullptr)
            return "nothing";
        return (typeid(*c).name() + juce::String(" ") + c->getName()).toStdString();
    };
    const auto returnOpensNothing = [&](const char* after) {
        ASSERT_TRUE(xdotool({"key", "Return"}));
        pumpMessages(400);
        EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr)
            << "Return after " << after << " opened something";
        if (auto* open = juce::Component::getCurrentlyModalComponent())
            open->exitModalState(0);
        pumpMessages(200);
    };

    clickSavePresetThen("Saved By Return", {"Return"});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitFor([&] { return dialog() == nullptr && presetFile("Saved By Return").existsAsFile(); }));
    returnOpensNothing("saving");

    clickSavePresetThen("Cancelled By Escape", {"Escape"});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitFor([&] { return dialog() == nullptr; }));
    returnOpensNothing("cancelling");

    // Space on "Save", reached by Tab twice, saves.
    clickSavePresetThen("Saved By Space", {"Tab", "Tab", "space"});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(waitFor([&] { return dialog() == nullptr && presetFile("Saved By Space").existsAsFile(); }))
        << "Space on Save";
    returnOpensNothing("saving with Space");

    // The pedal as a whole has the focus: something inside it, and no
    // button, which Return would press.
    const auto focusIsOnThePedal = [&] {
        return waitFor(
            [&] {
                auto* focused = juce::Component::getCurrentlyFocusedComponent();
                return focused != nullptr && (focused == editor.get() || editor->isParentOf(focused)) &&
                       dynamic_cast<juce::Button*>(focused) == nullptr;
            },
            3000);
    };

    // A click on the face between the knobs and the footswitch.
    const auto face = editor->getScreenBounds();
    ASSERT_TRUE(xdotool(clickAt({face.getCentreX(), face.getY() + face.getHeight() * 2 / 5})));
    pumpMessages(200);
    EXPECT_TRUE(focusIsOnThePedal()) << "the pedal takes the focus on a click on its face";
    returnOpensNothing("a click on the pedal");

    // Tab from the pedal reaches PRESETS, which shows that it has the focus;
    // Space opens its menu, and once it closes the pedal has the focus again.
    auto& presets = Access::presetButton(*editor);
    const auto unfocused = snapshot(presets);
    ASSERT_TRUE(xdotool({"key", "Tab"}));
    EXPECT_TRUE(focusIsOn(presets)) << "Tab from the pedal";
    EXPECT_TRUE(waitFor([&] { return plainlyDifferingPixels(snapshot(presets), unfocused) > 100; }, 3000))
        << "PRESETS shows no focus";
    ASSERT_TRUE(xdotool({"key", "space"}));
    EXPECT_TRUE(waitFor([] { return findOpenMenuItem("Save Preset") != nullptr; })) << "Space on PRESETS";
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(waitFor([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
    EXPECT_TRUE(focusIsOnThePedal()) << "the menu closed, the focus is back on the pedal";
    returnOpensNothing("the menu closed");

    // A box opened while PRESETS has the focus (the delete question, answered
    // with Escape) leaves the focus with the pedal once it closes.
    ASSERT_TRUE(browser().savePreset("Calm"));
    ASSERT_TRUE(xdotool({"key", "Tab"}));
    ASSERT_TRUE(focusIsOn(presets));
    browser().confirmAndDeleteUserPreset(browser().getUserPresets().front());
    juce::AlertWindow* box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = findTopLevel<juce::AlertWindow>()) != nullptr && box->isShowing(); }));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(waitFor([&] { return findTopLevel<juce::AlertWindow>() == nullptr; })) << "Escape closes the box";
    EXPECT_TRUE(presetFile("Calm").existsAsFile()) << "Escape deleted the preset";
    EXPECT_TRUE(focusIsOnThePedal()) << "the box closed, the focus is back on the pedal, not on "
                                     << describe(juce::Component::getCurrentlyFocusedComponent());
    returnOpensNothing("the box closed");
}

// Each box stays centred on the pedal while its window is moved from outside,
// as a window manager or a person does, and resized.
TEST_P(EditorDialogs, BoxesStayCentredThroughMovesAndResizes)
{
    auto& panel = Access::settingsPanel(*editor);
    ASSERT_TRUE(browser().savePreset("Calm"));
    const auto calm = browser().getUserPresets().front();

    struct Box
    {
        const char* name;
        std::function<void()> open;
    };
    const Box boxes[] = {
        {"welcome",
         [&] {
             ASSERT_TRUE(processor->getFirstRunFile().deleteFile());
             Access::showWelcomeBox(*editor);
         }},
        {"calibration result",
         [&] {
             panel.setVisible(true);
             panel.toFront(false);
             panel.showCalibrationResult(12.5, 0);
         }},
        {"delete question", [&] { browser().confirmAndDeleteUserPreset(calm); }},
    };
    struct Geometry
    {
        int x, y, width, height;
    };
    // Moves alone, resizes alone and both, the box fitting on the screen.
    const Geometry geometries[] = {
        {300, 60, 360, 649}, {300, 60, 450, 811}, {600, 120, 450, 811}, {600, 120, 300, 541}, {350, 250, 360, 649}};

    for (const auto& box : boxes)
    {
        box.open();
        ASSERT_FALSE(HasFatalFailure()) << box.name;
        juce::AlertWindow* shown = nullptr;
        ASSERT_TRUE(waitFor([&] {
            return (shown = findTopLevel<juce::AlertWindow>()) != nullptr && shown->isShowing();
        })) << box.name;
        const auto centred = [&] {
            return shown->getScreenBounds().getCentre().getDistanceFrom(editor->getScreenBounds().getCentre()) <= 1;
        };
        for (const auto& g : geometries)
        {
            moveWindowTo(g.x, g.y);
            EXPECT_TRUE(waitFor(centred)) << box.name << " at " << shown->getScreenBounds().toString()
                                          << ", the pedal moved to " << editor->getScreenBounds().toString();
            resizeWindowTo(g.width, g.height);
            EXPECT_TRUE(waitFor(centred)) << box.name << " at " << shown->getScreenBounds().toString()
                                          << ", the pedal resized to " << editor->getScreenBounds().toString();
        }
        saveScreenIfAsked(juce::String(box.name).replace(" ", "-"));
        shown->exitModalState(0);
        ASSERT_TRUE(waitFor([&] { return findTopLevel<juce::AlertWindow>() == nullptr; })) << box.name;
        moveWindowTo(60, 40);
        resizeWindowTo(360, 649);
        pumpMessages(200);
    }
    EXPECT_TRUE(presetFile("Calm").existsAsFile()) << "the unanswered question deleted nothing";
}

// A hand-made name of any length and with line breaks is quoted on one line
// and cut short, so the rest of the question stays in the box.
TEST_P(EditorDialogs, DeleteQuestionQuotesNamesOnOneLine)
{
    const auto file = browser().getPresetsFolder().getChildFile("Odd.preset");
    const juce::String ellipsis = juce::String::charToString(0x2026);
    struct Case
    {
        juce::String name;
        juce::String shown; // empty: cut short
    };
    const Case cases[] = {
        {"Calm", "Calm"},
        {"Two\nLines\tand\rtab", "Two Lines and tab"},
        {juce::String::repeatedString("Long name ", 6000), {}},
        {"A\n" + juce::String::repeatedString("x", 60000), {}},
    };
    for (const auto& c : cases)
    {
        browser().confirmAndDeleteUserPreset({c.name, false, file, {}});
        juce::AlertWindow* box = nullptr;
        ASSERT_TRUE(waitFor([&] { return (box = findTopLevel<juce::AlertWindow>()) != nullptr && box->isShowing(); }));
        const auto message = chorusplovan::PresetBrowser::deleteQuestionText(c.name);
        const auto row = c.name.substring(0, 20).quoted();
        EXPECT_TRUE(message.startsWith("Delete the user preset \"")) << row;
        EXPECT_TRUE(message.endsWith("\"? This can't be undone.")) << row;
        EXPECT_FALSE(message.containsAnyOf("\n\r\t")) << row;
        if (c.shown.isNotEmpty())
            EXPECT_EQ(message, "Delete the user preset \"" + c.shown + "\"? This can't be undone.");
        else
        {
            EXPECT_TRUE(message.contains(ellipsis + "\"?")) << row;
            EXPECT_LT(message.length(), 200) << row;
        }
        // The box is no taller than a few lines of text: nothing was cut off
        // at the screen's edge.
        EXPECT_LT(box->getHeight(), 260) << row;
        EXPECT_TRUE(
            juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.contains(box->getScreenBounds()))
            << row;
        if (c.shown.isEmpty())
            saveScreenIfAsked("delete-question-long-name");
        box->exitModalState(0);
        ASSERT_TRUE(waitFor([&] { return findTopLevel<juce::AlertWindow>() == nullptr; }));
    }
}

// A menu chosen from is gone from the screen at once, also while the
// question it led to is up.
TEST_P(EditorDialogs, ClosedMenusAreRepaintedAway)
{
    ASSERT_TRUE(browser().savePreset("Calm"));
    juce::RectangleList<int> menuAreas;
    juce::AlertWindow* box = nullptr;
    // A click the menu does not take (now and then under openbox on a busy
    // machine) is tried again from the start.
    for (int attempt = 0; attempt < 3 && box == nullptr; ++attempt)
    {
        if (auto* open = juce::Component::getCurrentlyModalComponent())
            open->exitModalState(0);
        pumpMessages(300);
        openPresetMenu();
        ASSERT_FALSE(HasFatalFailure());
        auto* deleteMenu = findOpenMenuItem("Delete User Preset...");
        ASSERT_NE(deleteMenu, nullptr);
        ASSERT_TRUE(xdotool({"mousemove", "--sync", juce::String(deleteMenu->getScreenBounds().getCentreX()),
                             juce::String(deleteMenu->getScreenBounds().getCentreY())}));
        if (!waitFor([] { return findOpenMenuItem("Calm") != nullptr; }, 3000))
            continue;
        pumpMessages(400);

        menuAreas.clear();
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* w = desktop.getComponent(i); w != &window() && w->isShowing())
                menuAreas.add(w->getScreenBounds());
        auto* item = findOpenMenuItem("Calm");
        if (item == nullptr)
            continue;
        const auto at = item->getScreenBounds().getCentre();
        // Across to the item, then the click, as a hand moves.
        ASSERT_TRUE(
            xdotool({"mousemove", "--sync", juce::String(item->getScreenBounds().getX() + 4), juce::String(at.y),
                     "mousemove", "--sync", juce::String(at.x), juce::String(at.y), "click", "1"}));
        waitFor([&] { return (box = findTopLevel<juce::AlertWindow>()) != nullptr && box->isShowing(); }, 3000);
        if (box == nullptr)
            std::cout << "note: the click on a menu item was not taken; tried again\n";
    }
    ASSERT_NE(box, nullptr);
    pumpMessages(100);

    // What the window shows where the menus were (and the box is not) is the
    // pedal as it draws itself.
    x11test::Connection x;
    ASSERT_TRUE(x.isOpen());
    auto& top = window();
    const auto windowArea = top.getScreenBounds();
    juce::RectangleList<int> stale(menuAreas);
    stale.clipTo(editor->getScreenBounds());
    stale.subtract(box->getScreenBounds());
    ASSERT_FALSE(stale.isEmpty());
    int differing = 0, compared = 0;
    const auto matches = [&] {
        const auto shown = x.grab(windowHandle());
        const auto drawn = snapshot(top);
        differing = compared = 0;
        if (shown.width != top.getWidth() || shown.height != top.getHeight())
            return false;
        for (const auto& r : stale)
            for (int y = r.getY(); y < r.getBottom(); y += 2)
                for (int x0 = r.getX(); x0 < r.getRight(); x0 += 2)
                {
                    const auto p = juce::Point<int>(x0, y) - windowArea.getPosition();
                    const auto a = shown.at(p.x, p.y);
                    const auto b = drawn.getPixelAt(p.x, p.y);
                    const int d = std::abs((int) ((a >> 16) & 0xff) - b.getRed()) +
                                  std::abs((int) ((a >> 8) & 0xff) - b.getGreen()) +
                                  std::abs((int) (a & 0xff) - b.getBlue());
                    ++compared;
                    differing += d > 48 ? 1 : 0;
                }
        return differing * 50 < compared;
    };
    EXPECT_TRUE(waitFor(matches, 1500)) << differing << " of " << compared
                                        << " pixels where the menus were still differ from the pedal";
    saveScreenIfAsked("delete-question");
    box->exitModalState(0);
    pumpMessages(100);
}

INSTANTIATE_TEST_SUITE_P(Windows, EditorDialogs, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "InAWindow" : "OnTheDesktop";
                         });
} // namespace
