// The pedal's audio through the built VST3 and LV2 bundles: latency at several
// rates, the bypass null test, the effect path's timing, the footswitch, and
// the command-line host that the demo uses.
#include "PluginHost.h"
#include "host_test_support.h"
#include "plugin/processor_test_support.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>

namespace {
using plovanhost::Format;

juce::File bundleOf(Format format)
{
    return juce::File(format == Format::vst3 ? PLOVAN_VST3_BUNDLE : PLOVAN_LV2_BUNDLE);
}

// One host for the whole program, made once the JUCE runtime is up (the
// environment of processor_test_support.h) and gone before it goes down.
struct HostEnvironment : ::testing::Environment
{
    void SetUp() override { host = std::make_unique<plovanhost::PluginHost>(); }
    void TearDown() override { host.reset(); }
    static inline std::unique_ptr<plovanhost::PluginHost> host;
};
const auto* const hostEnvironment = ::testing::AddGlobalTestEnvironment(new HostEnvironment());

juce::AudioBuffer<float> noise(int length, unsigned seed)
{
    juce::AudioBuffer<float> b(2, length);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.25f, 0.25f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            b.setSample(c, i, dist(rng));
    return b;
}

// Runs silent blocks and the message loop, twice: parameter changes reach a
// VST3 plug-in inside its next process call, the plug-in's footswitch/bypass
// link answers on its timer, an LV2 plug-in reports its latency from a run,
// and the VST3 wrapper announces a new latency asynchronously.
void settle(juce::AudioPluginInstance& plugin, int blockSize)
{
    for (int round = 0; round < 2; ++round)
    {
        juce::AudioBuffer<float> silence(2, blockSize);
        silence.clear();
        plovanhost::processInBlocks(plugin, silence, blockSize);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(60);
    }
}

std::unique_ptr<juce::AudioPluginInstance> loadAndSettle(Format format, double rate, int blockSize)
{
    juce::String error;
    auto plugin = HostEnvironment::host->load(bundleOf(format), rate, blockSize, error);
    EXPECT_NE(plugin, nullptr) << error;
    if (plugin != nullptr)
        settle(*plugin, blockSize);
    return plugin;
}

void setSwitch(juce::AudioProcessor& plugin, const char* name, bool on)
{
    auto* parameter = plovanhost::findParameter(plugin, name);
    ASSERT_NE(parameter, nullptr) << name;
    parameter->setValueNotifyingHost(on ? 1.0f : 0.0f);
}

// The host's own bypass: VST3 maps it onto the plug-in's bypass parameter, the
// LV2 host drives the "enabled" port, which the wrapper writes into it.
void setHostBypass(juce::AudioProcessor& plugin, bool on)
{
    auto* parameter = plugin.getBypassParameter();
    ASSERT_NE(parameter, nullptr);
    parameter->setValueNotifyingHost(on ? 1.0f : 0.0f);
}

void expectInputDelayedBy(const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int delay,
                          int from = 0)
{
    for (int c = 0; c < 2; ++c)
        for (int i = from; i < input.getNumSamples(); ++i)
            ASSERT_EQ(output.getSample(c, i), i < delay ? 0.0f : input.getSample(c, i - delay))
                << "channel " << c << " sample " << i;
}

struct RateCase
{
    Format format;
    double rate;
    int latency;
};

class PedalHostRates : public ::testing::TestWithParam<RateCase>
{
};

TEST_P(PedalHostRates, LatencyAndBypassNullTest)
{
    const auto [format, rate, latency] = GetParam();
    auto plugin = loadAndSettle(format, rate, 512);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->getLatencySamples(), latency);

    setHostBypass(*plugin, true);
    settle(*plugin, 512);
    plugin->prepareToPlay(rate, 512); // start bypassed, no crossfade
    const auto input = noise(4096, 1);
    auto output = input;
    plovanhost::processInBlocks(*plugin, output, 512);
    expectInputDelayedBy(input, output, latency);
}

TEST_P(PedalHostRates, EffectOnTheRightJackIsAsLateAsTheReportedLatency)
{
    const auto [format, rate, latency] = GetParam();
    auto plugin = loadAndSettle(format, rate, 512);
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(rate, 512);
    const auto input = noise(8192, 2);
    auto output = input;
    plovanhost::processInBlocks(*plugin, output, 512);

    int best = -1;
    double bestValue = 0.0;
    for (int lag = 0; lag <= 600; ++lag)
    {
        double sum = 0.0;
        for (int i = lag; i < input.getNumSamples(); ++i)
            sum += double(input.getSample(1, i - lag)) * output.getSample(1, i);
        if (sum > bestValue)
            bestValue = sum, best = lag;
    }
    EXPECT_NEAR(best, latency, 1);
}

INSTANTIATE_TEST_SUITE_P(Built, PedalHostRates,
                         ::testing::Values(RateCase{Format::vst3, 44100.0, 111}, RateCase{Format::vst3, 48000.0, 21},
                                           RateCase{Format::vst3, 96000.0, 238}, RateCase{Format::lv2, 44100.0, 111},
                                           RateCase{Format::lv2, 48000.0, 21}, RateCase{Format::lv2, 96000.0, 238}),
                         [](const auto& info) {
                             return std::string(plovanhost::formatName(info.param.format)) + "_" +
                                    std::to_string(static_cast<int>(info.param.rate));
                         });

class PedalHostFormats : public ::testing::TestWithParam<Format>
{
};

// Footswitch to "NORMAL": after the 10 ms crossfade the output is the input
// delayed by the latency, and the host's bypass has followed it.
TEST_P(PedalHostFormats, FootswitchBypassesToTheAlignedInput)
{
    auto plugin = loadAndSettle(GetParam(), 48000.0, 256);
    ASSERT_NE(plugin, nullptr);
    const auto input = noise(4096, 3);
    auto output = input;
    setSwitch(*plugin, "Footswitch", true);
    plovanhost::processInBlocks(*plugin, output, 256);
    expectInputDelayedBy(input, output, 21, 480 + 256);
    auto& footswitch = *plovanhost::findParameter(*plugin, "Footswitch");
    auto& bypass = *plovanhost::findParameter(*plugin, "Bypass");
    const auto settleOnce = [&] { settle(*plugin, 256); };
    EXPECT_TRUE(hosttest::stepUntil([&] { return bypass.getValue() >= 0.5f; }, settleOnce));
    EXPECT_GE(footswitch.getValue(), 0.5f);
    EXPECT_GE(bypass.getValue(), 0.5f);

    // Back to the effect: the right jack is the DryOut capture again, not the plain input.
    setSwitch(*plugin, "Footswitch", false);
    settle(*plugin, 256);
    EXPECT_TRUE(hosttest::stepUntil([&] { return bypass.getValue() < 0.5f; }, settleOnce));
    EXPECT_LT(footswitch.getValue(), 0.5f);
    output = input;
    plovanhost::processInBlocks(*plugin, output, 256);
    float difference = 0.0f;
    for (int i = 21; i < input.getNumSamples(); ++i)
        difference = std::max(difference, std::abs(output.getSample(0, i) - input.getSample(0, i - 21)));
    EXPECT_GT(difference, 0.01f);
}

TEST_P(PedalHostFormats, StateRoundTripKeepsTheSound)
{
    auto first = loadAndSettle(GetParam(), 48000.0, 512);
    ASSERT_NE(first, nullptr);
    plovanhost::findParameter(*first, "Rate")->setValueNotifyingHost(0.9f);
    plovanhost::findParameter(*first, "Depth")->setValueNotifyingHost(0.2f);
    plovanhost::findParameter(*first, "Calibration Source")->setValueNotifyingHost(1.0f);
    settle(*first, 512);
    first->prepareToPlay(48000.0, 512);
    const auto state = plovanhost::saveState(*first);

    auto second = loadAndSettle(GetParam(), 48000.0, 512);
    ASSERT_NE(second, nullptr);
    plovanhost::restoreState(*second, state);
    settle(*second, 512);
    second->prepareToPlay(48000.0, 512);

    const auto input = noise(4096, 4);
    auto a = input, b = input;
    plovanhost::processInBlocks(*first, a, 512);
    plovanhost::processInBlocks(*second, b, 512);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_NEAR(a.getSample(c, i), b.getSample(c, i), 1e-6f) << c << " " << i;
}

// Hosts rendering offline hand over long blocks: on a signal without long
// silences the pedal sounds the same, sample for sample, whatever the block.
// A depth away from its default shows whether the chorus starts at it.
TEST_P(PedalHostFormats, OutputIsBitIdenticalAtShortAndLongHostBlocks)
{
    const auto input = noise(2 * 65536 + 5000, 5);
    std::optional<juce::AudioBuffer<float>> reference;
    for (const int block : {512, 4096, 65536})
    {
        SCOPED_TRACE(block);
        auto plugin = loadAndSettle(GetParam(), 48000.0, block);
        ASSERT_NE(plugin, nullptr);
        plovanhost::findParameter(*plugin, "Depth")->setValueNotifyingHost(0.8f);
        settle(*plugin, block);
        // A fresh chain, whatever the settling left: a VST3 host prepares
        // again for the same rate and block only after a release.
        plugin->releaseResources();
        plugin->prepareToPlay(48000.0, block);
        auto output = input;
        plovanhost::processInBlocks(*plugin, output, block);
        if (!reference)
        {
            reference = output;
            continue;
        }
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ(output.getSample(c, i), reference->getSample(c, i)) << "channel " << c << ", sample " << i;
    }
}

// The demo's host program: with the host bypass on, the processed file is the
// dry file exactly, which proves its latency compensation and WAV writing.
TEST_P(PedalHostFormats, HostProgramWritesAlignedDryAndProcessedFiles)
{
    const auto format = GetParam();
    const juce::TemporaryFile folder;
    juce::ChildProcess program;
    const juce::StringArray args{PLOVAN_HOST_PROGRAM,
                                 "--format",
                                 plovanhost::formatName(format),
                                 "--plugin",
                                 bundleOf(format).getFullPathName(),
                                 "--seconds",
                                 "0.5",
                                 "--rate",
                                 "44100",
                                 "--block",
                                 "300",
                                 "--set",
                                 "footswitch=on",
                                 "--out-dir",
                                 folder.getFile().getFullPathName(),
                                 "--name",
                                 "take"};
    ASSERT_TRUE(program.start(args));
    const auto report = program.readAllProcessOutput();
    ASSERT_TRUE(program.waitForProcessToFinish(60000));
    ASSERT_EQ(program.getExitCode(), 0u) << report;
    EXPECT_TRUE(report.contains("latency:      111 samples")) << report;
    EXPECT_TRUE(report.contains("x real time")) << report;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto read = [&](const char* name) {
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(folder.getFile().getChildFile(name)));
        juce::AudioBuffer<float> b;
        if (reader == nullptr)
            return b;
        EXPECT_EQ(reader->sampleRate, 44100.0);
        b.setSize(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
        reader->read(&b, 0, b.getNumSamples(), 0, true, true);
        return b;
    };
    const auto dry = read("take-dry.wav");
    const auto processed = read("take-processed.wav");
    ASSERT_EQ(dry.getNumChannels(), 2);
    ASSERT_EQ(processed.getNumChannels(), 2);
    ASSERT_EQ(dry.getNumSamples(), 22050);
    ASSERT_EQ(processed.getNumSamples(), 22050);
    EXPECT_GT(dry.getMagnitude(0, 0, 22050), 0.1f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 22050; ++i)
            ASSERT_EQ(processed.getSample(c, i), dry.getSample(c, i)) << c << " " << i;
}

INSTANTIATE_TEST_SUITE_P(Built, PedalHostFormats, ::testing::Values(Format::vst3, Format::lv2),
                         [](const auto& info) { return std::string(plovanhost::formatName(info.param)); });

//==============================================================================
// The host program's --set: every settable parameter, given as a number and as
// its text, means the same in both formats.
struct ProgramRun
{
    juce::uint32 exitCode;
    juce::String report;
    juce::MemoryBlock processed;
};

ProgramRun runHostProgram(Format format, const juce::StringArray& settings, const juce::StringArray& options = {})
{
    const juce::TemporaryFile folder;
    juce::StringArray args{PLOVAN_HOST_PROGRAM,
                           "--format",
                           plovanhost::formatName(format),
                           "--plugin",
                           bundleOf(format).getFullPathName(),
                           "--seconds",
                           "0.3",
                           "--block",
                           "256",
                           "--out-dir",
                           folder.getFile().getFullPathName(),
                           "--name",
                           "take"};
    args.addArray(options);
    for (const auto& setting : settings)
        args.addArray(juce::StringArray{"--set", setting});
    juce::ChildProcess program;
    ProgramRun run{255u, {}, {}};
    if (!program.start(args))
        return run;
    run.report = program.readAllProcessOutput();
    // JUCE reports 0 for a child that has closed its output but not yet exited.
    if (!program.waitForProcessToFinish(60000))
        return run;
    run.exitCode = program.getExitCode();
    folder.getFile().getChildFile("take-processed.wav").loadFileAsData(run.processed);
    return run;
}

struct SettingCase
{
    const char* name;
    juce::StringArray asNumbers, asTexts;
};

// The untouched pedal's output, the same in both formats.
const juce::MemoryBlock& defaultProgramOutput()
{
    static const juce::MemoryBlock output = [] {
        const auto vst3 = runHostProgram(Format::vst3, {});
        const auto lv2 = runHostProgram(Format::lv2, {});
        EXPECT_EQ(vst3.exitCode, 0u) << vst3.report;
        EXPECT_EQ(lv2.exitCode, 0u) << lv2.report;
        EXPECT_GT(vst3.processed.getSize(), 1000u);
        EXPECT_TRUE(vst3.processed == lv2.processed) << "the formats differ without settings";
        return vst3.processed;
    }();
    return output;
}

class HostProgramSettings : public ::testing::TestWithParam<SettingCase>
{
};

TEST_P(HostProgramSettings, NumbersAndTextsMeanTheSameInEveryFormat)
{
    const auto& row = GetParam();
    const auto reference = runHostProgram(Format::vst3, row.asNumbers);
    ASSERT_EQ(reference.exitCode, 0u) << reference.report;
    ASSERT_GT(reference.processed.getSize(), 1000u);
    EXPECT_FALSE(reference.processed == defaultProgramOutput()) << "the setting changed nothing";

    for (const auto format : {Format::vst3, Format::lv2})
        for (const auto* settings : {&row.asNumbers, &row.asTexts})
        {
            if (format == Format::vst3 && settings == &row.asNumbers)
                continue;
            SCOPED_TRACE(std::string(plovanhost::formatName(format)) + " " +
                         settings->joinIntoString(" ").toStdString());
            const auto run = runHostProgram(format, *settings);
            ASSERT_EQ(run.exitCode, 0u) << run.report;
            EXPECT_TRUE(run.processed == reference.processed) << "output differs from VST3 with numbers";
        }
}

INSTANTIATE_TEST_SUITE_P(
    EveryParameter, HostProgramSettings,
    ::testing::Values(SettingCase{"footswitch", {"footswitch=1"}, {"footswitch=NORMAL"}},
                      SettingCase{"bypass", {"bypass=1"}, {"Bypass=On"}},
                      SettingCase{"bufferedBypass",
                                  {"footswitch=1", "bufferedBypass=1"},
                                  {"footswitch=normal", "Buffered Bypass=On"}},
                      SettingCase{"calibrationSource", {"calibrationSource=1"}, {"calibrationSource=DI"}},
                      SettingCase{"calibrationLevel",
                                  {"calibrationSource=1", "calibrationLevel=30"},
                                  {"calibrationSource=DI", "calibrationLevel=30.0"}},
                      SettingCase{"rate", {"rate=1.5"}, {"rate=1.500"}},
                      SettingCase{"depth", {"depth=0.2"}, {"depth=0.200"}},
                      SettingCase{"readmeExample",
                                  {"rate=1.2", "depth=0.7", "calibrationSource=1"},
                                  {"rate=1.200", "depth=0.700", "calibrationSource=DI"}},
                      SettingCase{"theLastSettingWins", {"depth=0.9", "depth=0.2"}, {"depth=0.200"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A preset's values go through the same conversion, and a --set after it wins.
TEST(HostProgramPreset, MeansTheSameInEveryFormat)
{
    const juce::TemporaryFile preset(".preset");
    ASSERT_TRUE(preset.getFile().replaceWithText(R"({"name": "Test", "params": {"rate": 0.7, "depth": 0.3}})"));
    const juce::StringArray options{"--preset", preset.getFile().getFullPathName()};

    const auto vst3 = runHostProgram(Format::vst3, {}, options);
    const auto lv2 = runHostProgram(Format::lv2, {}, options);
    ASSERT_EQ(vst3.exitCode, 0u) << vst3.report;
    ASSERT_EQ(lv2.exitCode, 0u) << lv2.report;
    EXPECT_TRUE(vst3.report.contains("preset:       Test")) << vst3.report;
    EXPECT_TRUE(vst3.processed == lv2.processed);
    EXPECT_FALSE(vst3.processed == defaultProgramOutput());

    const auto overridden = runHostProgram(Format::lv2, {"depth=0.5"}, options);
    const auto sameByHand = runHostProgram(Format::vst3, {"rate=1.625", "depth=0.5"});
    ASSERT_EQ(overridden.exitCode, 0u) << overridden.report;
    ASSERT_EQ(sameByHand.exitCode, 0u) << sameByHand.report;
    EXPECT_TRUE(overridden.processed == sameByHand.processed);
}

struct RefusedCase
{
    juce::StringArray settings;
    const char* mentions;
};

class HostProgramRefuses : public ::testing::TestWithParam<Format>
{
};

// The program and the test take their temporary files from TMPDIR: while
// this lives, from a folder of their own that is empty between runs.
class OwnTemporaryFolder
{
public:
    OwnTemporaryFolder()
    {
        if (const char* previous = std::getenv("TMPDIR"))
            previousValue = previous;
        folder.createDirectory();
        ::setenv("TMPDIR", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~OwnTemporaryFolder()
    {
        if (previousValue)
            ::setenv("TMPDIR", previousValue->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        folder.deleteRecursively();
    }
    juce::StringArray leftovers() const
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFilesAndDirectories))
            names.add(entry.getFile().getFileName());
        return names;
    }

private:
    juce::File folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("own-tmp", "");
    std::optional<std::string> previousValue;
};

// A setting the program cannot apply stops it with a message naming the
// parameter and the value, before any file is written; the plug-in and its
// host go down as after a finished run, leaving nothing in the temporary
// folder (the LV2 format unpacks its standard bundles there).
TEST_P(HostProgramRefuses, UnknownParametersAndUnusableValues)
{
    const OwnTemporaryFolder temporary;
    const RefusedCase cases[] = {
        {{"speed=1"}, "speed"},
        {{"enabled=0"}, "enabled"},
        {{"rate=fast"}, "fast"},
        {{"rate=5"}, "rate takes a number from 0.3 to 3, not 5"},
        {{"rate=nan"}, "nan"},
        {{"rate=1.5Hz"}, "1.5Hz"},
        {{"depth=-0.1"}, "-0.1"},
        {{"depth="}, "depth needs a value"},
        {{"footswitch=2"}, "\"2\""},
        {{"footswitch=0.5"}, "\"0.5\""},
        {{"footswitch=maybe"}, "EFFECT, NORMAL"},
        {{"calibrationSource=XLR"}, "Line, DI"},
        {{"calibrationLevel=99"}, "99"},
        // The footswitch and the bypass follow each other: both cannot hold.
        {{"footswitch=1", "bypass=0"}, "could not apply bypass=0"},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.settings.joinIntoString(" "));
        const auto run = runHostProgram(GetParam(), row.settings);
        EXPECT_NE(run.exitCode, 0u);
        const auto id = row.settings[row.settings.size() - 1].upToFirstOccurrenceOf("=", false, false);
        EXPECT_TRUE(run.report.contains(id)) << run.report;
        EXPECT_TRUE(run.report.contains(row.mentions)) << run.report;
        EXPECT_EQ(run.processed.getSize(), 0u);
        EXPECT_EQ(temporary.leftovers().joinIntoString(" ").toStdString(), "") << "left in the temporary folder";
    }
}

INSTANTIATE_TEST_SUITE_P(Built, HostProgramRefuses, ::testing::Values(Format::vst3, Format::lv2),
                         [](const auto& info) { return std::string(plovanhost::formatName(info.param)); });

TEST(HostProgramHelp, ListsTheOptionsAndExitsCleanly)
{
    juce::ChildProcess program;
    ASSERT_TRUE(program.start(juce::StringArray{PLOVAN_HOST_PROGRAM, "--help"}));
    const auto text = program.readAllProcessOutput();
    ASSERT_TRUE(program.waitForProcessToFinish(60000));
    EXPECT_EQ(program.getExitCode(), 0u);
    for (const auto* option : {"--format", "--plugin", "--set ID=VALUE", "footswitch=1", "calibrationSource=DI"})
        EXPECT_TRUE(text.contains(option)) << option;
}
} // namespace
