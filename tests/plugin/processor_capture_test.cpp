// Live capture: the rings switched on by "capture.enable" and the files they feed.
#include "processor_test_support.h"

#include "plugin/AudioDiagnostics.h"
#include "support/alloc_counter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

using chorusplovan::AudioDiagnostics;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 480;

// Sample i of the stream on channel c: every index has its own value, so a
// misplaced stretch shows.
float inputSample(std::int64_t i, int c) { return 0.5f * (float) std::sin(0.001 * (double) i + c); }
float outputSample(std::int64_t i, int c) { return -0.25f * inputSample(i, c); }

class CaptureTest : public ::testing::Test
{
protected:
    processortest::ScopedTemporaryHome home;
    juce::File folder = home.get().getChildFile("logs");
    AudioDiagnostics diagnostics { "Plovan", folder, {} };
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

    for (const auto* suffix : { "-live-input.wav", "-live-output.wav" })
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
              "sampleRate=48000\r\nblock=480\r\nchannels=2\r\ncapturedSamples=" + juce::String(expectedLength)
                  + "\r\nstartSampleIndex=" + juce::String(expectedStart)
                  + "\r\nrate=0.975\r\nlatencyReported=21\r\n");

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
    for (const auto* suffix : { "-live-input.wav", "-live-output.wav" })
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
        diagnostics.timerCallback();
    EXPECT_FALSE(file("-live-info.txt").exists());
    diagnostics.timerCallback(); // the 11th
    EXPECT_TRUE(file("-live-info.txt").exists());
}
} // namespace
