// The processor with the real captures: real-time safety at every rate and
// block size, and output that does not depend on the host's block size.
#include "pedal_support.h"

#include "plugin/UserFolders.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

using namespace pedaltest;

namespace {
struct CalibrationCase
{
    double rate;
    int block, channels;
};

// A processor on the DI calibration, whose level the cases move.
void prepareOnDi(ChorusPlovanProcessor& p, const CalibrationCase& c)
{
    setLayout(p, c.channels, c.channels);
    setRaw(p, "calibrationSource", 1.0f);
    p.prepareToPlay(c.rate, c.block);
}
} // namespace

TEST(PedalRealtime, ProcessBlockAllocatesNothingAndTakesNoLockAtAnyRateAndBlockSize)
{
    struct Case
    {
        double rate;
        int announced, inputs, outputs;
    };
    // Hosts rendering offline announce long blocks: the chain then runs them
    // as long chunks, and the captures slice by slice.
    const Case cases[] = {{44100.0, 64, 2, 2},   {44100.0, 512, 2, 2},   {48000.0, 64, 2, 2},    {48000.0, 512, 2, 2},
                          {96000.0, 64, 2, 2},   {96000.0, 512, 2, 2},   {88200.0, 2048, 2, 2},  {192000.0, 512, 2, 2},
                          {44100.0, 512, 1, 1},  {48000.0, 64, 1, 1},    {96000.0, 2048, 1, 1},  {192000.0, 64, 1, 1},
                          {48000.0, 512, 1, 2},  {48000.0, 65536, 2, 2}, {44100.0, 65536, 2, 2}, {96000.0, 8192, 1, 1},
                          {22050.0, 65536, 1, 2}};
    // Live capture adds the rings to every block.
    processortest::ScopedTemporaryHome home;
    const auto captureMarker = chorusplovan::folders::logs().getChildFile("capture.enable");
    for (const bool capture : {false, true})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.rate << " Hz, announced block " << c.announced << ", in/out "
                                            << c.inputs << "/" << c.outputs << (capture ? ", capturing" : ""));
            if (capture)
            {
                ASSERT_TRUE(captureMarker.getParentDirectory().createDirectory() && captureMarker.replaceWithText(""));
            }
            ChorusPlovanProcessor p;
            setLayout(p, c.inputs, c.outputs);
            p.prepareToPlay(c.rate, c.announced);
            EXPECT_EQ(p.diagnostics.isCaptureEnabled(), capture);
            auto input = testSignal(c.outputs, std::max(4096, c.announced));
            // A silent block as long as announced: past 0.75 s the gate closes within it.
            juce::AudioBuffer<float> silence(c.outputs, c.announced);
            silence.clear();
            juce::MidiBuffer midi;
            testsupport::ScopedAllocCounter counter;
            for (int n : {1, 64, 512, 1000, 4096, c.announced})
            {
                if (n == 64)
                {
                    // A calibration change restarts both captures mid-block.
                    setRaw(p, "calibrationSource", 1.0f);
                    setRaw(p, "calibrationLevel", 40.0f);
                }
                if (n == 1000)
                    setRaw(p, "footswitch", 1.0f); // a crossfade in flight as well
                juce::AudioBuffer<float> block(input.getArrayOfWritePointers(), c.outputs, 0, n);
                p.processBlock(block, midi);
            }
            p.processBlock(silence, midi);
            // A non-finite output asks for a reset of every model and
            // resampler; it must come from the prewarm cache, allocation-free.
            Access::needsReset(p) = true;
            juce::AudioBuffer<float> block(input.getArrayOfWritePointers(), c.outputs, 0, 512);
            p.processBlock(block, midi);
            p.processBlockBypassed(block, midi);
            EXPECT_FALSE(Access::needsReset(p));
            EXPECT_EQ(counter.allocations(), 0u);
            EXPECT_EQ(counter.locks(), 0u);
        }
}

TEST(PedalRealtime, AMovingCalibrationAllocatesNothingAndTakesNoLock)
{
    // A gesture of a change per block, then stillness until it is taken
    // (fade, restart, hold, fade-in), then a change in silence taken at once.
    const CalibrationCase cases[] = {{44100.0, 64, 2},    {48000.0, 512, 2}, {96000.0, 64, 2},
                                     {192000.0, 4096, 2}, {44100.0, 512, 1}, {88200.0, 64, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, block " << c.block << ", channels " << c.channels);
        ChorusPlovanProcessor p;
        prepareOnDi(p, c);
        auto loud = testSignal(c.channels, c.block);
        juce::AudioBuffer<float> quiet(c.channels, c.block), block(c.channels, c.block);
        juce::MidiBuffer midi;
        const int blocksPerSecond = static_cast<int>(c.rate) / c.block + 1;
        float level = 12.2f;
        testsupport::ScopedAllocCounter counter;
        for (int b = 0; b < 2 * blocksPerSecond; ++b)
        {
            if (b < std::min(40, blocksPerSecond / 4))
                setRaw(p, "calibrationLevel", level += 0.1f);
            if (b == blocksPerSecond)
                setRaw(p, "calibrationLevel", 30.0f); // in the silence below
            const bool silent = b >= blocksPerSecond / 2 && b < blocksPerSecond + blocksPerSecond / 4;
            auto& source = silent ? quiet : loud;
            for (int ch = 0; ch < c.channels; ++ch)
                block.copyFrom(ch, 0, source, ch, 0, c.block);
            p.processBlock(block, midi);
        }
        EXPECT_EQ(counter.allocations(), 0u);
        EXPECT_EQ(counter.locks(), 0u);
    }
}

TEST(PedalRealtime, AValueArrivingDuringTheFadeAllocatesNothingAndTakesNoLock)
{
    // Steps of 104 ms: each value settles, and the next arrives while the
    // slot fades out for it, so the fade runs on into a restart at the newer.
    const CalibrationCase cases[] = {{44100.0, 32, 2}, {48000.0, 32, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, block " << c.block << ", channels " << c.channels);
        ChorusPlovanProcessor p;
        prepareOnDi(p, c);
        const auto loud = testSignal(c.channels, c.block);
        juce::AudioBuffer<float> block(c.channels, c.block);
        juce::MidiBuffer midi;
        const double step = 0.104 * c.rate;
        double nextStep = 0.0;
        float level = 0.0f;
        testsupport::ScopedAllocCounter counter;
        for (int offset = 0; offset < static_cast<int>(0.6 * c.rate); offset += c.block)
        {
            if (offset >= nextStep)
            {
                level = level > 20.0f ? level - 25.0f : level + 15.0f;
                setRaw(p, "calibrationLevel", level);
                nextStep += step;
            }
            for (int ch = 0; ch < c.channels; ++ch)
                block.copyFrom(ch, 0, loud, ch, 0, c.block);
            p.processBlock(block, midi);
        }
        EXPECT_EQ(counter.allocations(), 0u);
        EXPECT_EQ(counter.locks(), 0u);
    }
}

// Sample for sample the same output whatever the host's block, from one
// sample to the long blocks of an offline render, on a signal without long
// silences.
TEST(PedalRealtime, OutputDoesNotDependOnTheHostBlockSize)
{
    struct Case
    {
        double rate;
        int channels;
    };
    const Case cases[] = {{48000.0, 2}, {48000.0, 1}, {44100.0, 2}, {44100.0, 1}, {96000.0, 2}};
    // Two of the longest blocks and a part of a third; the shortest blocks
    // play the start of it.
    const int length = 2 * 65536 + 5000;
    const int shortLength = 8192;
    for (const auto& c : cases)
    {
        if (kSanitizedBuild && !(c.rate == 44100.0 && c.channels == 2))
            continue;
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, channels " << c.channels);
        const auto input = testSignal(c.channels, length, 21);
        std::optional<juce::AudioBuffer<float>> reference;
        for (int block : {512, 1, 64, 777, 4096, 65536})
        {
            ChorusPlovanProcessor p;
            setLayout(p, c.channels, c.channels);
            setRaw(p, "calibrationSource", 1.0f); // drive the captures hard: their nonlinearity shows
            setRaw(p, "depth", 0.8f);             // not the chorus's own default: it must start at this one
            p.prepareToPlay(c.rate, block);
            juce::AudioBuffer<float> played(c.channels, block < 512 ? shortLength : length);
            for (int ch = 0; ch < c.channels; ++ch)
                played.copyFrom(ch, 0, input, ch, 0, played.getNumSamples());
            auto output = runInBlocks(p, played, block);
            if (!reference)
            {
                reference = output;
                continue;
            }
            for (int ch = 0; ch < c.channels; ++ch)
                EXPECT_EQ(maxDifference(*reference, output, ch), 0.0f) << "block " << block << " channel " << ch;
        }
    }
}

// A sound that stops just before a long block ends rings out in the next
// block, all silence, as it does in short blocks: whatever the block, the
// silence gate closes only after 0.75 s of silence, and then for all alike.
TEST(PedalRealtime, ASoundRingsOutAlikeWhateverTheHostBlock)
{
    struct Case
    {
        double rate;
        int channels;
    };
    const Case cases[] = {{48000.0, 2}, {44100.0, 1}, {32000.0, 2}};
    const int end = 65536 - 100;
    for (const auto& c : cases)
    {
        if (kSanitizedBuild && c.rate != 48000.0)
            continue;
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, channels " << c.channels);
        auto input = testSignal(c.channels, 3 * 65536, 31);
        for (int ch = 0; ch < c.channels; ++ch)
            juce::FloatVectorOperations::clear(input.getWritePointer(ch, end), input.getNumSamples() - end);
        // Half a second after the end, well before any block size lets the gate close.
        const int ringing = end + static_cast<int>(0.5 * c.rate);
        std::optional<juce::AudioBuffer<float>> reference;
        for (int block : {512, 4096, 65536})
        {
            ChorusPlovanProcessor p;
            setLayout(p, c.channels, c.channels);
            p.prepareToPlay(c.rate, block);
            const auto output = runInBlocks(p, input, block);
            for (int ch = 0; ch < c.channels; ++ch)
                EXPECT_EQ(output.getMagnitude(ch, 2 * 65536, 65536), 0.0f) << "block " << block << ": gated at last";
            if (!reference)
            {
                reference = output;
                EXPECT_GT(output.getMagnitude(0, end, 200), 0.05f) << "a tail to ring out";
                continue;
            }
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < ringing; ++i)
                    ASSERT_EQ(output.getSample(ch, i), reference->getSample(ch, i))
                        << "block " << block << ", channel " << ch << ", sample " << i;
        }
    }
}
