// The built Standalone program on a desktop: it opens one window holding the
// pedal at its default size, drawn from the embedded pictures, and quits with
// success when the window is closed. Under every window manager (none,
// openbox, i3, as run_with_xvfb.sh starts them) it takes the sizes and places
// it is given rather than fighting them, and idle it costs the same.
#include "pedal_editor_support.h"
#include "x11_windows.h"

#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace editortest;

namespace {
#ifdef PLOVAN_STANDALONE_PROGRAM
const char* const standaloneProgram = PLOVAN_STANDALONE_PROGRAM;
#else
const char* const standaloneProgram = nullptr;
#endif

constexpr int defaultWidth = 360, defaultHeight = 649;

// The Standalone program as a child process with a home of its own. Any web
// request it might make is sent to a closed port on this machine.
class StandaloneProcess
{
public:
    StandaloneProcess(const juce::File& program, const juce::File& homeFolder, const juce::File& outputFile)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry(*e);
            const auto name = entry.substr(0, entry.find('='));
            if (name == "HOME" || name == "XDG_CONFIG_HOME" || juce::String(name).containsIgnoreCase("proxy"))
                continue;
            env.push_back(entry);
        }
        env.push_back("HOME=" + homeFolder.getFullPathName().toStdString());
        for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            env.push_back(std::string(proxy) + "=http://127.0.0.1:9");

        std::vector<char*> envp;
        for (auto& s : env)
            envp.push_back(s.data());
        envp.push_back(nullptr);

        std::string path = program.getFullPathName().toStdString();
        char* argv[] = {path.data(), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const auto out = outputFile.getFullPathName().toStdString();
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~StandaloneProcess()
    {
        if (isRunning())
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    bool started() const { return pid > 0; }

    // The processor time the program has used so far, in clock ticks
    // (user and system, fields 14 and 15 of /proc/<pid>/stat).
    long cpuTicks() const
    {
        const auto stat = juce::File("/proc/" + juce::String(pid) + "/stat").loadFileAsString();
        // The program's name, in parentheses, may hold spaces: count from after it.
        const auto fields = juce::StringArray::fromTokens(stat.fromLastOccurrenceOf(")", false, false), " ", {});
        return fields.size() > 13 ? fields[11].getLargeIntValue() + fields[12].getLargeIntValue() : -1;
    }
    bool isRunning() const { return pid > 0 && !exited; }

    // Waits up to the given time for the program to end; its exit status, or
    // -1 while it still runs.
    int waitForExit(int milliseconds)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        while (!exited)
        {
            int status = 0;
            const auto r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid)
            {
                exited = true;
                exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (juce::Time::getMillisecondCounter() > deadline)
                return -1;
            juce::Thread::sleep(20);
        }
        return exitStatus;
    }

private:
    pid_t pid = -1;
    bool exited = false;
    int exitStatus = -1;
};

juce::Image toImage(const x11test::Grab& grab)
{
    juce::Image image(juce::Image::RGB, grab.width, grab.height, false);
    juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < grab.height; ++y)
        for (int x = 0; x < grab.width; ++x)
            pixels.setPixelColour(x, y, juce::Colour((juce::uint32)(0xFF000000u | grab.at(x, y))));
    return image;
}

int channelDistance(juce::Colour a, juce::Colour b)
{
    return juce::jmax(std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                      std::abs(a.getBlue() - b.getBlue()));
}

// Points of an editor of the given size where only the face (or the margins
// round it) is drawn: clear of the gear and PRESETS text, the knob pointers
// and the resize corner.
std::vector<juce::Point<int>> facePoints(int width = defaultWidth, int height = defaultHeight)
{
    const auto fit = chorusplovan::pedalface::fit(width, height, 606, 1092);
    const juce::Rectangle<int> excluded[] = {
        {0, 0, width, 40},
        chorusplovan::pedalface::knobBounds(fit, chorusplovan::pedalface::rateKnobCentreX),
        chorusplovan::pedalface::knobBounds(fit, chorusplovan::pedalface::depthKnobCentreX),
        {width - 20, height - 20, 20, 20},
    };
    std::vector<juce::Point<int>> points;
    const int step = juce::jmax(9, width / 40);
    for (int y = 2; y < height; y += step)
        for (int x = 2; x < width; x += step)
        {
            bool skip = false;
            for (auto& r : excluded)
                skip = skip || r.contains(x, y);
            if (!skip)
                points.push_back({x, y});
        }
    return points;
}

// How many of the points differ from the expected face, with the editor's
// top-left corner at `origin` in the window.
int mismatches(const juce::Image& window, juce::Point<int> origin, const juce::Image& expected,
               const std::vector<juce::Point<int>>& points)
{
    int bad = 0;
    for (auto p : points)
    {
        const auto q = origin + p;
        if (!window.getBounds().contains(q) ||
            channelDistance(window.getPixelAt(q.x, q.y), expected.getPixelAt(p.x, p.y)) > 2)
            ++bad;
    }
    return bad;
}

bool toolInstalled(const char* name)
{
    return juce::File("/usr/bin").getChildFile(name).existsAsFile();
}

// Runs a desktop tool (xdotool, wmctrl) to its end, as a user's command would.
void runTool(const juce::StringArray& arguments)
{
    juce::ChildProcess tool;
    ASSERT_TRUE(tool.start(arguments, 0)) << arguments.joinIntoString(" ");
    ASSERT_TRUE(tool.waitForProcessToFinish(20000)) << arguments.joinIntoString(" ");
}

// Polls until `condition` holds or the deadline has passed; whether it held.
// A program on a busy machine may take seconds to answer a request, and
// readings taken meanwhile only show that nothing has happened yet.
template <typename Condition>
bool waitFor(int milliseconds, Condition condition)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::Thread::sleep(50);
    }
    return true;
}

// Long enough for a program that shares every core with other work.
constexpr int settleDeadlineMs = 30000;

// The JUCE wrapper's own parts round the editor: an equal border on three
// sides, its title bar and the "audio input is muted" notice above.
constexpr int partsBorder = 4;
constexpr int partsWidth = 2 * partsBorder;
constexpr int partsHeight = 64;

std::string describe(const x11test::Box& b)
{
    return std::to_string(b.width) + " x " + std::to_string(b.height) + " at " + std::to_string(b.x) + ", " +
           std::to_string(b.y);
}
} // namespace

// The Standalone program started with a home of its own (not a first run, so
// no welcome box covers the pedal), and its window once it has appeared. Each
// test starts it once it knows it has something to look at on this desktop.
class StandaloneWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (standaloneProgram == nullptr || !juce::File(standaloneProgram).existsAsFile())
            GTEST_SKIP() << "the Standalone program is not built";
        ASSERT_TRUE(x.isOpen()) << "no desktop: run through run_with_xvfb.sh";
        managerName = x.windowManagerName();
    }

    void start()
    {
        auto marker = home.library().getChildFile("Plovan").getChildFile("first_run.json");
        ASSERT_TRUE(marker.getParentDirectory().createDirectory());
        ASSERT_TRUE(marker.replaceWithText("{\"autoCalibrateAsked\": true}"));
        output = home.get().getChildFile("standalone-output.txt");

        program = std::make_unique<StandaloneProcess>(juce::File(standaloneProgram), home.get(), output);
        ASSERT_TRUE(program->started());

        const auto startDeadline = juce::Time::getMillisecondCounter() + 20000;
        while (window == 0 && program->isRunning() && juce::Time::getMillisecondCounter() < startDeadline)
        {
            window = x.findWindow("Plovan");
            if (window == 0)
                juce::Thread::sleep(50);
        }
        ASSERT_NE(window, 0u) << "no window; program status " << program->waitForExit(0) << ", output:\n"
                              << output.loadFileAsString();
        windowId = juce::String((juce::int64) window);
    }

    void TearDown() override
    {
        if (program == nullptr || !program->isRunning() || window == 0)
            return;
        EXPECT_TRUE(x.requestClose(window));
        EXPECT_EQ(program->waitForExit(settleDeadlineMs), 0) << "program output:\n" << output.loadFileAsString();
    }

    x11test::Box box() const
    {
        x11test::Box b;
        x.geometry(window, b);
        return b;
    }

    static int editorWidth(const x11test::Box& b) { return b.width - partsWidth; }
    static int editorHeight(const x11test::Box& b) { return b.height - partsHeight; }

    // How many points of the face differ from the pedal drawn at the largest
    // size that fits an editor filling the window, centred in it; -1 when the
    // window cannot be read.
    int faceMismatches(const x11test::Box& b, const char* pictureName = nullptr)
    {
        const auto shot = toImage(x.grab(window));
        const int w = editorWidth(b), h = editorHeight(b);
        if (w <= 0 || h <= 0 || shot.getWidth() != b.width || shot.getHeight() != b.height)
            return -1;
        if (auto* folder = std::getenv("PLOVAN_SCREENSHOT_DIR"); folder != nullptr && pictureName != nullptr)
            juce::PNGImageFormat().writeImageToStream(
                shot, *juce::File(folder)
                           .getChildFile(juce::String("standalone-window-") + pictureName + "-" +
                                         (managerName.empty() ? "none" : managerName) + ".png")
                           .createOutputStream());
        return mismatches(shot, {partsBorder, shot.getHeight() - partsBorder - h}, faceAsShown(pedalPictureOn(), w, h),
                          facePoints(w, h));
    }

    // Waits until the pedal is drawn filling the window (or round it), the
    // largest face that fits, centred; whether it came.
    bool pedalFillsWindow(const char* pictureName, x11test::Box& got, int& bad)
    {
        const bool drawn = waitFor(settleDeadlineMs, [&] {
            got = box();
            bad = faceMismatches(got);
            return bad == 0;
        });
        faceMismatches(got, pictureName);
        return drawn;
    }

    // The whole window, the window manager's frame included, is on the screen.
    bool wholeOnScreen(const x11test::Box& b) const
    {
        const auto f = x.frame(window);
        const auto screen = x.screen();
        return b.x - f.left >= 0 && b.y - f.top >= 0 && b.right() + f.right <= screen.width &&
               b.bottom() + f.bottom <= screen.height;
    }

    x11test::Connection x;
    ScopedTemporaryHome home;
    juce::File output;
    std::unique_ptr<StandaloneProcess> program;
    unsigned long window = 0;
    juce::String windowId;
    std::string managerName;
};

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
