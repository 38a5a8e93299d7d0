// The built Standalone program on a desktop: it opens one window holding the
// pedal at its default size, drawn from the embedded pictures, and quits with
// success when the window is closed.
#include "pedal_editor_support.h"
#include "x11_windows.h"

#include <csignal>
#include <cstdlib>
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

// Points of a 360 x 649 editor where only the face is drawn: clear of the
// gear and PRESETS text, the knob pointers and the resize corner.
std::vector<juce::Point<int>> facePoints()
{
    const auto fit = chorusplovan::pedalface::fit(defaultWidth, defaultHeight, 606, 1092);
    const juce::Rectangle<int> excluded[] = {
        {0, 0, defaultWidth, 40},
        chorusplovan::pedalface::knobBounds(fit, chorusplovan::pedalface::rateKnobCentreX),
        chorusplovan::pedalface::knobBounds(fit, chorusplovan::pedalface::depthKnobCentreX),
        {defaultWidth - 20, defaultHeight - 20, 20, 20},
    };
    std::vector<juce::Point<int>> points;
    for (int y = 2; y < defaultHeight; y += 9)
        for (int x = 2; x < defaultWidth; x += 9)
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

    x11test::Connection x;
    ScopedTemporaryHome home;
    juce::File output;
    std::unique_ptr<StandaloneProcess> program;
    unsigned long window = 0;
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
    const auto drawDeadline = juce::Time::getMillisecondCounter() + 10000;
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
    const int status = program->waitForExit(15000);
    EXPECT_EQ(status, 0) << "program output:\n" << output.loadFileAsString();
    EXPECT_EQ(x.findWindow("Plovan"), 0u);
}

// Resized from outside, as a window manager does when the user drags the
// window's frame, the window keeps the pedal's proportions and limits and
// never grows past the screen (1280 x 1024, as run_with_xvfb.sh makes it).
TEST_F(StandaloneWindow, ResizedFromOutsideKeepsRatioLimitsAndTheScreen)
{
    if (!juce::File("/usr/bin/xdotool").existsAsFile())
        GTEST_SKIP() << "xdotool is not installed";
    juce::Thread::sleep(500);

    // The window's own parts round the editor, from its default size.
    int width = 0, height = 0;
    ASSERT_TRUE(x.size(window, width, height));
    const int extraWidth = width - defaultWidth, extraHeight = height - defaultHeight;
    ASSERT_GE(extraWidth, 0);
    ASSERT_GE(extraHeight, 0);

    const auto settledSize = [&] {
        int w = 0, h = 0, lastW = -1, lastH = -1;
        for (int i = 0; i < 40 && (w != lastW || h != lastH || i < 4); ++i)
        {
            lastW = w;
            lastH = h;
            juce::Thread::sleep(100);
            x.size(window, w, h);
        }
        return juce::Point<int>(w, h);
    };

    const juce::Point<int> asked[] = {{2000, 2000}, {100, 100}, {300, 900}, {1200, 500}, {900, 1622}, {270, 487}};
    for (auto size : asked)
    {
        const auto id = juce::String((juce::int64) window);
        juce::ChildProcess xdotool;
        ASSERT_TRUE(
            xdotool.start(juce::StringArray{"xdotool", "windowsize", id, juce::String(size.x), juce::String(size.y)}));
        xdotool.waitForProcessToFinish(10000);
        const auto got = settledSize();
        const int editorWidth = got.x - extraWidth, editorHeight = got.y - extraHeight;
        const auto where = "asked " + size.toString() + ", got " + got.toString();
        EXPECT_LE(got.y, 1024) << where;
        EXPECT_LE(got.x, 1280) << where;
        EXPECT_GE(editorWidth, 270) << where;
        EXPECT_GE(editorHeight, 487) << where;
        EXPECT_LE(editorWidth, 900) << where;
        EXPECT_NEAR((double) editorWidth / (double) editorHeight, 606.0 / 1092.0, 0.005) << where;
    }

    ASSERT_TRUE(x.requestClose(window));
    EXPECT_EQ(program->waitForExit(15000), 0) << output.loadFileAsString();
}
