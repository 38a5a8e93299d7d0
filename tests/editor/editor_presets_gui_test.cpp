// The PRESETS button of the pedal editor in a real window: a click opens the
// preset menu against it, and a factory preset picked there turns both knobs
// and sets both parameters.
#include "desktop_input_support.h"
#include "pedal_editor_support.h"
#include "preset_test_support.h"

using namespace editortest;

namespace {
class EditorPresets : public PedalEditorTest
{
protected:
    void SetUp() override
    {
        parkPointer();
        PedalEditorTest::SetUp();
        if (HasFatalFailure())
            return;
        editor->setTopLeftPosition(100, 100);
        editor->addToDesktop(juce::ComponentPeer::windowIsTemporary);
        pumpMessages(100);
        ASSERT_TRUE(editor->isShowing());
    }

    int menuIdOf(const juce::String& path, const juce::String& text)
    {
        for (const auto& line : presettest::linesOf(Access::presetBrowser(*editor).buildMenu()))
            if (line.path == path && line.text == text && !line.subMenu)
                return line.id;
        ADD_FAILURE() << "no menu item " << text << " under '" << path << "'";
        return 0;
    }

    // Clicks PRESETS and returns the menu it opened. Without a window
    // manager nothing focuses the menu and it soon dismisses itself, so the
    // caller answers it at once.
    juce::Component* clickPresets()
    {
        press(*editor, Access::presetButton(*editor), 30, 0);
        auto* menu = juce::Component::getCurrentlyModalComponent();
        if (menu == nullptr || menu == editor.get() || editor->isParentOf(menu))
            return nullptr;
        return menu;
    }
};

TEST_F(EditorPresets, DeepWarbleFromTheMenuMovesBothKnobs)
{
    auto& rate = Access::rateKnob(*editor);
    auto& depth = Access::depthKnob(*editor);
    ASSERT_NEAR(rate.getValue(), 0.975, 1e-6);
    ASSERT_NEAR(depth.getValue(), 0.5, 1e-6);
    const int deepWarble = menuIdOf("Factory", "Deep Warble");

    auto* menu = clickPresets();
    ASSERT_NE(menu, nullptr) << "a click on PRESETS opens a menu";
    EXPECT_TRUE(menu->isOnDesktop());
    // Shown against the button: below it, overlapping it sideways.
    const auto buttonArea = Access::presetButton(*editor).getScreenBounds();
    const auto menuArea = menu->getScreenBounds();
    EXPECT_GE(menuArea.getY(), buttonArea.getBottom() - 1) << menuArea.toString() << " / " << buttonArea.toString();
    EXPECT_LE(menuArea.getY(), buttonArea.getBottom() + 20) << menuArea.toString() << " / " << buttonArea.toString();
    EXPECT_TRUE(menuArea.getHorizontalRange().intersects(buttonArea.getHorizontalRange()));

    menu->exitModalState(deepWarble);
    pumpMessages(100);
    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr);

    EXPECT_NEAR(rate.getValue(), 1.7, 1e-5);
    EXPECT_NEAR(depth.getValue(), 1.0, 1e-6);
    EXPECT_NEAR(processor->valueTreeState.getRawParameterValue("rate")->load(), 1.7f, 1e-5f);
    EXPECT_NEAR(processor->valueTreeState.getRawParameterValue("depth")->load(), 1.0f, 1e-6f);
    EXPECT_EQ(Access::presetBrowser(*editor).getCurrentPresetName(), "Deep Warble");

    // The knobs' tooltips follow the new values as the host shows them.
    EXPECT_EQ(rate.getTooltip(), parameter("rate").getCurrentValueAsText());
    EXPECT_EQ(depth.getTooltip(), parameter("depth").getCurrentValueAsText());

    // Dismissed without a choice, the menu changes nothing.
    menu = clickPresets();
    ASSERT_NE(menu, nullptr);
    menu->exitModalState(0);
    pumpMessages(100);
    EXPECT_NEAR(rate.getValue(), 1.7, 1e-5);
    EXPECT_NEAR(depth.getValue(), 1.0, 1e-6);
}
} // namespace
