// The built Standalone program on a desktop: it opens one window holding the
// pedal at its default size, drawn from the embedded pictures, and quits with
// success when the window is closed. Under every window manager (none,
// openbox, icewm, i3, twm, as run_with_xvfb.sh starts them) it takes the
// sizes and places it is given rather than fighting them, asks nothing while
// a hand is on the mouse, and idle it costs the same.
#include "standalone_program_support.h"

TEST_F(StandaloneWindow, ShowsThePedalAtDefaultSizeAndQuitsWhenClosed)
{
    if (!managerName.empty() || x.screen().height < 1024)
        GTEST_SKIP() << "the default size is checked on a large screen without a window manager";
    ASSERT_NO_FATAL_FAILURE(start());

    // The editor fills the window's width inside an equal border and sits at
    // its bottom; above it are the title bar and the wrapper's notice. Wait
    // until the pedal has been drawn there.
    x11test::Box got;
    int bad = -1;
    EXPECT_TRUE(pedalFillsWindow("default", got, bad)) << bad << " face points differ in " << describe(got);
    EXPECT_EQ(editorWidth(got), defaultWidth) << describe(got);
    EXPECT_EQ(editorHeight(got), defaultHeight) << describe(got);

    ASSERT_TRUE(x.requestClose(window));
    const int status = program->waitForExit(settleDeadlineMs);
    EXPECT_EQ(status, 0) << "program output:\n" << output.loadFileAsString();
    EXPECT_EQ(x.findWindow("Plovan"), 0u);
}

// One program under the window manager this run has (none, openbox or i3),
// taken through what desktops and hands do to a window, in turn. The program
// never fights: a size it is given twice is taken, with the pedal drawn at
// the largest fit, centred; it never moves its window; and idle it makes no
// requests and costs no more than without a window manager.
TEST_F(StandaloneWindow, LivesWithItsWindowManager)
{
    if (!toolInstalled("xdotool") || !toolInstalled("wmctrl"))
        GTEST_SKIP() << "xdotool or wmctrl is not installed";
    if (managerName == "twm")
        GTEST_SKIP() << "twm takes none of wmctrl's requests";
    const auto screen = x.screen();
    if (screen.height < 1024)
        GTEST_SKIP() << "for a large screen; a small one has a test of its own";
    const bool tiling = managerName == "i3";
    const bool noManager = managerName.empty();
    ASSERT_NO_FATAL_FAILURE(start());

    // Shown: round the pedal at its default size, or the pedal filling the
    // tile a tiling manager gives it.
    x11test::Box start;
    int bad = -1;
    ASSERT_TRUE(pedalFillsWindow("start", start, bad)) << bad << " face points differ in " << describe(start);
    if (tiling)
    {
        EXPECT_GT(editorWidth(start), defaultWidth) << "the pedal fills the tile: " << describe(start);
    }
    else
    {
        EXPECT_TRUE(editorWidth(start) == defaultWidth && editorHeight(start) == defaultHeight) << describe(start);
    }
    x.watchConfigures(window);

    const auto run = [](const juce::String& command) { runTool(juce::StringArray::fromTokens(command, " ", "\"")); };
    const auto wmState = [&](const char* change) { run("wmctrl -i -r " + windowId + " -b " + change); };

    struct Case
    {
        const char* what;
        std::function<void()> body;
    };
    const Case cases[] = {
        {"maximise and back",
         [&] {
             if (noManager)
                 return; // nobody to maximise it
             const auto before = box();
             // i3 has no maximised state; its full screen is the same test.
             const char* state = tiling ? "fullscreen" : "maximized_vert,maximized_horz";
             wmState((juce::String("add,") + state).toRawUTF8());
             x11test::Box held;
             EXPECT_TRUE(waitFor(settleDeadlineMs,
                                 [&] {
                                     held = box();
                                     const auto f = x.frame(window);
                                     return held.width + f.left + f.right == screen.width && faceMismatches(held) == 0;
                                 }))
                 << "held: " << describe(held);
             faceMismatches(held, "maximised");
             wmState((juce::String("remove,") + state).toRawUTF8());
             x11test::Box after;
             EXPECT_TRUE(waitFor(settleDeadlineMs,
                                 [&] {
                                     after = box();
                                     return after == before && faceMismatches(after) == 0;
                                 }))
                 << "back: " << describe(after) << ", before " << describe(before);
         }},
        {"a size forced on it every 50 ms for 2 s",
         [&] {
             // As some window managers and docking hosts do: another size, given
             // again and again. Under a tiling manager the tile stays.
             const int w = 700 + partsWidth, h = 600 + partsHeight;
             juce::ChildProcess forcer;
             ASSERT_TRUE(
                 forcer.start(juce::StringArray{"sh", "-c",
                                                "for i in $(seq 40); do xdotool windowsize " + windowId + " " +
                                                    juce::String(w) + " " + juce::String(h) + "; sleep 0.05; done"}));
             ASSERT_TRUE(forcer.waitForProcessToFinish(30000));
             // Each forced size is seen once (a window manager that does not
             // carry it out answers it); a program that fought would add a
             // request of its own to each.
             EXPECT_LE(x.takeConfigureCount(), 40 + 4) << "the window fought the forced size";
             juce::Thread::sleep(1000);
             EXPECT_EQ(x.takeConfigureCount(), 0) << "the window went on asking after the forced size";
             x11test::Box got;
             EXPECT_TRUE(pedalFillsWindow("forced", got, bad)) << bad << " face points differ in " << describe(got);
             if (!tiling)
             {
                 EXPECT_TRUE(got.width == w && got.height == h) << "the forced size was not kept: " << describe(got);
             }
         }},
        {"idle for 3 s",
         [&] {
             x.takeConfigureCount();
             const long before = program->cpuTicks();
             juce::Thread::sleep(3000);
             const long ticks = program->cpuTicks() - before;
             const int configures = x.takeConfigureCount();
             std::cout << "idle under " << (noManager ? "no window manager" : managerName) << ": " << ticks
                       << " ticks in 3 s, " << configures << " configure notices\n";
             // The idle pedal takes about 2 ticks (0.02 s of one core) a
             // second; a request loop takes a hundred or more.
             EXPECT_LE(ticks, 20);
             EXPECT_EQ(configures, 0);
         }},
        {"dragged by its title bar past the right edge and held there for 1 s",
         [&] {
             // The middle of JUCE's own title bar, clear of its buttons.
             const auto before = box();
             const int grabX = before.x + before.width / 2, grabY = before.y + 12;
             // The pointer stops at the screen's edge; the window goes on past it.
             const int travel = screen.width - 5 - grabX;
             run("xdotool mousemove --sync " + juce::String(grabX) + " " + juce::String(grabY) + " mousedown 1");
             for (int step = 1; step <= 20; ++step)
                 run("xdotool mousemove --sync " + juce::String(grabX + travel * step / 20) + " " +
                     juce::String(grabY));
             juce::Thread::sleep(200);
             const auto dropped = box();
             bool stayed = true;
             for (int i = 0; i < 20; ++i)
             {
                 juce::Thread::sleep(50);
                 stayed = stayed && box() == dropped;
             }
             run("xdotool mouseup 1");
             EXPECT_TRUE(stayed) << "the window moved while the button was held at " << describe(dropped);
             // icewm keeps windows on the screen itself.
             if (!tiling && managerName != "icewm")
             {
                 EXPECT_GT(dropped.right(), screen.width) << "the drag did not take it past the edge";
             }
             juce::Thread::sleep(1000);
             EXPECT_EQ(box(), dropped) << "moved after the release: " << describe(box()) << ", dropped at "
                                       << describe(dropped);
         }},
        {"moved partly off the screen",
         [&] {
             const auto before = box();
             const int left = screen.width - before.width / 2, top = 200;
             run("xdotool windowmove " + windowId + " " + juce::String(left) + " " + juce::String(top));
             x11test::Box moved;
             const bool goesOffScreen = !tiling && managerName != "icewm";
             if (goesOffScreen)
             {
                 EXPECT_TRUE(waitFor(settleDeadlineMs, [&] { return (moved = box()).x != before.x; }))
                     << "the move did not happen";
             }
             juce::Thread::sleep(300);
             moved = box();
             juce::Thread::sleep(1500);
             EXPECT_EQ(box(), moved) << "moved back: " << describe(box()) << ", put at " << describe(moved);
             if (goesOffScreen)
             {
                 EXPECT_GT(moved.right(), screen.width) << describe(moved);
             }
         }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        x.takeConfigureCount();
        c.body();
        if (HasFatalFailure())
            return;
    }
}

// On a screen smaller than the smallest pedal (640 x 480, as
// run_with_xvfb.sh --screen makes it), the whole window is on the screen and
// the pedal is drawn smaller than its minimum, as maximising shows it.
TEST_F(StandaloneWindow, FitsAScreenSmallerThanThePedal)
{
    if (x.screen().height >= 487 + partsHeight)
        GTEST_SKIP() << "for a screen smaller than the smallest pedal";
    ASSERT_NO_FATAL_FAILURE(start());
    x11test::Box got;
    int bad = -1;
    EXPECT_TRUE(pedalFillsWindow("small-screen", got, bad)) << bad << " face points differ in " << describe(got);
    EXPECT_TRUE(waitFor(settleDeadlineMs, [&] { return wholeOnScreen(got = box()); }))
        << describe(got) << " on " << describe(x.screen());
    EXPECT_LT(editorHeight(got), 487) << describe(got);
}

// A hand on the mouse: while a button is held on the window (the pedal's
// corner being dragged, a knob held while the desktop changes, the window
// manager's own resize) the program asks nothing of the window manager for
// its own sake, and once the button is let go the window fits the pedal
// again. The corner changes the window's size, never its place, and in a tile
// it costs a handful of configure notices, not a request each time the mouse
// moves.
TEST_F(StandaloneWindow, AsksNothingWhileAHandIsOnIt)
{
    if (!toolInstalled("xdotool"))
        GTEST_SKIP() << "xdotool is not installed";
    const auto screen = x.screen();
    if (screen.height < 1024)
        GTEST_SKIP() << "for a large screen";
    const bool tiling = managerName == "i3";
    ASSERT_NO_FATAL_FAILURE(start());
    x11test::Box shown;
    int bad = -1;
    ASSERT_TRUE(pedalFillsWindow("hands-start", shown, bad)) << bad << " face points differ in " << describe(shown);
    x.watchConfigures(window);

    const auto move = [](juce::Point<int> p) { xdotool({"mousemove", juce::String(p.x), juce::String(p.y)}); };
    const auto fitsPedalAgain = [&](x11test::Box& got) {
        return waitFor(settleDeadlineMs, [&] {
            got = box();
            return bandRoundPedal(got) <= 3 && faceMismatches(got) == 0;
        });
    };
    struct Case
    {
        const char* what;
        bool onlyWhereTheManagerResizes;
        std::function<void()> body;
    };
    const Case cases[] = {
        {"the corner held and dragged for 3 s", false,
         [&] {
             const auto before = box();
             // Inside the pedal's resize corner, at the editor's bottom right.
             const juce::Point<int> corner{before.right() - partsBorder - 4, before.bottom() - partsBorder - 4};
             x.takeConfigureCount();
             const long ticksBefore = program->cpuTicks();
             xdotool({"mousemove", "--sync", juce::String(corner.x), juce::String(corner.y), "mousedown", "1"});
             for (int step = 1; step <= 30; ++step)
             {
                 move(corner - juce::Point<int>(3 * step, 2 * step));
                 juce::Thread::sleep(100);
             }
             const auto held = box();
             xdotool({"mouseup", "1"});
             x11test::Box after;
             if (tiling)
             {
                 EXPECT_TRUE(pedalFillsWindow("corner-dragged", after, bad)) << describe(after);
             }
             else
             {
                 EXPECT_TRUE(fitsPedalAgain(after)) << describe(after);
             }
             const long ticks = program->cpuTicks() - ticksBefore;
             const int configures = x.takeConfigureCount();
             std::cout << "corner dragged under " << (managerName.empty() ? "no window manager" : managerName) << ": "
                       << configures << " configure notices, " << ticks << " ticks\n";
             // A request loop costs hundreds of notices and a core-second.
             EXPECT_LE(ticks, 200);
             if (tiling)
             {
                 EXPECT_LE(configures, 8) << "the corner kept asking in a tile";
                 EXPECT_EQ(after, before);
             }
             else
             {
                 EXPECT_LT(after.width, before.width) << "the corner did not resize the window";
                 EXPECT_EQ(after, held) << "changed after the release";
                 EXPECT_TRUE(after.x == before.x && after.y == before.y)
                     << "the corner moved the window: " << describe(after) << ", was " << describe(before);
             }
             faceMismatches(after, "corner-dragged");
         }},
        {"a knob held while another window opens and closes", false,
         [&] {
             const auto before = box();
             const auto fit = chorusplovan::pedalface::fit(editorWidth(before), editorHeight(before), 606, 1092);
             const auto knob =
                 editorOrigin(before) +
                 chorusplovan::pedalface::knobBounds(fit, chorusplovan::pedalface::rateKnobCentreX).getCentre();
             x.takeConfigureCount();
             xdotool({"mousemove", "--sync", juce::String(knob.x), juce::String(knob.y), "mousedown", "1"});
             move(knob - juce::Point<int>(0, 10));
             const auto other = x.openOtherWindow("Another program");
             ASSERT_NE(other, 0u);
             if (tiling)
             {
                 EXPECT_TRUE(waitFor(settleDeadlineMs, [&] { return box().width < before.width; }))
                     << "the tile did not change";
             }
             juce::Thread::sleep(1000);
             x.closeOtherWindow(other);
             EXPECT_TRUE(waitFor(settleDeadlineMs, [&] { return box() == before; })) << describe(box());
             juce::Thread::sleep(1000);
             const int whileHeld = x.takeConfigureCount();
             xdotool({"mouseup", "1"});
             x11test::Box after;
             EXPECT_TRUE(pedalFillsWindow("knob-held", after, bad))
                 << bad << " face points differ in " << describe(after);
             juce::Thread::sleep(1000);
             const int afterRelease = x.takeConfigureCount();
             std::cout << "knob held under " << (managerName.empty() ? "no window manager" : managerName) << ": "
                       << whileHeld << " configure notices while held, " << afterRelease << " after\n";
             EXPECT_LE(whileHeld, 8) << "the program asked while the knob was held";
             EXPECT_LE(afterRelease, 4);
             EXPECT_EQ(after, before);
         }},
        {"resized with Alt and the right button, then let go", true,
         [&] {
             const auto before = box();
             const juce::Point<int> from{before.right() - 30, before.bottom() - 30};
             xdotool({"mousemove", "--sync", juce::String(from.x), juce::String(from.y), "keydown", "alt", "mousedown",
                      "3"});
             for (int step = 1; step <= 20; ++step)
             {
                 move(from + juce::Point<int>(-2 * step, 4 * step));
                 juce::Thread::sleep(50);
             }
             const auto held = box();
             xdotool({"mouseup", "3", "keyup", "alt"});
             EXPECT_FALSE(held == before) << "the window manager did not resize the window";
             x11test::Box after;
             EXPECT_TRUE(fitsPedalAgain(after)) << "a band of " << bandRoundPedal(after) << " px round the pedal in "
                                                << describe(after) << " after the release";
             faceMismatches(after, "alt-resized");
         }},
    };

    for (const auto& c : cases)
    {
        if (c.onlyWhereTheManagerResizes && managerName != "openbox" && managerName != "icewm")
            continue;
        SCOPED_TRACE(c.what);
        c.body();
        if (HasFatalFailure())
            return;
    }
}

// PRESETS and the gear are drawn with the pedal, wherever the pedal is drawn:
// in a narrow tile (three windows side by side under i3) and on a screen
// smaller than the smallest pedal. The header of the window's picture is the
// editor's own drawing at that size.
TEST_F(StandaloneWindow, HeaderIsDrawnWithThePedal)
{
    const bool tiling = managerName == "i3";
    const bool smallScreen = x.screen().height < 487 + partsHeight;
    if (!tiling && !smallScreen)
        GTEST_SKIP() << "for a narrow tile under i3 and for a small screen";
    ASSERT_NO_FATAL_FAILURE(start());
    std::vector<unsigned long> others;
    if (tiling && !smallScreen)
        for (int i = 0; i < 2; ++i)
            others.push_back(x.openOtherWindow("Another program"));
    // Nothing drawn as hovered.
    xdotool({"mousemove", juce::String(x.screen().width - 2), "2"});

    x11test::Box got;
    int bad = -1;
    EXPECT_TRUE(waitFor(settleDeadlineMs,
                        [&] {
                            got = box();
                            bad = faceMismatches(got);
                            return bad == 0 && (!tiling || smallScreen || got.width < 500);
                        }))
        << bad << " face points differ in " << describe(got);
    const juce::String picture = smallScreen ? "header-small-screen" : "header-narrow-tile";
    faceMismatches(got, picture.toRawUTF8());

    ChorusPlovanProcessor processor;
    std::unique_ptr<juce::Component> editor(processor.createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    editor->setSize(editorWidth(got), editorHeight(got));
    const auto expected = editor->createComponentSnapshot(editor->getLocalBounds());
    editor.reset();

    const auto shot = toImage(x.grab(window));
    const auto origin = juce::Point<int>(partsBorder, shot.getHeight() - partsBorder - editorHeight(got));
    const auto fit = chorusplovan::pedalface::fit(editorWidth(got), editorHeight(got), 606, 1092);
    // The band across the editor above the knobs, where the header is.
    const juce::Rectangle<int> header{0, (int) fit.y, editorWidth(got), juce::roundToInt(65.0f * fit.scale)};
    int differing = 0, compared = 0;
    for (int y = header.getY(); y < header.getBottom(); ++y)
        for (int x0 = header.getX(); x0 < header.getRight(); ++x0)
        {
            ++compared;
            differing += channelDistance(shot.getPixelAt(origin.x + x0, origin.y + y), expected.getPixelAt(x0, y)) > 8;
        }
    EXPECT_LE(differing * 100, compared) << differing << " of " << compared
                                         << " header pixels differ from the pedal's own drawing in " << describe(got);
    for (const auto other : others)
        x.closeOtherWindow(other);
}
