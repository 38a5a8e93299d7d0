// The Standalone window's size rules: the editor's limits and ratio, the room
// the screen leaves, a size the shown window gives the editor (taken as it
// is), and the corner, whose pick is asked of the window.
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
    R room;     // empty: no screen known
    bool given; // the shown window gives the editor this size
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
    {"given by the window (a tile, maximised): as given",
     {4, 64, 1272, 960},
     {0, 0, 1272, 960},
     true,
     {4, 64, 1272, 960}},
    {"given, smaller than the limits: still as given", {0, 0, 100, 100}, {0, 0, 1272, 960}, true, {0, 0, 100, 100}},
};
} // namespace

TEST(ScreenFitConstrainer, FitsTheRulesAndTheScreenUnlessTheWindowGivesTheSize)
{
    for (const auto& c : fitCases)
    {
        SCOPED_TRACE(c.what);
        chorusplovan::ScreenFitConstrainer constrainer;
        applyEditorRules(constrainer);
        constrainer.surroundings = [&] {
            chorusplovan::ScreenFitConstrainer::Surroundings s;
            s.room = c.room;
            s.takesGivenSize = c.given;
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
    constrainer.surroundings = [] {
        chorusplovan::ScreenFitConstrainer::Surroundings s;
        s.room = R(0, 0, 1272, 960);
        return s;
    };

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

// In the shown window, the editor takes every size the window gives it; the
// corner's pick follows the rules and is asked of the window, and the editor
// follows only once the window has that size (or at once where the window
// does not take requests). In a plug-in host the corner resizes the editor.
TEST(ScreenFitConstrainer, TheCornerAsksTheWindowAndGivenSizesAreTaken)
{
    struct Case
    {
        const char* what;
        bool windowShown;
        bool windowTakesRequests;
        bool byCorner;
        R asked;
        R expectedEditor;
        R expectedRequest; // empty: none
    };
    const R editorArea{4, 60, 360, 649};
    const Case cases[] = {
        {"a size the window gives: taken", true, true, false, {4, 60, 1272, 960}, {4, 60, 1272, 960}, {}},
        {"the corner: the rules' size asked for, the editor waits",
         true,
         true,
         true,
         {4, 60, 500, 600},
         editorArea,
         {4, 60, 500, 901}},
        {"the corner while the window fits the editor to its own size: taken, nothing asked",
         true,
         true,
         true,
         editorArea,
         editorArea,
         {}},
        {"the corner where the window takes no request: the editor at once",
         true,
         false,
         true,
         {4, 60, 500, 600},
         {4, 60, 500, 901},
         {4, 60, 500, 901}},
        {"the corner in a plug-in host: the editor at once",
         false,
         true,
         true,
         {4, 60, 500, 600},
         {4, 60, 500, 901},
         {}},
        {"a plug-in host's size: the rules", false, true, false, {4, 60, 500, 600}, {4, 60, 500, 901}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        chorusplovan::ScreenFitConstrainer constrainer;
        applyEditorRules(constrainer);
        R requested;
        if (c.windowShown)
        {
            constrainer.surroundings = [&] {
                chorusplovan::ScreenFitConstrainer::Surroundings s;
                s.room = R(0, 0, 1272, 960);
                s.takesGivenSize = true;
                s.givenArea = editorArea;
                return s;
            };
            constrainer.askWindowForEditorSize = [&](R b) {
                requested = b;
                return c.windowTakesRequests;
            };
        }
        juce::Component window, editor;
        window.setSize(1400, 1100);
        window.addChildComponent(editor);
        editor.setBounds(editorArea);
        if (c.byCorner)
            constrainer.resizeStart();
        constrainer.setBoundsForComponent(&editor, c.asked, false, false, c.byCorner, c.byCorner);
        if (c.byCorner)
            constrainer.resizeEnd();
        EXPECT_EQ(editor.getBounds(), c.expectedEditor) << editor.getBounds().toString();
        EXPECT_EQ(requested, c.expectedRequest) << requested.toString();
    }
}

// The pedal the rules draw in an area: the largest of the face's ratio
// within it, within the limits, and within the room where the screen has it.
TEST(ScreenFitConstrainer, PedalSizeForAnArea)
{
    chorusplovan::ScreenFitConstrainer constrainer;
    applyEditorRules(constrainer);
    struct Case
    {
        R area, room, expected;
    };
    const Case cases[] = {
        {{0, 0, 1272, 960}, {}, {0, 0, 533, 960}},               // a wide tile: as tall as it is
        {{0, 0, 400, 960}, {}, {0, 0, 400, 721}},                // a narrow one: as wide
        {{0, 0, 360, 649}, {}, {0, 0, 360, 649}},                // the pedal already
        {{0, 0, 100, 100}, {}, {0, 0, 270, 487}},                // below the limits: the smallest pedal
        {{0, 0, 2000, 3000}, {}, {0, 0, 900, 1622}},             // above them: the largest
        {{0, 0, 632, 410}, {0, 0, 632, 410}, {0, 0, 228, 410}},  // a small screen: smaller still
        {{0, 0, 1272, 960}, {0, 0, 300, 960}, {0, 0, 300, 541}}, // the room wins over the area
    };
    for (const auto& c : cases)
        EXPECT_EQ(constrainer.pedalSizeFor(c.area, c.room), c.expected) << c.area.toString();
}
