// The GUI wrapper gives a desktop on which a real message box opens, answers
// and closes.
#include "editor_test_harness.h"

TEST(GuiHarness, MessageBoxOpensAndReturnsItsResult)
{
    // Starts at a value the answer below does not use, so the final check passes only if the
    // callback has run.
    int result = -1;
    juce::AlertWindow::showAsync(juce::MessageBoxOptions()
                                     .withIconType(juce::MessageBoxIconType::QuestionIcon)
                                     .withTitle("Harness")
                                     .withMessage("Is there a desktop?")
                                     .withButton("Yes")
                                     .withButton("No"),
                                 [&result](int r) { result = r; });
    editortest::pumpMessages(100);

    auto* box = editortest::findTopLevel<juce::AlertWindow>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isOnDesktop());
    // Ends the modal state with 1 directly, without a click. The callback gets that 1 through the
    // message loop, so the pump must come before `result` is read, and `box` must not be used
    // after it.
    box->exitModalState(1);
    editortest::pumpMessages(100);

    EXPECT_EQ(result, 1);
    EXPECT_EQ(editortest::findTopLevel<juce::AlertWindow>(), nullptr);
}
