// The built Standalone program on a desktop: it opens one window holding the
// pedal at its default size, drawn from the embedded pictures, and quits with
// success when the window is closed. Under every window manager (none,
// openbox, i3, as run_with_xvfb.sh starts them) it takes the sizes and places
// it is given rather than fighting them, and idle it costs the same.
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
        {"idle for 10 s",
         [&] {
             x.takeConfigureCount();
             const long before = program->cpuTicks();
             juce::Thread::sleep(10000);
             const long ticks = program->cpuTicks() - before;
             const int configures = x.takeConfigureCount();
             std::cout << "idle under " << (noManager ? "no window manager" : managerName) << ": " << ticks
                       << " ticks in 10 s, " << configures << " configure notices\n";
             // Without a window manager the idle pedal takes about 10 ticks
             // (0.1 s of one core) in 10 s; a request loop takes hundreds.
             EXPECT_LE(ticks, 40);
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
             if (!tiling)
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
             if (!tiling)
             {
                 EXPECT_TRUE(waitFor(settleDeadlineMs, [&] { return (moved = box()).x != before.x; }))
                     << "the move did not happen";
             }
             juce::Thread::sleep(300);
             moved = box();
             juce::Thread::sleep(1500);
             EXPECT_EQ(box(), moved) << "moved back: " << describe(box()) << ", put at " << describe(moved);
             if (!tiling)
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
