#pragma once

// Shared by the pedal editor's tests: reach into the editor, build a
// processor with its editor in a fresh home, and render the embedded pedal
// pictures the way the face should show them.

#include "editor_test_harness.h"

#include "editor/ChorusPlovanEditor.h"
#include "editor/PedalFaceLayout.h"
#include "plugin/PluginProcessor.h"

#include <BinaryData.h>

#include <memory>

namespace chorusplovan {
struct EditorTestAccess
{
    using Editor = ChorusPlovanEditor;

    static juce::Slider& rateKnob(Editor& e) { return e.rateKnob; }
    static juce::Slider& depthKnob(Editor& e) { return e.depthKnob; }
    static juce::TextButton& footswitch(Editor& e) { return e.footswitchButton; }
    static juce::TextButton& settingsButton(Editor& e) { return e.settingsButton; }
    static juce::TextButton& presetButton(Editor& e) { return e.presetButton; }
    static SettingsPanel& settingsPanel(Editor& e) { return e.settingsPanel; }
    static PresetBrowser& presetBrowser(Editor& e) { return e.presetBrowser; }
    static ManualPanel& manualPanel(Editor& e) { return e.manualPanel; }
    static PongGame& pongGame(Editor& e) { return e.pongGame; }
    static float& pressLevel(Editor& e) { return e.pressLevel; }
    static bool effectOn(const Editor& e) { return e.effectOn; }
    static bool pongShown(const Editor& e) { return e.pongShown; }
    static juce::Image& background(Editor& e) { return e.background; }
    static juce::Image& backgroundOff(Editor& e) { return e.backgroundOff; }
    static juce::Image& footswitchCap(Editor& e) { return e.footswitchCap; }
    static juce::AlertWindow* welcomeBox(Editor& e) { return e.welcomeBox.get(); }
    static void showWelcomeBox(Editor& e) { e.showWelcomeBox(); }
};
} // namespace chorusplovan

namespace editortest {
using chorusplovan::ChorusPlovanEditor;
using chorusplovan::ChorusPlovanProcessor;
using Access = chorusplovan::EditorTestAccess;

inline juce::Image pedalPictureOn()
{
    return juce::ImageCache::getFromMemory(BinaryData::PedalBackground_png, BinaryData::PedalBackground_pngSize);
}

inline juce::Image pedalPictureOff()
{
    return juce::ImageCache::getFromMemory(BinaryData::PedalBackgroundOff_png, BinaryData::PedalBackgroundOff_pngSize);
}

// The margins' colour round the face.
inline const juce::Colour editorBackground{0xFF2A2A2C};

// A picture scaled into an editor of the given size as the face must show it:
// centred, aspect kept, margins in the background colour.
inline juce::Image faceAsShown(const juce::Image& picture, int width, int height)
{
    juce::Image out(juce::Image::ARGB, width, height, true);
    juce::Graphics g(out);
    g.fillAll(editorBackground);
    const auto fit = chorusplovan::pedalface::fit(width, height, picture.getWidth(), picture.getHeight());
    g.drawImage(picture, fit.area());
    return out;
}

// Where the two pictures differ most (the LED, on real artwork), searched
// only where nothing is drawn over the face at the given size: not under the
// knobs' pointers, the footswitch cap, the top buttons or the resize corner.
inline juce::Point<int> mostChangedPoint(const juce::Image& on, const juce::Image& off,
                                         const juce::Array<juce::Rectangle<int>>& excluded)
{
    juce::Point<int> best;
    int bestDifference = -1;
    for (int y = 0; y < on.getHeight(); ++y)
        for (int x = 0; x < on.getWidth(); ++x)
        {
            bool skip = false;
            for (auto& r : excluded)
                skip = skip || r.contains(x, y);
            if (skip)
                continue;
            const auto a = on.getPixelAt(x, y);
            const auto b = off.getPixelAt(x, y);
            const int d = std::abs(a.getRed() - b.getRed()) + std::abs(a.getGreen() - b.getGreen()) +
                          std::abs(a.getBlue() - b.getBlue());
            if (d > bestDifference)
            {
                bestDifference = d;
                best = {x, y};
            }
        }
    return best;
}

// A processor and its editor in a fresh home. The first-run marker is written
// first, so no welcome box is posted and the message loop may run.
class PedalEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<ChorusPlovanProcessor>();
        auto marker = processor->getFirstRunFile();
        ASSERT_TRUE(marker.getParentDirectory().createDirectory());
        ASSERT_TRUE(marker.replaceWithText("{\"autoCalibrateAsked\": true}"));
        openEditor();
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
    }

    void openEditor()
    {
        editor.reset(dynamic_cast<ChorusPlovanEditor*>(processor->createEditorIfNeeded()));
        ASSERT_NE(editor, nullptr) << "createEditor must build the pedal editor";
        editor->setVisible(true);
    }

    juce::RangedAudioParameter& parameter(const char* id)
    {
        auto* p = processor->valueTreeState.getParameter(id);
        EXPECT_NE(p, nullptr) << id;
        return *p;
    }

    ScopedTemporaryHome home;
    std::unique_ptr<ChorusPlovanProcessor> processor;
    std::unique_ptr<ChorusPlovanEditor> editor;
};
} // namespace editortest
