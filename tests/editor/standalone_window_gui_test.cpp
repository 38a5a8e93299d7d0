// The built Standalone program on a desktop: it opens one window holding the
// pedal at its default size, drawn from the embedded pictures, and quits with
// success when the window is closed.
#include "pedal_editor_support.h"
#include "x11_windows.h"

#include <csignal>
#include <cstdlib>
#include <functional>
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
    for (int y = 0; y < grab.height; ++y)
        for (int x = 0; x < grab.width; ++x)
            image.setPixelAt(x, y, juce::Colour((juce::uint32)(0xFF000000u | grab.at(x, y))));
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

std::string describe(const x11test::Box& b)
{
    return std::to_string(b.width) + " x " + std::to_string(b.height) + " at " + std::to_string(b.x) + ", " +
           std::to_string(b.y);
}
} // namespace

// The Standalone program started with a home of its own (not a first run, so
// no welcome box covers the pedal), and its window once it has appeared.
class StandaloneWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (standaloneProgram == nullptr || !juce::File(standaloneProgram).existsAsFile())
            GTEST_SKIP() << "the Standalone program is not built";

        ASSERT_TRUE(x.isOpen()) << "no desktop: run through run_with_xvfb.sh";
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
    }

    // The window's own parts round the editor (title bar, the wrapper's
    // notice, borders), from the default size it opens at.
    void measureWindowParts()
    {
        x11test::Box box;
        ASSERT_TRUE(waitFor(settleDeadlineMs, [&] {
            return x.geometry(window, box) && box.width >= defaultWidth && box.height >= defaultHeight;
        })) << describe(box);
        extraWidth = box.width - defaultWidth;
        extraHeight = box.height - defaultHeight;
    }

    x11test::Box box() const
    {
        x11test::Box b;
        x.geometry(window, b);
        return b;
    }

    int editorWidth(const x11test::Box& b) const { return b.width - extraWidth; }
    int editorHeight(const x11test::Box& b) const { return b.height - extraHeight; }

    // The whole window, the window manager's frame included, is on the screen.
    bool wholeOnScreen(const x11test::Box& b) const
    {
        const auto f = x.frame(window);
        const auto screen = x.screen();
        return b.x - f.left >= 0 && b.y - f.top >= 0 && b.right() + f.right <= screen.width &&
               b.bottom() + f.bottom <= screen.height;
    }

    // The editor within its limits and the pedal's proportions.
    bool followsSizeRules(const x11test::Box& b) const
    {
        const int w = editorWidth(b), h = editorHeight(b);
        return w >= 270 && h >= 487 && w <= 900 && h <= 1622 &&
               std::abs((double) w / (double) h - 606.0 / 1092.0) <= 0.005;
    }

    // The tallest editor the screen has room for.
    int largestEditorHeight() const
    {
        const auto f = x.frame(window);
        return juce::jmin(1622, x.screen().height - extraHeight - f.top - f.bottom);
    }

    x11test::Connection x;
    ScopedTemporaryHome home;
    juce::File output;
    std::unique_ptr<StandaloneProcess> program;
    unsigned long window = 0;
    int extraWidth = 0, extraHeight = 0;
};

TEST_F(StandaloneWindow, ShowsThePedalAtDefaultSizeAndQuitsWhenClosed)
{
    // The editor fills the window's width inside an equal border and sits at
    // its bottom; above it are the title bar and the wrapper's notice. Wait
    // until the pedal has been drawn there.
    const auto expected = faceAsShown(pedalPictureOn(), defaultWidth, defaultHeight);
    const auto points = facePoints();
    juce::Image shot;
    juce::Point<int> origin;
    int bad = (int) points.size();
    const auto drawDeadline = juce::Time::getMillisecondCounter() + (juce::uint32) settleDeadlineMs;
    while (bad > 0 && juce::Time::getMillisecondCounter() < drawDeadline)
    {
        juce::Thread::sleep(100);
        shot = toImage(x.grab(window));
        const int border = (shot.getWidth() - defaultWidth) / 2;
        origin = {border, shot.getHeight() - border - defaultHeight};
        bad = mismatches(shot, origin, expected, points);
    }

    if (auto* folder = std::getenv("PLOVAN_SCREENSHOT_DIR"))
        juce::PNGImageFormat().writeImageToStream(
            shot, *juce::File(folder).getChildFile("standalone-window.png").createOutputStream());

    EXPECT_EQ(bad, 0) << "of " << points.size() << " face points, editor at " << origin.toString() << " in a window of "
                      << shot.getWidth() << " x " << shot.getHeight();

    ASSERT_TRUE(x.requestClose(window));
    const int status = program->waitForExit(settleDeadlineMs);
    EXPECT_EQ(status, 0) << "program output:\n" << output.loadFileAsString();
    EXPECT_EQ(x.findWindow("Plovan"), 0u);
}

// Resized and moved from outside (by a program, as a window manager does when
// the user drags the frame) and from the editor's corner, to sizes and places
// larger and smaller than the screen (1280 x 1024, as run_with_xvfb.sh makes
// it): each time the window settles at the size the pedal's rules give, round
// the pedal and wholly on the screen, its frame included. Every step is
// waited for until the expected state is reached, against a deadline.
TEST_F(StandaloneWindow, ResizedAndMovedFromOutsideKeepsRatioLimitsAndTheScreen)
{
    if (!toolInstalled("xdotool"))
        GTEST_SKIP() << "xdotool is not installed";
    measureWindowParts();
    const auto id = juce::String((juce::int64) window);
    const auto screen = x.screen();
    const auto frame = x.frame(window);

    const auto isLargest = [&](const x11test::Box& b) {
        return std::abs(editorHeight(b) - largestEditorHeight()) <= 1;
    };
    const auto isSmallest = [&](const x11test::Box& b) { return editorWidth(b) == 270 && editorHeight(b) == 487; };

    struct Step
    {
        const char* what;
        juce::StringArray command;
        std::function<bool(const x11test::Box&)> expected;
    };
    const auto size = [&](int w, int h) {
        return juce::StringArray{"xdotool", "windowsize", id, juce::String(w), juce::String(h)};
    };
    const auto move = [&](int left, int top) {
        return juce::StringArray{"xdotool", "windowmove", id, juce::String(left), juce::String(top)};
    };
    // The first request comes as soon as the window has appeared, when the
    // program may still be busy with its own first requests.
    const Step steps[] = {
        {"made larger than the screen at once", size(2000, 2000), isLargest},
        {"moved down while as tall as the screen", move(200, 150),
         [&](const x11test::Box& b) { return isLargest(b) && b.x - frame.left == 200 && b.y - frame.top == 0; }},
        {"made smaller than the smallest pedal", size(100, 100), isSmallest},
        {"moved inside the screen", move(200, 150),
         [&](const x11test::Box& b) { return isSmallest(b) && b.x - frame.left == 200 && b.y - frame.top == 150; }},
        {"moved past the bottom-right corner", move(1100, 900),
         [&](const x11test::Box& b) {
             return isSmallest(b) && b.right() + frame.right == screen.width &&
                    b.bottom() + frame.bottom == screen.height;
         }},
        {"made as large as the pedal may be", size(900 + extraWidth, 1622 + extraHeight), isLargest},
        {"moved past the top-left corner", move(-300, -200),
         [&](const x11test::Box& b) { return isLargest(b) && b.x - frame.left == 0 && b.y - frame.top == 0; }},
        {"given a size that fits", size(400 + extraWidth, 721 + extraHeight),
         [&](const x11test::Box& b) {
             return std::abs(editorWidth(b) - 400) <= 1 && std::abs(editorHeight(b) - 721) <= 1;
         }},
        {"moved near the bottom", move(100, 600),
         [&](const x11test::Box& b) { return b.x - frame.left == 100 && b.bottom() + frame.bottom == screen.height; }},
    };

    for (const auto& step : steps)
    {
        runTool(step.command);
        x11test::Box got;
        const bool settled = waitFor(settleDeadlineMs, [&] {
            got = box();
            return step.expected(got) && followsSizeRules(got) && wholeOnScreen(got);
        });
        EXPECT_TRUE(settled) << step.what << ": " << describe(got) << ", editor " << editorWidth(got) << " x "
                             << editorHeight(got);
    }

    // Dragged by the editor's resize corner far down and right, from near the
    // bottom of the screen: the pedal grows as far as the screen has room
    // for, and the window moves up to keep its bottom (and the corner) on it.
    const auto before = box();
    const int cornerX = before.right() - extraWidth / 2 - 5, cornerY = before.bottom() - extraWidth / 2 - 5;
    runTool({"xdotool", "mousemove", juce::String(cornerX), juce::String(cornerY), "mousedown", "1"});
    for (int i = 1; i <= 10; ++i)
        runTool({"xdotool", "mousemove", juce::String(cornerX + 60 * i), juce::String(cornerY + 60 * i)});
    runTool({"xdotool", "mouseup", "1"});
    x11test::Box got;
    EXPECT_TRUE(waitFor(settleDeadlineMs,
                        [&] {
                            got = box();
                            return isLargest(got) && followsSizeRules(got) && wholeOnScreen(got);
                        }))
        << "dragged by the corner: " << describe(got);

    // And the pedal is drawn whole in the window where it has come to rest.
    juce::Image shot;
    int bad = -1;
    EXPECT_TRUE(waitFor(settleDeadlineMs,
                        [&] {
                            got = box();
                            shot = toImage(x.grab(window));
                            const int w = editorWidth(got), h = editorHeight(got);
                            bad = mismatches(shot, {extraWidth / 2, shot.getHeight() - extraWidth / 2 - h},
                                             faceAsShown(pedalPictureOn(), w, h), facePoints(w, h));
                            return bad == 0;
                        }))
        << bad << " face points differ in " << describe(got);
    if (auto* folder = std::getenv("PLOVAN_SCREENSHOT_DIR"))
        juce::PNGImageFormat().writeImageToStream(
            shot, *juce::File(folder).getChildFile("standalone-window-resized.png").createOutputStream());

    ASSERT_TRUE(x.requestClose(window));
    EXPECT_EQ(program->waitForExit(settleDeadlineMs), 0) << output.loadFileAsString();
}

// Maximised and made full screen by the window manager, the window shows the
// largest pedal that fits, centred, with margins beside it; leaving either
// state returns the window to the size and place it had before.
TEST_F(StandaloneWindow, MaximisedOrFullScreenShowsTheLargestPedalCentredAndComesBack)
{
    if (!toolInstalled("wmctrl") || !toolInstalled("xdotool"))
        GTEST_SKIP() << "wmctrl or xdotool is not installed";
    if (!x.hasWindowManager())
        GTEST_SKIP() << "no window manager to maximise the window";
    measureWindowParts();
    const auto id = juce::String((juce::int64) window);
    const auto frame = x.frame(window);
    const auto screen = x.screen();

    runTool({"xdotool", "windowsize", id, juce::String(400 + extraWidth), juce::String(721 + extraHeight)});
    runTool({"xdotool", "windowmove", id, "200", "100"});
    x11test::Box before;
    ASSERT_TRUE(waitFor(settleDeadlineMs, [&] {
        before = box();
        return editorWidth(before) == 400 && before.x - frame.left == 200 && before.y - frame.top == 100;
    })) << describe(before);

    const char* states[] = {"maximized_vert,maximized_horz", "fullscreen"};
    for (const char* state : states)
    {
        runTool({"wmctrl", "-i", "-r", id, "-b", juce::String("add,") + state});

        // The window fills the screen and the editor fills the window, the
        // face drawn as large as it fits and centred in it.
        x11test::Box held;
        juce::Image shot;
        int bad = -1;
        const bool filled = waitFor(settleDeadlineMs, [&] {
            held = box();
            if (held.width + frame.left + frame.right != screen.width ||
                held.height + frame.top + frame.bottom != screen.height)
                return false;
            shot = toImage(x.grab(window));
            const int w = editorWidth(held), h = editorHeight(held);
            const auto points = facePoints(w, h);
            bad = mismatches(shot, {extraWidth / 2, shot.getHeight() - extraWidth / 2 - h},
                             faceAsShown(pedalPictureOn(), w, h), points);
            return bad == 0;
        });
        if (auto* folder = std::getenv("PLOVAN_SCREENSHOT_DIR"))
            juce::PNGImageFormat().writeImageToStream(
                shot,
                *juce::File(folder)
                     .getChildFile(juce::String("standalone-window-") + (state[0] == 'f' ? "full" : "max") + ".png")
                     .createOutputStream());
        EXPECT_TRUE(filled) << state << ": " << describe(held) << ", " << bad << " face points differ";

        runTool({"wmctrl", "-i", "-r", id, "-b", juce::String("remove,") + state});
        x11test::Box after;
        EXPECT_TRUE(waitFor(settleDeadlineMs,
                            [&] {
                                after = box();
                                return after == before;
                            }))
            << state << " left: " << describe(after) << ", before " << describe(before);
    }

    ASSERT_TRUE(x.requestClose(window));
    EXPECT_EQ(program->waitForExit(settleDeadlineMs), 0) << output.loadFileAsString();
}
