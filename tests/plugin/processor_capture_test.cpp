// Live capture: the rings switched on by "capture.enable" and the files they feed.
#include "processor_test_support.h"

#include "plugin/AudioDiagnostics.h"
#include "plugin/PluginProcessor.h"
#include "plugin/UserFolders.h"
#include "support/alloc_counter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <thread>

#include <sys/resource.h>

using chorusplovan::AudioDiagnostics;

namespace {
constexpr double rate = 48000.0;
constexpr int blockSize = 480;

// Sample i of the stream on channel c: every index has its own value, so a
// misplaced stretch shows.
float inputSample(std::int64_t i, int c)
{
    return 0.5f * (float) std::sin(0.001 * (double) i + c);
}
float outputSample(std::int64_t i, int c)
{
    return -0.25f * inputSample(i, c);
}

class CaptureTest : public ::testing::Test
{
protected:
    processortest::ScopedTemporaryHome home;
    juce::File folder = home.get().getChildFile("logs");
    AudioDiagnostics diagnostics{"Plovan", folder, {}};
    std::int64_t played = 0;

    void prepare(bool marker)
    {
        if (marker)
            folder.getChildFile("capture.enable").replaceWithText("");
        const juce::ScopedLock hold(diagnostics.getWriteLock());
        diagnostics.prepare(rate, blockSize);
        played = 0;
    }

    void play(double seconds, int channels = 2, float gain = 1.0f)
    {
        juce::AudioBuffer<float> in(channels, blockSize), out(channels, blockSize);
        for (int b = 0; b < (int) (seconds * rate) / blockSize; ++b)
        {
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < blockSize; ++i)
                {
                    in.setSample(c, i, gain * inputSample(played + i, c));
                    out.setSample(c, i, outputSample(played + i, c));
                }
            diagnostics.input(in, 512);
            diagnostics.output(out, 0.0);
            played += blockSize;
        }
    }

    juce::File file(const char* suffix) const { return folder.getChildFile(juce::String("Plovan") + suffix); }

    // Every byte of the three capture files, to tell whether a write touched them.
    juce::StringArray captureBytes() const
    {
        juce::StringArray result;
        for (const auto* suffix : {"-live-input.wav", "-live-output.wav", "-live-info.txt"})
        {
            juce::MemoryBlock bytes;
            file(suffix).loadFileAsData(bytes);
            result.add(bytes.toBase64Encoding());
        }
        return result;
    }

    juce::StringArray filesInFolder() const
    {
        juce::StringArray names;
        for (const auto& entry : folder.findChildFiles(juce::File::findFiles, false, "*"))
            names.add(entry.getFileName());
        names.sort(false);
        return names;
    }

    juce::StringArray logLines() const
    {
        juce::StringArray result;
        result.addLines(diagnostics.getLogFile().loadFileAsString());
        result.removeEmptyStrings();
        return result;
    }

    void prepareAt(double sampleRate)
    {
        const juce::ScopedLock hold(diagnostics.getWriteLock());
        diagnostics.prepare(sampleRate, blockSize);
        played = 0;
    }

    std::unique_ptr<juce::AudioFormatReader> reader(const char* suffix) const
    {
        auto stream = std::make_unique<juce::FileInputStream>(file(suffix));
        if (stream->failedToOpen())
            return nullptr;
        return std::unique_ptr<juce::AudioFormatReader>(juce::WavAudioFormat().createReaderFor(stream.release(), true));
    }
};

TEST_F(CaptureTest, WithoutTheMarkerNothingIsKept)
{
    prepare(false);
    EXPECT_FALSE(diagnostics.isCaptureEnabled());
    EXPECT_EQ(diagnostics.getRingLength(), 0);
    play(2.0);
    diagnostics.writeCapture();
    diagnostics.timerCallback();
    EXPECT_FALSE(file("-live-input.wav").exists());
    EXPECT_FALSE(file("-live-info.txt").exists());

    // A folder of that name is not the marker.
    folder.getChildFile("capture.enable").createDirectory();
    prepare(false);
    EXPECT_FALSE(diagnostics.isCaptureEnabled());
}

TEST_F(CaptureTest, StretchesAndTheirFiles)
{
    prepare(true);
    EXPECT_TRUE(diagnostics.isCaptureEnabled());
    EXPECT_EQ(diagnostics.getRingLength(), 384000);
    diagnostics.getStateText = [] { return juce::String("rate=0.975\nlatencyReported=21"); };

    // Less than a second beyond the half-second margin: nothing yet.
    play(1.49);
    diagnostics.writeCapture();
    EXPECT_FALSE(file("-live-input.wav").exists());

    {
        // The ring writes on the audio thread neither allocate nor lock.
        juce::AudioBuffer<float> in(2, blockSize), out(2, blockSize);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                in.setSample(c, i, inputSample(played + i, c));
                out.setSample(c, i, outputSample(played + i, c));
            }
        testsupport::ScopedAllocCounter counter;
        diagnostics.input(in, 512);
        diagnostics.output(out, 0.0);
        EXPECT_EQ(counter.allocations(), 0u);
        EXPECT_EQ(counter.locks(), 0u);
        played += blockSize;
    }
    diagnostics.writeCapture();
    const auto expectedLength = played - 24000;
    const auto expectedStart = played - expectedLength - 12000;

    for (const auto* suffix : {"-live-input.wav", "-live-output.wav"})
    {
        SCOPED_TRACE(suffix);
        auto wav = reader(suffix);
        ASSERT_NE(wav, nullptr);
        EXPECT_EQ(wav->numChannels, 2u);
        EXPECT_EQ(wav->sampleRate, rate);
        EXPECT_EQ(wav->bitsPerSample, 32u);
        EXPECT_TRUE(wav->usesFloatingPointData);
        ASSERT_EQ(wav->lengthInSamples, expectedLength);

        juce::AudioBuffer<float> content(2, (int) expectedLength);
        wav->read(&content, 0, (int) expectedLength, 0, true, true);
        const bool isInput = juce::String(suffix).contains("input");
        for (int c = 0; c < 2; ++c)
            for (std::int64_t i = 0; i < expectedLength; i += 997)
                ASSERT_EQ(content.getSample(c, (int) i),
                          isInput ? inputSample(expectedStart + i, c) : outputSample(expectedStart + i, c))
                    << "channel " << c << " sample " << i;
    }

    EXPECT_EQ(file("-live-info.txt").loadFileAsString(),
              "sampleRate=48000\r\nblock=480\r\nchannels=2\r\ncapturedSamples=" + juce::String(expectedLength) +
                  "\r\nstartSampleIndex=" + juce::String(expectedStart) + "\r\nrate=0.975\r\nlatencyReported=21\r\n");

    // Long playing: six seconds, ending a quarter second behind.
    play(6.0);
    diagnostics.writeCapture();
    auto wav = reader("-live-input.wav");
    ASSERT_NE(wav, nullptr);
    EXPECT_EQ(wav->lengthInSamples, 288000);
}

TEST_F(CaptureTest, QuietInputKeepsTheLastFiles)
{
    prepare(true);
    play(2.0);
    diagnostics.writeCapture();
    const auto before = file("-live-input.wav").getLastModificationTime();
    ASSERT_TRUE(file("-live-input.wav").exists());
    const auto info = file("-live-info.txt").loadFileAsString();

    play(7.0, 2, 0.001f);
    diagnostics.writeCapture();
    EXPECT_EQ(file("-live-info.txt").loadFileAsString(), info);
    EXPECT_EQ(file("-live-input.wav").getLastModificationTime(), before);
}

TEST_F(CaptureTest, MonoBlocksMakeMonoFiles)
{
    prepare(true);
    play(2.0, 1);
    diagnostics.writeCapture();
    for (const auto* suffix : {"-live-input.wav", "-live-output.wav"})
    {
        auto wav = reader(suffix);
        ASSERT_NE(wav, nullptr) << suffix;
        EXPECT_EQ(wav->numChannels, 1u) << suffix;
    }
}

TEST_F(CaptureTest, TheTimerWritesOnTheFirstTickAndEveryTenth)
{
    prepare(true);
    play(2.0);
    diagnostics.timerCallback();
    ASSERT_TRUE(file("-live-info.txt").exists());

    file("-live-info.txt").deleteFile();
    for (int tick = 2; tick <= 10; ++tick)
    {
        play(0.1);
        diagnostics.timerCallback();
    }
    EXPECT_FALSE(file("-live-info.txt").exists());
    play(0.1);
    diagnostics.timerCallback(); // the 11th
    EXPECT_TRUE(file("-live-info.txt").exists());
}

// A block whose input missed the statistics lock leaves no trace in either
// file: the output of that block is not recorded beside stale input.
TEST_F(CaptureTest, ABlockWithoutItsInputIsLeftOutOfBothFiles)
{
    prepare(true);
    play(2.0);

    juce::AudioBuffer<float> in(2, blockSize), out(2, blockSize);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
        {
            in.setSample(c, i, inputSample(played + i, c));
            out.setSample(c, i, outputSample(played + i, c));
        }
    diagnostics.statsLock.enter();
    diagnostics.input(in, 512);
    diagnostics.statsLock.exit();
    {
        testsupport::ScopedAllocCounter counter;
        diagnostics.output(out, 0.0);
        EXPECT_EQ(counter.allocations(), 0u);
        EXPECT_EQ(counter.locks(), 0u);
    }
    played += blockSize;
    play(1.0);
    diagnostics.writeCapture();

    auto input = reader("-live-input.wav");
    auto output = reader("-live-output.wav");
    ASSERT_NE(input, nullptr);
    ASSERT_NE(output, nullptr);
    const int length = (int) input->lengthInSamples;
    ASSERT_EQ(output->lengthInSamples, length);
    // Three seconds recorded, the skipped block not among them; the stretch
    // reaches back over the place where it would have been.
    ASSERT_EQ(length, (int) (2.5 * rate));
    juce::AudioBuffer<float> a(2, length), b(2, length);
    input->read(&a, 0, length, 0, true, true);
    output->read(&b, 0, length, 0, true, true);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            ASSERT_EQ(b.getSample(c, i), -0.25f * a.getSample(c, i)) << "channel " << c << " sample " << i;
}

// With no new audio (transport stopped, plug-in suspended) the files are
// not written again, however often the timer comes.
TEST_F(CaptureTest, NoNewAudioWritesNothing)
{
    prepare(true);
    play(2.0);
    diagnostics.writeCapture();
    ASSERT_TRUE(file("-live-info.txt").existsAsFile());

    for (const auto* suffix : {"-live-input.wav", "-live-output.wav", "-live-info.txt"})
        file(suffix).replaceWithText("kept");
    diagnostics.writeCapture();
    for (int tick = 0; tick < 21; ++tick)
        diagnostics.timerCallback();
    for (const auto* suffix : {"-live-input.wav", "-live-output.wav", "-live-info.txt"})
        EXPECT_EQ(file(suffix).loadFileAsString(), "kept") << suffix;

    // New audio is written again.
    play(0.1);
    diagnostics.writeCapture();
    EXPECT_NE(file("-live-info.txt").loadFileAsString(), "kept");
    EXPECT_NE(reader("-live-input.wav"), nullptr);
}

// A full disk, made by a file-size limit that binds the super-user too: the
// previous capture stays byte for byte, and no temporary file is left.
TEST_F(CaptureTest, AFullDiskKeepsThePreviousCapture)
{
    prepare(true);
    diagnostics.getStateText = [] { return juce::String("rate=0.975"); };
    play(2.0);
    diagnostics.writeCapture();
    const auto before = captureBytes();
    const auto names = filesInFolder();
    ASSERT_EQ(names, (juce::StringArray{"Plovan-live-info.txt", "Plovan-live-input.wav", "Plovan-live-output.wav",
                                        "capture.enable"}));

    // Limits that cut the first WAV inside its header, just after it, and deep in its samples.
    for (const rlim_t limit : {(rlim_t) 8, (rlim_t) 100, (rlim_t) 200000})
    {
        SCOPED_TRACE(limit);
        play(1.0);
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit tiny = saved;
        tiny.rlim_cur = limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
        diagnostics.writeCapture();
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);

        EXPECT_EQ(captureBytes(), before);
        EXPECT_EQ(filesInFolder(), names);
    }
    // Once there is room again the next stretch is written.
    play(1.0);
    diagnostics.writeCapture();
    EXPECT_NE(captureBytes(), before);
    auto wav = reader("-live-input.wav");
    ASSERT_NE(wav, nullptr);
    EXPECT_TRUE(file("-live-info.txt")
                    .loadFileAsString()
                    .contains("capturedSamples=" + juce::String(wav->lengthInSamples) + "\r\n"));
}

// The rings follow the rate only up to a bound; beyond it, or when the memory
// cannot be had, capture stays off with a log line instead of an exception.
TEST_F(CaptureTest, RingsThatCannotBeHadLeaveCaptureOff)
{
    folder.getChildFile("capture.enable").replaceWithText("");
    const struct
    {
        double rate;
        int ringLength;
    } cases[] = {{48000.0, 384000}, {384000.0, 3072000}, {2.0e6, 0},        {3.0e8, 0},
                 {0.0, 0},          {-48000.0, 0},       {std::nan(""), 0}, {96000.0, 768000}};
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.rate);
        const auto notesBefore = logLines().size();
        EXPECT_NO_THROW(prepareAt(row.rate));
        EXPECT_EQ(diagnostics.getRingLength(), row.ringLength);
        EXPECT_EQ(diagnostics.isCaptureEnabled(), row.ringLength > 0);
        EXPECT_EQ(logLines().size(), notesBefore + (row.ringLength > 0 ? 0 : 1));
        if (row.ringLength == 0)
        {
            EXPECT_TRUE(logLines().joinIntoString("\n").contains("NOTE  live capture off"));
        }
    }

    // Blocks and timer ticks with capture off neither fail nor write.
    prepareAt(2.0e6);
    play(2.0);
    diagnostics.writeCapture();
    diagnostics.timerCallback();
    EXPECT_FALSE(file("-live-info.txt").exists());

    // An allocation that fails at preparation.
    {
        testsupport::ScopedAllocationFailure failure(1 << 20);
        void* volatile probe = std::malloc(2 << 20);
        const bool injected = probe == nullptr;
        std::free(probe);
        if (!injected)
            GTEST_SKIP() << "allocation failures cannot be injected in this build";
        EXPECT_NO_THROW(prepareAt(48000.0));
    }
    EXPECT_FALSE(diagnostics.isCaptureEnabled());
    EXPECT_EQ(diagnostics.getRingLength(), 0);
    EXPECT_TRUE(logLines()[logLines().size() - 1].contains("NOTE  live capture off: not enough memory"));
    play(2.0);
    diagnostics.writeCapture();
    EXPECT_FALSE(file("-live-info.txt").exists());

    // The next preparation with memory to spare switches it on again.
    prepareAt(48000.0);
    EXPECT_TRUE(diagnostics.isCaptureEnabled());
    EXPECT_EQ(diagnostics.getRingLength(), 384000);
}

// Preparation at alternating rates on one thread while another writes
// captures and a third plays blocks: the rings swap under the capture's
// feet, which must never read freed or foreign memory. The audio thread
// neither allocates nor waits throughout, and the files left at the end form
// one consistent capture.
TEST_F(CaptureTest, PreparationWhileCapturesAreWritten)
{
    folder.getChildFile("capture.enable").replaceWithText("");
    prepareAt(96000.0);

    std::atomic<bool> stop{false};
    std::atomic<std::size_t> audioAllocations{0}, audioLocks{0}, audioBlocks{0};
    std::thread audio([&] {
        juce::AudioBuffer<float> in(2, blockSize), out(2, blockSize);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                in.setSample(c, i, inputSample(i, c));
                out.setSample(c, i, outputSample(i, c));
            }
        testsupport::ScopedAllocCounter counter;
        std::size_t blocks = 0;
        while (!stop.load())
        {
            diagnostics.input(in, 512);
            diagnostics.output(out, 0.0);
            ++blocks;
            if (blocks % 64 == 0)
                std::this_thread::yield();
        }
        audioAllocations = counter.allocations();
        audioLocks = counter.locks();
        audioBlocks = blocks;
    });

    std::atomic<int> writes{0};
    std::thread writer([&] {
        while (!stop.load())
        {
            diagnostics.writeCapture();
            ++writes;
        }
    });

    for (int round = 0; round < 60; ++round)
    {
        prepareAt(round % 2 == 0 ? 44100.0 : 96000.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 3 == 0 ? 15 : 2));
    }
    stop = true;
    audio.join();
    writer.join();

    EXPECT_GT(audioBlocks.load(), 0u);
    EXPECT_GT(writes.load(), 0);
    EXPECT_EQ(audioAllocations.load(), 0u);
    EXPECT_EQ(audioLocks.load(), 0u);

    // The last capture written is whole: both WAVs match the info text.
    const auto info = file("-live-info.txt").loadFileAsString();
    ASSERT_TRUE(info.isNotEmpty());
    const auto field = [&](const char* name) {
        return info.fromFirstOccurrenceOf(juce::String(name) + "=", false, false)
            .upToFirstOccurrenceOf("\r\n", false, false);
    };
    for (const auto* suffix : {"-live-input.wav", "-live-output.wav"})
    {
        SCOPED_TRACE(suffix);
        auto wav = reader(suffix);
        ASSERT_NE(wav, nullptr);
        EXPECT_EQ(juce::String(wav->lengthInSamples), field("capturedSamples"));
        EXPECT_EQ(wav->sampleRate, field("sampleRate").getDoubleValue());
        EXPECT_EQ(wav->numChannels, 2u);
    }
    EXPECT_FALSE(filesInFolder().joinIntoString(" ").contains(".tmp"));
}

// The processor with a mono input and a stereo output: it copies the input to
// the second channel before measuring, so both files are stereo and the input
// file's channels are the same, whatever the host left in the second channel.
TEST(ProcessorCapture, MonoInputStereoOutput)
{
    processortest::ScopedTemporaryHome home;
    const auto logs = chorusplovan::folders::logs();
    ASSERT_TRUE(logs.createDirectory());
    ASSERT_TRUE(logs.getChildFile("capture.enable").replaceWithText(""));

    chorusplovan::ChorusPlovanProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::mono());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    ASSERT_TRUE(processor.setBusesLayout(layout));
    processor.prepareToPlay(rate, blockSize);
    ASSERT_TRUE(processor.diagnostics.isCaptureEnabled());

    juce::AudioBuffer<float> block(2, blockSize);
    juce::MidiBuffer midi;
    for (std::int64_t played = 0; played < (std::int64_t)(2 * rate); played += blockSize)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            block.setSample(0, i, inputSample(played + i, 0));
            block.setSample(1, i, 0.9f); // what the host left in the output-only channel
        }
        processor.processBlock(block, midi);
    }
    processor.diagnostics.writeCapture();

    for (const auto* suffix : {"-live-input.wav", "-live-output.wav"})
    {
        SCOPED_TRACE(suffix);
        auto stream = std::make_unique<juce::FileInputStream>(logs.getChildFile(juce::String("Plovan") + suffix));
        ASSERT_FALSE(stream->failedToOpen());
        std::unique_ptr<juce::AudioFormatReader> wav(juce::WavAudioFormat().createReaderFor(stream.release(), true));
        ASSERT_NE(wav, nullptr);
        EXPECT_EQ(wav->numChannels, 2u);
        const int length = (int) wav->lengthInSamples;
        ASSERT_GT(length, 0);
        juce::AudioBuffer<float> content(2, length);
        wav->read(&content, 0, length, 0, true, true);
        EXPECT_GT(content.getMagnitude(0, 0, length), 0.1f);
        if (juce::String(suffix).contains("input"))
        {
            for (int i = 0; i < length; ++i)
                ASSERT_EQ(content.getSample(1, i), content.getSample(0, i)) << "sample " << i;
        }
    }
    EXPECT_TRUE(logs.getChildFile("Plovan-live-info.txt").loadFileAsString().contains("\r\nchannels=2\r\n"));
}
} // namespace
