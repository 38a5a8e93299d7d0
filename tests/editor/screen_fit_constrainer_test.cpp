// The Standalone window's size rules: the editor's limits and ratio, the room
// the screen leaves, a window held at a size by the window manager
// (maximised or full screen), where the editor takes what it is given, and a
// window manager that answers a request with its own size again.
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ScreenFitConstrainer.h"

#include <gtest/gtest.h>

#include <functional>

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
    {"screen smaller than the smallest pedal: a smaller pedal, whole on it",
     {0, 0, 900, 1622},
     {0, 0, 200, 300},
     false,
     {0, 0, 166, 300}},
    {"a 640 x 480 screen less the window's parts", {0, 0, 360, 649}, {0, 0, 632, 410}, false, {0, 0, 228, 410}},
    {"smaller than the smallest pedal on a large screen: the smallest pedal",
     {0, 0, 100, 100},
     {0, 0, 1272, 960},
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
        constrainer.surroundings = [&] {
            chorusplovan::ScreenFitConstrainer::Surroundings s;
            s.room = c.room;
            s.takesAnySize = c.held;
            return s;
        };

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
    constrainer.surroundings = [] { return chorusplovan::ScreenFitConstrainer::Surroundings{R(0, 0, 1272, 960)}; };

    R bounds{-640, -1251, 1100, 2000};
    constrainer.checkBounds(bounds, {100, 100, 360, 649}, {}, true, true, false, false);
    EXPECT_EQ(bounds.getBottomRight(), juce::Point<int>(460, 749));
    EXPECT_EQ(bounds.getHeight(), 960);
}

// Before its window is on the screen, whatever resizes the window (the
// wrapper setting it up, a window manager's late answers) leaves the pedal's
// size alone unless the screen is too small for it; the position still
// follows.
TEST(ScreenFitConstrainer, KeepsItsSizeUntilTheWindowIsOnTheScreen)
{
    chorusplovan::ScreenFitConstrainer constrainer;
    applyEditorRules(constrainer);
    R room{0, 0, 1272, 960};
    bool shown = false;
    constrainer.surroundings = [&] {
        chorusplovan::ScreenFitConstrainer::Surroundings s;
        s.room = room;
        s.keepsItsSize = !shown;
        return s;
    };

    R bounds{0, 30, 354, 643};
    constrainer.checkBounds(bounds, {0, 0, 360, 649}, {}, false, false, true, true);
    EXPECT_EQ(bounds, R(0, 30, 360, 649));

    room = {0, 0, 632, 410};
    bounds = {0, 30, 354, 643};
    constrainer.checkBounds(bounds, {0, 0, 360, 649}, {}, false, false, true, true);
    EXPECT_EQ(bounds, R(0, 30, 228, 410)) << "a screen too small for the pedal";

    shown = true;
    room = {0, 0, 1272, 960};
    bounds = {0, 30, 354, 643};
    constrainer.checkBounds(bounds, {0, 30, 360, 649}, {}, false, false, true, true);
    EXPECT_EQ(bounds.getHeight(), 643);
    EXPECT_NEAR((double) bounds.getWidth() / bounds.getHeight(), 606.0 / 1092.0, 0.005);
}

// A size from outside is answered once with the pedal's own; the same size
// given again is the window manager's decision and is taken as it is. Sizes
// the program picks (the corner) always follow the rules.
TEST(ScreenFitConstrainer, AnOutsideSizeGivenAgainIsTaken)
{
    chorusplovan::ScreenFitConstrainer constrainer;
    applyEditorRules(constrainer);
    bool fromOutside = true;
    constrainer.surroundings = [&] {
        chorusplovan::ScreenFitConstrainer::Surroundings s;
        s.room = R(0, 0, 1272, 960);
        s.resizedFromOutside = fromOutside;
        return s;
    };
    // JUCE passes the edges that moved, the same from outside and from the corner.
    const auto resize = [&](R given, bool outsideTheProgram) {
        fromOutside = outsideTheProgram;
        constrainer.checkBounds(given, {0, 30, 360, 649}, {}, false, false, true, true);
        return given;
    };
    const auto outside = [&](R given) { return resize(given, true); };
    const auto byCorner = [&](R given) { return resize(given, false); };

    const R tile{0, 30, 1272, 960}, forced{0, 30, 700, 500};
    struct Step
    {
        const char* what;
        std::function<R()> resize;
        R expected;
    };
    const Step steps[] = {
        {"a tile: the pedal's own size asked for", [&] { return outside(tile); }, {0, 30, 533, 960}},
        {"the tile again: taken", [&] { return outside(tile); }, tile},
        {"and again: still taken", [&] { return outside(tile); }, tile},
        {"another size: asked once more", [&] { return outside(forced); }, {0, 30, 533, 960}},
        {"that size again: taken", [&] { return outside(forced); }, forced},
        {"the corner to that size: the rules", [&] { return byCorner(forced); }, {0, 30, 533, 960}},
        {"a size that fits the rules: as given",
         [&] {
             return outside({0, 30, 400, 721});
         },
         {0, 30, 400, 721}},
    };
    for (const auto& step : steps)
        EXPECT_EQ(step.resize(), step.expected) << step.what;
}
