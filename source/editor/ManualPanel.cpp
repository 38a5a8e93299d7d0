// The help overlay: construction, frame and layout of the scrolling manual.
#include "editor/ManualPanel.h"
#include "editor/PanelColours.h"

#include "editor/ManualText.h"

#include <cmath>

namespace chorusplovan {
namespace {
const juce::Colour panelFill = panelcolours::pageFill;
const juce::Colour panelOutline = panelcolours::pageOutline;

constexpr int margin = 16;
constexpr int headerHeight = 30;
constexpr int closeButtonWidth = 100;
// Kept free at the right of the text, under the (invisible) scroll bar.
constexpr float scrollBarAllowance = 24.0f;
// Space below the last line of text.
constexpr int bottomPadding = 16;

// Scrolling by wheel, trackpad or drag keeps working; the bar itself is never drawn.
void makeInvisible(juce::ScrollBar& bar)
{
    bar.setColour(juce::ScrollBar::backgroundColourId, juce::Colours::transparentBlack);
    bar.setColour(juce::ScrollBar::thumbColourId, juce::Colours::transparentBlack);
    bar.setColour(juce::ScrollBar::trackColourId, juce::Colours::transparentBlack);
    bar.setOpaque(false);
}
} // namespace

ManualPanel::Content::~Content() = default;

void ManualPanel::Content::paint(juce::Graphics& g)
{
    if (layout.getNumLines() <= 0)
        return;
    // Each run carries its own colour and font; this is only the fallback.
    g.setColour(juce::Colours::white);
    layout.draw(g, getLocalBounds().toFloat());
}

ManualPanel::ManualPanel()
{
    titleLabel.setText("Plovan Manual", juce::dontSendNotification);
    titleLabel.setFont(juce::Font(17.0f, juce::Font::bold));
    titleLabel.setColour(juce::Label::textColourId, kTextHeading);
    addAndMakeVisible(titleLabel);

    closeButton.setComponentID("manualCloseButton");
    panelcolours::styleCloseButton(closeButton);
    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    addAndMakeVisible(closeButton);

    viewport.setScrollBarsShown(true, false);
    makeInvisible(viewport.getVerticalScrollBar());
    makeInvisible(viewport.getHorizontalScrollBar());

    content = std::make_unique<Content>();
    content->text = buildManualText();

    viewport.setViewedComponent(content.get(), false);
    addAndMakeVisible(viewport);
}

ManualPanel::~ManualPanel() = default;

void ManualPanel::paint(juce::Graphics& g)
{
    g.fillAll(panelFill);
    g.setColour(panelOutline);
    g.drawRect(getLocalBounds().toFloat(), 1.0f);
}

void ManualPanel::resized()
{
    const int innerWidth = juce::jmax(0, getWidth() - 2 * margin);
    const int innerHeight = juce::jmax(0, getHeight() - 2 * margin);
    const int header = juce::jmin(innerHeight, headerHeight);
    const int closeWidth = juce::jmin(innerWidth, closeButtonWidth);

    closeButton.setBounds(margin + innerWidth - closeWidth, margin, closeWidth, header);
    titleLabel.setBounds(margin, margin, innerWidth - closeWidth, header);
    viewport.setBounds(margin, margin + header, innerWidth, innerHeight - header);

    const int viewWidth = viewport.getWidth();
    content->layout.createLayout(content->text, juce::jmax(1.0f, (float) viewWidth - scrollBarAllowance));
    const int contentHeight = (int) std::ceil(content->layout.getHeight() + (float) bottomPadding);
    content->setSize(juce::jmax(1, viewWidth), contentHeight);
    content->repaint();
}
} // namespace chorusplovan
