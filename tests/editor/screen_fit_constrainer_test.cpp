// The Standalone window's size rules: the editor's limits and ratio, the room
// the screen leaves, and a window held at a size by the window manager
// (maximised or full screen), where the editor takes what it is given.
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ScreenFitConstrainer.h"

#include <gtest/gtest.h>

namespace {
using R = juce::Rectangle<int>;

// The editor's own rules (the build outside AAX).
void applyEditorRules(chorusplovan::ScreenFitConstrainer& c)
{
    c.setSizeLimits(270, 487, 900, 1622);
    c.setFixedAspectRatio((double) (606.0f / 1092.0f));
}

struct FitCase
{
    const char* what;
    R asked;
    R room; // empty: no screen known
    bool held;
    R expected;
};

const FitCase fitCases[] = {
    {"no screen known: limits and ratio only", {10, 20, 2000, 2000}, {}, false, {10, 20, 900, 1622}},
    {"larger than the screen: as tall as it has room for",
     {10, 20, 2000, 2000},
     {0, 0, 1272, 960},
     false,
     {10, 20, 533, 960}},
    {"narrow screen: as wide as it has room for", {0, 0, 900, 1622}, {0, 0, 400, 2000}, false, {0, 0, 400, 721}},
    {"screen smaller than the smallest pedal: the smallest pedal",
     {0, 0, 900, 1622},
     {0, 0, 200, 300},
     false,
     {0, 0, 270, 487}},
    {"fits already: unchanged", {5, 5, 400, 721}, {0, 0, 1272, 960}, false, {5, 5, 400, 721}},
    {"held by the window manager: whatever it is given",
     {4, 64, 1272, 960},
     {0, 0, 1272, 960},
     true,
     {4, 64, 1272, 960}},
    {"held, smaller than the limits: still as given", {0, 0, 100, 100}, {0, 0, 1272, 960}, true, {0, 0, 100, 100}},
};
} // namespace

TEST(ScreenFitConstrainer, FitsTheRulesAndTheScreenUnlessTheWindowIsHeld)
{
    for (const auto& c : fitCases)
    {
        SCOPED_TRACE(c.what);
        chorusplovan::ScreenFitConstrainer constrainer;
        applyEditorRules(constrainer);
        constrainer.roomOnScreen = [&] { return c.room; };
        constrainer.takesAnySize = [&] { return c.held; };

        auto bounds = c.asked;
        constrainer.checkBounds(bounds, {0, 0, 360, 649}, {}, false, false, true, true);
        EXPECT_EQ(bounds, c.expected) << bounds.toString();
    }
}

// Dragged by its top-left corner past the screen's room, the editor keeps its
// bottom-right corner where it was.
TEST(ScreenFitConstrainer, DraggedByTheTopLeftKeepsTheOppositeCorner)
{
    chorusplovan::ScreenFitConstrainer constrainer;
    applyEditorRules(constrainer);
    constrainer.roomOnScreen = [] { return R(0, 0, 1272, 960); };

    R bounds{-640, -1251, 1100, 2000};
    constrainer.checkBounds(bounds, {100, 100, 360, 649}, {}, true, true, false, false);
    EXPECT_EQ(bounds.getBottomRight(), juce::Point<int>(460, 749));
    EXPECT_EQ(bounds.getHeight(), 960);
}

// Before its window is on the screen, whatever resizes the window (the
// wrapper setting it up, a window manager's late answers) leaves the pedal's
// size alone; the position still follows.
TEST(ScreenFitConstrainer, KeepsItsSizeUntilTheWindowIsOnTheScreen)
{
    chorusplovan::ScreenFitConstrainer constrainer;
    applyEditorRules(constrainer);
    constrainer.roomOnScreen = [] { return R(0, 0, 1272, 960); };
    bool shown = false;
    constrainer.keepsItsSize = [&] { return !shown; };

    R bounds{0, 30, 354, 643};
    constrainer.checkBounds(bounds, {0, 30, 360, 649}, {}, false, false, true, true);
    EXPECT_EQ(bounds, R(0, 30, 360, 649));

    shown = true;
    bounds = {0, 30, 354, 643};
    constrainer.checkBounds(bounds, {0, 30, 360, 649}, {}, false, false, true, true);
    EXPECT_EQ(bounds.getHeight(), 643);
    EXPECT_NEAR((double) bounds.getWidth() / bounds.getHeight(), 606.0 / 1092.0, 0.005);
}
