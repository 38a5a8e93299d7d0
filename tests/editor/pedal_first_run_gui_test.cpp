// The first editor ever opened offers auto-calibration in a message box, once:
// the marker it leaves behind keeps later editors quiet. An editor closed
// before it could ask keeps the offer for the next one, and a box never
// outlives its editor.
#include "pedal_editor_support.h"

using namespace editortest;

namespace {
const char* const welcomeTitle = "Welcome to Plovan";
const char* const welcomeMessage = "Auto-calibrate to ensure proper gain staging!";

int openAlertWindows()
{
    int n = 0;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (dynamic_cast<juce::AlertWindow*>(juce::TopLevelWindow::getTopLevelWindow(i)) != nullptr)
            ++n;
    return n;
}

juce::TextButton* buttonOf(juce::AlertWindow& box, const juce::String& text)
{
    for (auto* child : box.getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*>(child); b != nullptr && b->getButtonText() == text)
            return b;
    return nullptr;
}

// Lets messages run until a popup menu is on screen, and returns its window.
// An unfocused menu closes itself after a few milliseconds here (no window
// manager gives it focus), so look for it between short dispatch rounds.
juce::Component* waitForPopupMenu(int timeoutMs = 2000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (juce::Time::getMillisecondCounter() < end)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        auto* modal = juce::Component::getCurrentlyModalComponent();
        if (modal != nullptr && dynamic_cast<juce::AlertWindow*>(modal) == nullptr)
            return modal;
    }
    return nullptr;
}

juce::StringArray buttonTexts(juce::AlertWindow& box)
{
    juce::StringArray texts;
    for (auto* child : box.getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*>(child))
            texts.add(b->getButtonText());
    return texts;
}

class FirstRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<ChorusPlovanProcessor>();
        marker = processor->getFirstRunFile();
        ASSERT_FALSE(marker.exists());
    }

    void TearDown() override
    {
        editor.reset();
        pumpMessages(50);
        processor.reset();
        EXPECT_EQ(openAlertWindows(), 0);
    }

    // An editor on screen, as a host shows it.
    void openEditor()
    {
        editor.reset(dynamic_cast<ChorusPlovanEditor*>(processor->createEditorIfNeeded()));
        ASSERT_NE(editor, nullptr);
        editor->setVisible(true);
        editor->addToDesktop(juce::ComponentPeer::windowIsTemporary);
    }

    void closeEditor() { editor.reset(); }

    ScopedTemporaryHome home;
    std::unique_ptr<ChorusPlovanProcessor> processor;
    std::unique_ptr<ChorusPlovanEditor> editor;
    juce::File marker;
};
} // namespace

TEST_F(FirstRun, FirstEditorAsksOnceAndLeavesTheMarker)
{
    openEditor();
    EXPECT_FALSE(marker.exists()) << "nothing is written before the editor has been shown";
    pumpMessages(100);

    auto* box = findTopLevel<juce::AlertWindow>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(openAlertWindows(), 1);
    EXPECT_EQ(box, Access::welcomeBox(*editor));
    EXPECT_EQ(box->getName(), welcomeTitle);
    EXPECT_EQ(box->getDescription(), juce::String(welcomeTitle) + ". " + welcomeMessage);
    EXPECT_EQ(box->getAlertType(), juce::MessageBoxIconType::QuestionIcon);
    EXPECT_EQ(buttonTexts(*box), juce::StringArray({"Auto-Calibrate", "Not Now"}));
    EXPECT_TRUE(box->isCurrentlyModal());

    ASSERT_TRUE(marker.existsAsFile());
    const auto content = juce::JSON::parse(marker);
    EXPECT_TRUE(content.isObject());
    EXPECT_TRUE((bool) content.getProperty("autoCalibrateAsked", false));
    EXPECT_EQ(marker.getParentDirectory().findChildFiles(juce::File::findFiles, false, "*.tmp").size(), 0);

    // Answered: a later editor on this machine asks nothing.
    buttonOf(*box, "Not Now")->triggerClick();
    pumpMessages(100);
    EXPECT_EQ(openAlertWindows(), 0);
    EXPECT_FALSE(Access::settingsPanel(*editor).isVisible());
    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr);

    closeEditor();
    openEditor();
    pumpMessages(100);
    EXPECT_EQ(openAlertWindows(), 0);
}

TEST_F(FirstRun, AutoCalibrateOpensTheSettingsAndTheDeviceMenu)
{
    openEditor();
    pumpMessages(100);
    auto* box = findTopLevel<juce::AlertWindow>();
    ASSERT_NE(box, nullptr);

    buttonOf(*box, "Auto-Calibrate")->triggerClick();
    auto* menu = waitForPopupMenu();
    ASSERT_NE(menu, nullptr) << "the device menu did not open";

    auto& settings = Access::settingsPanel(*editor);
    EXPECT_EQ(openAlertWindows(), 0);
    EXPECT_EQ(Access::welcomeBox(*editor), nullptr);
    EXPECT_TRUE(settings.isVisible());
    EXPECT_GT(editor->getIndexOfChildComponent(&settings),
              editor->getIndexOfChildComponent(&Access::settingsButton(*editor)));

    // The menu is the real device menu: its first interface sets DI and a level.
    menu->exitModalState(1000);
    pumpMessages(100);
    EXPECT_EQ(processor->valueTreeState.getRawParameterValue("calibrationSource")->load(), 1.0f);
    EXPECT_TRUE(processor->calibrationDevice.get().isNotEmpty());

    // The result box it shows goes with the editor.
    EXPECT_EQ(openAlertWindows(), 1);
}

TEST_F(FirstRun, EditorClosedBeforeAskingKeepsTheOfferForTheNext)
{
    // Hosts open and close editors at once while scanning or restoring.
    openEditor();
    closeEditor();
    pumpMessages(100);
    EXPECT_EQ(openAlertWindows(), 0);
    EXPECT_FALSE(marker.exists()) << "the offer was never made";

    openEditor();
    pumpMessages(100);
    EXPECT_EQ(openAlertWindows(), 1);
    EXPECT_TRUE(marker.existsAsFile());
}

TEST_F(FirstRun, ClosingTheEditorTakesTheOpenBoxWithIt)
{
    openEditor();
    pumpMessages(100);
    ASSERT_EQ(openAlertWindows(), 1);

    closeEditor();
    EXPECT_EQ(openAlertWindows(), 0) << "the box goes at once, not later";
    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr);
    // The dismissed box's answer arrives after its editor is gone.
    pumpMessages(100);
    EXPECT_EQ(openAlertWindows(), 0);
    EXPECT_TRUE(marker.existsAsFile()) << "the user has seen the offer";
}

TEST_F(FirstRun, TwoEditorsOpenedTogetherAskOnce)
{
    auto second = std::make_unique<ChorusPlovanProcessor>();
    openEditor();
    std::unique_ptr<ChorusPlovanEditor> other(dynamic_cast<ChorusPlovanEditor*>(second->createEditorIfNeeded()));
    ASSERT_NE(other, nullptr);
    other->setVisible(true);
    other->addToDesktop(juce::ComponentPeer::windowIsTemporary);

    pumpMessages(100);
    EXPECT_EQ(openAlertWindows(), 1);

    other.reset();
    second.reset();
}

TEST_F(FirstRun, UnwritableMarkerStillAsksEveryTime)
{
    // A folder where the marker should be: it can never be written.
    ASSERT_TRUE(marker.createDirectory());

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        openEditor();
        pumpMessages(100);
        EXPECT_EQ(openAlertWindows(), 1);
        EXPECT_TRUE(marker.isDirectory());
        closeEditor();
        pumpMessages(50);
        EXPECT_EQ(openAlertWindows(), 0);
    }
    EXPECT_EQ(marker.getParentDirectory().findChildFiles(juce::File::findFiles, false, "*.tmp").size(), 0);
}
