// The command-line host shows nothing, so it must not need a desktop: with
// DISPLAY naming a live X server it plays the demo through either format
// without ever connecting to that server.
#include "host_test_support.h"

#include <gtest/gtest.h>

namespace {
#ifdef PLOVAN_HOST_PROGRAM
const char* const hostProgram = PLOVAN_HOST_PROGRAM;
#else
// A null path fails the test at its first assertion instead of skipping it.
const char* const hostProgram = nullptr;
#endif

struct Bundle
{
    const char* format;
    const char* path;
};

class HostProgramDisplay : public ::testing::TestWithParam<Bundle>
{
};

TEST_P(HostProgramDisplay, ConnectsToNoXServer)
{
    ASSERT_NE(hostProgram, nullptr);
    const auto display = juce::SystemStats::getEnvironmentVariable("DISPLAY", {});
    // An unset DISPLAY reads as empty and stops here: with no server to reach, finding no
    // connection would prove nothing.
    ASSERT_TRUE(display.startsWithChar(':')) << "run through run_with_xvfb.sh, which starts a server";
    const juce::File strace("/usr/bin/strace");
    if (!strace.existsAsFile())
        GTEST_SKIP() << "strace is not installed";

    const auto folder = juce::File::createTempFile("host-display");
    ASSERT_TRUE(folder.createDirectory());
    const auto trace = folder.getChildFile("trace.txt");

    juce::ChildProcess program;
    // -f also follows threads and child processes, and -o keeps the trace apart from the program's
    // own output.
    ASSERT_TRUE(program.start(juce::StringArray{
        strace.getFullPathName(), "-f", "-e", "trace=connect", "-o", trace.getFullPathName(), hostProgram, "--format",
        GetParam().format, "--plugin", GetParam().path, "--seconds", "0.2", "--out-dir", folder.getFullPathName()}));
    // Reading runs until the child closes its output; the wait then ensures it has exited before
    // its exit code is read.
    const auto output = program.readAllProcessOutput();
    ASSERT_TRUE(program.waitForProcessToFinish(120000));
    // strace passes on the exit code of the program it runs.
    EXPECT_EQ(program.getExitCode(), 0u) << output;
    EXPECT_TRUE(folder.getChildFile("plovan-demo-processed.wav").existsAsFile()) << output;

    const auto traced = trace.loadFileAsString();
    // An empty trace would satisfy both checks below, so the exit line must be there first.
    ASSERT_TRUE(traced.contains("exited with") || traced.contains("+++")) << "strace saw nothing:\n" << traced;
    EXPECT_FALSE(traced.contains(".X11-unix")) << traced;
    // The prefix covers a range of displays: :1 listens on port 6001, traced as htons(6001).
    EXPECT_FALSE(traced.contains("sin_port=htons(60")) << traced; // X over TCP, display :0 and up
    folder.deleteRecursively();
}

INSTANTIATE_TEST_SUITE_P(Built, HostProgramDisplay,
                         ::testing::Values(Bundle{"VST3", PLOVAN_VST3_BUNDLE}, Bundle{"LV2", PLOVAN_LV2_BUNDLE}),
                         [](const auto& info) { return std::string(info.param.format); });
} // namespace
