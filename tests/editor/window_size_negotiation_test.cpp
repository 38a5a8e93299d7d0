// What the Standalone window asks of the window manager, for sequences of
// what happens to it: sizes given (granted, refused, the manager's own), the
// corner's wishes and a mouse button held and let go. Each step lists the
// request it must make, if any.
#include "editor/WindowSizeNegotiation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {
using chorusplovan::WindowSizeNegotiation;
using Size = WindowSizeNegotiation::Size;

struct Step
{
    enum Kind
    {
        given,
        wanted,
        press,
        release
    } kind;
    Size size;       // given or wanted; unused otherwise
    Size roundPedal; // given and release: the window round the pedal for the size it has
    std::optional<Size> request;
};

Step given(Size s, Size round, std::optional<Size> request = std::nullopt)
{
    return {Step::given, s, round, request};
}
Step wanted(Size s, std::optional<Size> request = std::nullopt)
{
    return {Step::wanted, s, {}, request};
}
Step press()
{
    return {Step::press, {}, {}, std::nullopt};
}
Step release(Size round, std::optional<Size> request = std::nullopt)
{
    return {Step::release, {}, round, request};
}

struct Sequence
{
    const char* what;
    std::vector<Step> steps;
};

// The window round the default pedal, a tile and other sizes of the window
// (the pedal plus the wrapper's parts).
const Size pedal{368, 713}, tile{1280, 1024}, roundTile{575, 1024}, forced{708, 664}, roundForced{338, 664};
const Size dragged1{326, 753}, roundDragged1{326, 612}, dragged2{600, 900}, roundDragged2{461, 900};
const Size corner1{400, 771}, corner2{430, 825}, corner3{460, 879};

const Sequence sequences[] = {
    {"a size that fits the pedal needs nothing", {given(pedal, pedal)}},
    {"a tile is answered once and taken when given again",
     {given(tile, roundTile, roundTile), given(tile, roundTile), given(tile, roundTile)}},
    {"an outside size answered and granted: nothing more",
     {given(forced, roundForced, roundForced), given(roundForced, roundForced)}},
    {"an outside size forced again after the answer was granted is kept",
     {given(forced, roundForced, roundForced), given(roundForced, roundForced), given(forced, roundForced),
      given(forced, roundForced)}},
    {"a new outside size is answered once more",
     {given(tile, roundTile, roundTile), given(tile, roundTile), given(forced, roundForced, roundForced),
      given(forced, roundForced)}},
    {"the window manager's own drag: nothing while held, once after",
     {press(), given(dragged1, roundDragged1), given(dragged2, roundDragged2), release(roundDragged2, roundDragged2),
      given(roundDragged2, roundDragged2)}},
    {"a drag that ends round the pedal: nothing after",
     {press(), given(dragged1, roundDragged1), given(pedal, pedal), release(pedal)}},
    {"a tile that changes while a knob is held: nothing while held, nothing for a size already answered",
     {given(tile, roundTile, roundTile), given(tile, roundTile), press(), given(forced, roundForced),
      given(tile, roundTile), release(roundTile)}},
    {"a tile that changes while a knob is held: a new size answered once after",
     {given(tile, roundTile, roundTile), given(tile, roundTile), press(), given(forced, roundForced),
      release(roundForced, roundForced), given(forced, roundForced)}},
    {"the corner in a tile: refused once, then nothing until let go",
     {given(tile, roundTile, roundTile), given(tile, roundTile), press(), wanted(corner1, corner1),
      given(tile, roundTile), wanted(corner2), wanted(corner3), given(tile, roundTile), release(roundTile)}},
    {"the corner granted: one request at a time, the newest wish next",
     {given(pedal, pedal), press(), wanted(corner1, corner1), wanted(corner2), wanted(corner3),
      given(corner1, corner1, corner3), given(corner3, corner3), release(corner3)}},
    {"the corner let go with a wish waiting: asked once the last is answered",
     {given(pedal, pedal), press(), wanted(corner1, corner1), wanted(corner2), release(corner1),
      given(corner1, corner1, corner2), given(corner2, corner2)}},
    {"a new hold asks again after a refusal in the last one",
     {given(tile, roundTile, roundTile), given(tile, roundTile), press(), wanted(corner1, corner1),
      given(tile, roundTile), release(roundTile), press(), wanted(corner2, corner2)}},
    {"a request never answered does not hold up the next hold",
     {given(pedal, pedal), press(), wanted(corner1, corner1), release(pedal), press(), wanted(corner2, corner2)}},
    {"the size the window has is never asked for", {given(pedal, pedal), press(), wanted(pedal), release(pedal)}},
    {"a window manager that holds the size (maximised): nothing asked", {given(tile, tile), given(pedal, pedal)}},
};

std::string describe(const std::optional<Size>& s)
{
    return s.has_value() ? std::to_string(s->width) + " x " + std::to_string(s->height) : "nothing";
}
} // namespace

TEST(WindowSizeNegotiation, AsksOnlyWhatEachSequenceNeeds)
{
    for (const auto& sequence : sequences)
    {
        SCOPED_TRACE(sequence.what);
        WindowSizeNegotiation n;
        int index = 0;
        for (const auto& step : sequence.steps)
        {
            std::optional<Size> request;
            switch (step.kind)
            {
            case Step::given:
                request = n.given(step.size, step.roundPedal);
                break;
            case Step::wanted:
                request = n.wanted(step.size);
                break;
            case Step::press:
                n.buttonPressed();
                break;
            case Step::release:
                request = n.buttonReleased(step.roundPedal);
                break;
            }
            EXPECT_EQ(describe(request), describe(step.request)) << "step " << index;
            ++index;
        }
    }
}

// However a window manager answers, each outside size gets at most one
// request: a manager that always answers with its own size (a tile) and one
// that grants every request end after a bounded number of requests.
TEST(WindowSizeNegotiation, NoAnswerStartsALoop)
{
    const Size round{575, 1024};
    for (const bool grants : {false, true})
    {
        SCOPED_TRACE(grants ? "granting" : "insisting");
        WindowSizeNegotiation n;
        int requests = 0;
        std::optional<Size> pending = n.given(tile, round);
        for (int answer = 0; answer < 100 && pending.has_value(); ++answer)
        {
            ++requests;
            const Size reply = grants ? *pending : tile;
            pending = n.given(reply, grants ? reply : round);
        }
        EXPECT_FALSE(pending.has_value());
        EXPECT_EQ(requests, 1);
    }
}
