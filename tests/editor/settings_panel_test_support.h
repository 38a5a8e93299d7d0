#pragma once

// Shared by the settings panel tests: a processor in a temporary home with its
// panel, ways to reach the panel's controls by their texts, and the saved
// calibration file.

#include "editor_test_harness.h"

#include "editor/SettingsPanel.h"
#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"

#include <memory>

namespace settingstest {
using chorusplovan::ChorusPlovanProcessor;
using chorusplovan::SettingsPanel;
namespace params = chorusplovan::params;

template <typename T, typename Predicate>
T* findChild(juce::Component& parent, Predicate&& matches)
{
    for (auto* child : parent.getChildren())
        if (auto* typed = dynamic_cast<T*>(child))
            if (matches(*typed))
                return typed;
    return nullptr;
}

inline juce::TextButton& buttonNamed(juce::Component& panel, const juce::String& text)
{
    auto* button = findChild<juce::TextButton>(panel, [&](juce::TextButton& b) { return b.getButtonText() == text; });
    if (button == nullptr)
    {
        ADD_FAILURE() << "no button " << text;
        std::abort();
    }
    return *button;
}

inline juce::Label& labelStartingWith(juce::Component& panel, const juce::String& text)
{
    auto* label = findChild<juce::Label>(panel, [&](juce::Label& l) { return l.getText().startsWith(text); });
    if (label == nullptr)
    {
        ADD_FAILURE() << "no label " << text;
        std::abort();
    }
    return *label;
}

inline juce::Slider& levelSliderOf(juce::Component& panel)
{
    auto* slider = findChild<juce::Slider>(panel, [](juce::Slider&) { return true; });
    if (slider == nullptr)
    {
        ADD_FAILURE() << "no slider";
        std::abort();
    }
    return *slider;
}

inline juce::HyperlinkButton& updateLinkOf(juce::Component& panel)
{
    auto* link = findChild<juce::HyperlinkButton>(panel, [](juce::HyperlinkButton&) { return true; });
    if (link == nullptr)
    {
        ADD_FAILURE() << "no update link";
        std::abort();
    }
    return *link;
}

// The result line: the one label in the panel's 13-point font.
inline juce::Label& resultLabelOf(juce::Component& panel)
{
    auto* label = findChild<juce::Label>(panel, [](juce::Label& l) { return l.getFont().getHeight() == 13.0f; });
    if (label == nullptr)
    {
        ADD_FAILURE() << "no result label";
        std::abort();
    }
    return *label;
}

inline void click(juce::Button& button)
{
    editortest::mouseDown(button, editortest::centreOf(button));
    editortest::mouseUp(button, editortest::centreOf(button));
}

inline float plainOf(ChorusPlovanProcessor& processor, const char* id)
{
    return processor.valueTreeState.getRawParameterValue(id)->load();
}

inline void setPlain(ChorusPlovanProcessor& processor, const char* id, float plain)
{
    auto* p = processor.valueTreeState.getParameter(id);
    p->setValueNotifyingHost(p->convertTo0to1(plain));
}

// calibration.json as written, or a void var when there is none.
inline juce::var savedCalibration(const ChorusPlovanProcessor& processor)
{
    const auto file = processor.getCalibrationFile();
    if (!file.existsAsFile())
        return {};
    return juce::JSON::parse(file.loadFileAsString());
}

// A processor of its own in a temporary home, and its panel at the editor's size.
struct PanelRig
{
    explicit PanelRig(const chorusplovan::CalibrationTable* table = nullptr)
    {
        panel = table != nullptr ? std::make_unique<SettingsPanel>(processor, *table)
                                 : std::make_unique<SettingsPanel>(processor);
        panel->setSize(360, 649);
    }

    editortest::ScopedTemporaryHome home;
    ChorusPlovanProcessor processor;
    std::unique_ptr<SettingsPanel> panel;
};
} // namespace settingstest
