#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace chorusplovan
{
// The help overlay: a scrolling manual laid over the whole editor.
class ManualPanel : public juce::Component
{
public:
    ManualPanel();
    ~ManualPanel() override;

    std::function<void()> onClose;

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ManualPanel)
};
} // namespace chorusplovan
