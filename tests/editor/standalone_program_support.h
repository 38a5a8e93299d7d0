#pragma once

// The built Standalone program started as a child process on the test's
// desktop, its window found and looked at through a small Xlib client, and
// the desktop tools (xdotool, wmctrl) that drive it as a person would.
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

namespace standalonetest {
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
    pid_t id() const { return pid; }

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
// round it) is drawn: clear of the gear and PRESETS, the knob pointers
// and the resize corner.
std::vector<juce::Point<int>> facePoints(int width = defaultWidth, int height = defaultHeight)
{
    const auto fit = chorusplovan::pedalface::fit(width, height, 606, 1092);
    const juce::Rectangle<int> excluded[] = {
        chorusplovan::pedalface::presetButtonBounds(fit).expanded(3),
        chorusplovan::pedalface::settingsButtonBounds(fit).expanded(3),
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
} // namespace standalonetest

using namespace standalonetest;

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
        // run_with_xvfb.sh names the manager it started (twm names itself
        // nowhere on the desktop).
        if (const auto* started = std::getenv("PLOVAN_WINDOW_MANAGER"))
            managerName = started;
        else
            managerName = juce::String(x.windowManagerName()).toLowerCase().toStdString();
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

    // How far the window is from fitting the pedal: the widest band beside
    // or above the face drawn at the largest size that fits, in pixels.
    static int bandRoundPedal(const x11test::Box& b)
    {
        const auto fit = chorusplovan::pedalface::fit(editorWidth(b), editorHeight(b), 606, 1092);
        return juce::jmax(juce::roundToInt((float) editorWidth(b) - fit.width),
                          juce::roundToInt((float) editorHeight(b) - fit.height));
    }

    // The whole window, the window manager's frame included, is on the screen.
    bool wholeOnScreen(const x11test::Box& b) const
    {
        const auto f = x.frame(window);
        const auto screen = x.screen();
        return b.x - f.left >= 0 && b.y - f.top >= 0 && b.right() + f.right <= screen.width &&
               b.bottom() + f.bottom <= screen.height;
    }

    // Where the editor's top-left corner is on the screen.
    static juce::Point<int> editorOrigin(const x11test::Box& b)
    {
        return {b.x + partsBorder, b.bottom() - partsBorder - editorHeight(b)};
    }

    // xdotool's output, or an empty string when it fails.
    static juce::String xdotool(const juce::StringArray& arguments)
    {
        juce::StringArray command{"xdotool"};
        command.addArray(arguments);
        juce::ChildProcess tool;
        if (!tool.start(command))
            return {};
        const auto output = tool.readAllProcessOutput();
        return tool.waitForProcessToFinish(20000) && tool.getExitCode() == 0 ? output : juce::String();
    }

    // The program's windows on the screen (its own and any it opened: a
    // menu, a dialog).
    int shownWindows() const
    {
        auto ids = juce::StringArray::fromLines(
            xdotool({"search", "--onlyvisible", "--pid", juce::String((int) program->id())}));
        ids.removeEmptyStrings();
        return ids.size();
    }

    x11test::Connection x;
    ScopedTemporaryHome home;
    juce::File output;
    std::unique_ptr<StandaloneProcess> program;
    unsigned long window = 0;
    juce::String windowId;
    std::string managerName;
};
