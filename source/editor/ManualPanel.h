#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace chorusplovan {
// The help overlay: the title "Plovan Manual", a "Close" button and the
// manual's ten sections in a vertically scrolling view, laid over the whole
// editor. The owner shows and hides it; hiding keeps the scroll position.
class ManualPanel : public juce::Component
{
public:
    // The manual's text, laid out for the viewport's width. Its height is the
    // text's plus 16 px, so the last line never sits on the bottom edge.
    class Content : public juce::Component
    {
    public:
        Content() = default;
        ~Content() override;

        void paint(juce::Graphics& g) override;

        juce::AttributedString text;
        juce::TextLayout layout;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Content)
    };

    ManualPanel();
    ~ManualPanel() override;

    // Run on every click of "Close"; the owner hides the panel in it.
    std::function<void()> onClose;

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    // Owned here rather than by the viewport, which is told not to delete it.
    std::unique_ptr<Content> content;
    juce::Viewport viewport;
    juce::Label titleLabel;
    juce::TextButton closeButton{"Close"};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ManualPanel)
};
} // namespace chorusplovan
