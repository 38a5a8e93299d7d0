// The pedal chain inside the processor, with stand-in models of known gain so
// every output can be computed independently.
#include "pedal_support.h"

#include "dsp/AlignDelay.h"
#include "dsp/ChorusEngine.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

using namespace pedaltest;
using chorusplovan::AlignDelay;
using chorusplovan::ChorusEngine;

namespace {
// The two slots have different model gains, so a slot feeding the wrong jack shows up as a wrong
// level.
constexpr float kBufferedModelGain = 0.5f;
constexpr float kDryModelGain = 0.25f;

// Whole-slot gain with "Line" calibration: input gain, model, output gain.
double bufferedSlotGain()
{
    // The 4 dBu of Line cancels between the two calibration gains, so the slot gain depends just
    // on the capture's own levels and the model.
    return decibelsToGain(4.0 - kInputDbu) * kBufferedModelGain * decibelsToGain(kBufferedOutputDbu - 4.0 + 6.75);
}
double drySlotGain()
{
    // With the capture levels of 5.0 and 4.3 dBu this is 4.3 - 5 + 6.75 = 6.05 dB, or 2.0069,
    // times 0.25: about 0.5017.
    return decibelsToGain(4.0 - kInputDbu) * kDryModelGain * decibelsToGain(kDryOutputDbu - 4.0 + 6.75);
}

// A processor at 48 kHz with fakes in both slots, prepared with the switches as given.
struct Rig
{
    // A negative inputs means as many inputs as outputs; passing 1 with two channels gives a mono
    // input with a stereo output. The switches must be set before prepareToPlay so that the
    // crossfades start settled at their targets, and the fakes go in after it.
    Rig(int channels, float footswitch, float bypass, float buffered, int inputs = -1)
    {
        setLayout(processor, inputs < 0 ? channels : inputs, channels);
        setRaw(processor, "footswitch", footswitch);
        setRaw(processor, "bypass", bypass);
        setRaw(processor, "bufferedBypass", buffered);
        processor.prepareToPlay(48000.0, 512);
        buffered_ =
            installFakes(processor, ModelStage::BufferedBypass, kBufferedModelGain, kInputDbu, kBufferedOutputDbu);
        dry_ = installFakes(processor, ModelStage::DryOut, kDryModelGain, kInputDbu, kDryOutputDbu);
    }
    ChorusPlovanProcessor processor;
    // Plain pointers for reading the fakes' counters and for changing their behaviour during a
    // test; they own nothing.
    std::vector<FakeModel*> buffered_, dry_;
};

// The chorus as the processor runs it: same rate, channels and chunking.
std::vector<float> chorusReference(const std::vector<float>& in, const std::vector<float>* dry, int preparedChannels)
{
    ChorusEngine chorus;
    // The rigs compared with this reference leave rate and depth alone, so these two values must
    // match what the processor uses by default. If a default changes, change it here too.
    chorus.rateHz = 0.975f;
    chorus.targetDepth = 0.5f;
    chorus.prepare(48000.0, preparedChannels);
    std::vector<float> out = in;
    for (size_t offset = 0; offset < out.size(); offset += 512)
    {
        const size_t n = std::min<size_t>(512, out.size() - offset);
        float* wet = out.data() + offset;
        // The block is a one-channel view into out, so the chorus works in place and its state
        // carries over from one chunk to the next. Without a dry signal the result is the left
        // jack of a stereo pair; with one it is the single mono output.
        juce::dsp::AudioBlock<float> block(&wet, 1, n);
        if (dry != nullptr)
        {
            const float* d = dry->data() + offset;
            juce::dsp::AudioBlock<const float> dryBlock(&d, 1, n);
            chorus.process(block, &dryBlock);
        }
        else
            chorus.process(block, nullptr);
    }
    return out;
}

std::vector<float> delayed(const std::vector<float>& in, int samples)
{
    // The length stays the same: the start is filled with zeros and the end drops off. For
    // example, {1, 2, 3} delayed by 1 becomes {0, 1, 2}.
    std::vector<float> out(in.size(), 0.0f);
    for (size_t i = static_cast<size_t>(samples); i < in.size(); ++i)
        out[i] = in[i - static_cast<size_t>(samples)];
    return out;
}

std::vector<float> scaled(const std::vector<float>& in, double gain)
{
    std::vector<float> out(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        out[i] = static_cast<float>(in[i] * gain);
    return out;
}

std::vector<float> channelOf(const juce::AudioBuffer<float>& b, int c)
{
    // This is a copy, so it keeps the input even after processBlock has overwritten the buffer in
    // place.
    return {b.getReadPointer(c), b.getReadPointer(c) + b.getNumSamples()};
}

void expectClose(const std::vector<float>& actual, const std::vector<float>& expected, const char* what)
{
    ASSERT_EQ(actual.size(), expected.size());
    // ASSERT leaves this helper at the first bad sample, which keeps the log short, but the
    // calling test goes on. The tolerance is absolute, not relative to the signal.
    for (size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i], 2e-5f) << what << " at sample " << i;
}
} // namespace

TEST(PedalChain, OutputTableForEffectBufferedAndBypassInStereoAndMono)
{
    enum class State
    {
        effect,
        buffered,
        bypass
    };
    struct Case
    {
        const char* name;
        int channels;
        State state;
    };
    const Case cases[] = {{"stereo effect", 2, State::effect},   {"stereo buffered", 2, State::buffered},
                          {"stereo bypass", 2, State::bypass},   {"mono effect", 1, State::effect},
                          {"mono buffered", 1, State::buffered}, {"mono bypass", 1, State::bypass}};
    constexpr int length = 2048;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The buffered state needs two switches: the footswitch at 1 and bufferedBypass at 1.
        // Bypass also has the footswitch at 1, but with the host bypass on and bufferedBypass off.
        const float footswitch = c.state == State::effect ? 0.0f : 1.0f;
        const float bypass = c.state == State::bypass ? 1.0f : 0.0f;
        const float buffered = c.state == State::buffered ? 1.0f : 0.0f;
        Rig rig(c.channels, footswitch, bypass, buffered);
        ASSERT_EQ(rig.processor.getLatencySamples(), 21);
        // The fakes add no delay of their own, so just the chain's delays remain in the output: 4
        // samples on the dry slot to line it up with the buffered one, and 21 on the bypass path
        // to match the reported latency. The buffered slot therefore comes out undelayed below.
        ASSERT_EQ(Access::alignSamples(rig.processor), 4);

        const auto input = testSignal(c.channels, length);
        const auto output = runInBlocks(rig.processor, input, 512);
        // Each fake notes whether denormals were flushed while it ran. The next check looks at the
        // same mode after processBlock has returned.
        EXPECT_TRUE(rig.buffered_[0]->flushedDenormals && rig.dry_[0]->flushedDenormals);
        EXPECT_FALSE(juce::FloatVectorOperations::areDenormalsDisabled()) << "the caller's mode is restored";

        const auto left = channelOf(input, 0);
        if (c.state == State::bypass)
        {
            for (int ch = 0; ch < c.channels; ++ch)
                expectClose(channelOf(output, ch), delayed(channelOf(input, ch), 21), "bypass");
            continue;
        }
        // In stereo the left jack carries the buffered slot, with or without chorus, and the right
        // jack carries the dry slot in both states. A switch between effect and buffered must
        // therefore leave the right jack unchanged.
        if (c.channels == 2)
        {
            const auto bufferedLeft = scaled(left, bufferedSlotGain());
            const auto expectedLeft =
                c.state == State::effect ? chorusReference(bufferedLeft, nullptr, 2) : bufferedLeft;
            expectClose(channelOf(output, 0), expectedLeft, "left");
            expectClose(channelOf(output, 1), delayed(scaled(channelOf(input, 1), drySlotGain()), 4), "right");
        }
        else
        {
            // Mono has one jack, so the effect state hands the dry slot to the chorus as its
            // second input. That signal has to be aligned by 4 samples first. In the buffered
            // state the dry slot is not heard at all.
            const auto bufferedMono = scaled(left, bufferedSlotGain());
            const auto dryAligned = delayed(scaled(left, drySlotGain()), 4);
            const auto expected =
                c.state == State::effect ? chorusReference(bufferedMono, &dryAligned, 1) : bufferedMono;
            expectClose(channelOf(output, 0), expected, "mono");
        }
    }
}

TEST(PedalChain, ProcessBlockBypassedCompletesMonoAndDelaysByTheLatency)
{
    Rig rig(2, 0.0f, 0.0f, 0.0f, 1);
    auto buffer = testSignal(2, 300);
    // The copy has to be taken before the call, which writes into the same buffer. The second
    // channel is then cleared, so whatever appears there must have come from the first.
    const auto input = channelOf(buffer, 0);
    buffer.clear(1, 0, 300);
    juce::MidiBuffer midi;
    // The switches ask for the effect here, but this entry point ignores them and gives the
    // delayed input on both jacks.
    rig.processor.processBlockBypassed(buffer, midi);
    expectClose(channelOf(buffer, 0), delayed(input, 21), "left");
    expectClose(channelOf(buffer, 1), delayed(input, 21), "right");
}

TEST(PedalChain, ProcessBlockCopiesAMonoInputToTheRightJack)
{
    Rig rig(2, 0.0f, 0.0f, 0.0f, 1);
    auto input = testSignal(2, 1024);
    input.clear(1, 0, 1024); // a mono input bus leaves the second channel empty
    const auto output = runInBlocks(rig.processor, input, 512);
    // The right jack takes the left input through the dry slot, so it has the dry gain and the
    // 4-sample alignment. Without the copy it would be silent.
    expectClose(channelOf(output, 1), delayed(scaled(channelOf(input, 0), drySlotGain()), 4), "right");
}

TEST(PedalChain, HostBlocksAreCutIntoChunksOfTheChunkSize)
{
    // At 48 kHz a capture runs each chunk in one call, so it sees the chunking.
    struct Run
    {
        juce::AudioBuffer<float> output;
        std::vector<int> calls;
    };
    auto run = [](std::initializer_list<int> blocks) {
        Rig rig(2, 0.0f, 0.0f, 0.0f);
        auto signal = testSignal(2, 1000, 4);
        juce::MidiBuffer midi;
        int offset = 0;
        for (int n : blocks)
        {
            // A view into signal, so each call processes its part in place and signal ends up
            // holding the whole output.
            juce::AudioBuffer<float> block(signal.getArrayOfWritePointers(), 2, offset, n);
            rig.processor.processBlock(block, midi);
            offset += n;
        }
        const auto* model = rig.dry_[0];
        // At most eight entries are copied, however many calls the model has counted.
        return Run{signal, std::vector<int>(model->callFrames.begin(),
                                            model->callFrames.begin() + std::min<size_t>(model->calls, 8))};
    };
    // Chunks are counted from the start of each host block and are not filled up from the next
    // one. 1000 samples become 512 + 488, while two blocks of 500 stay two chunks of 500 instead
    // of 512 + 488. Equal chunking must give equal output, hence the exact zero below.
    const auto oneBlock = run({1000});
    const auto asChunks = run({512, 488});
    const auto otherSplit = run({500, 500});
    EXPECT_EQ(oneBlock.calls, (std::vector<int>{512, 488}));
    EXPECT_EQ(asChunks.calls, (std::vector<int>{512, 488}));
    EXPECT_EQ(otherSplit.calls, (std::vector<int>{500, 500}));
    EXPECT_EQ(maxDifference(oneBlock.output, asChunks.output, 1), 0.0f);
}

TEST(PedalChain, FirstChunkAfterResetJumpsToTheGainsThenAChangeFadesTheSlotThroughARestart)
{
    Rig rig(2, 0.0f, 0.0f, 0.0f);
    juce::AudioBuffer<float> ones(2, 512);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill(ones.getWritePointer(c), 1.0f, 512);
    juce::MidiBuffer midi;
    // The parameter changes after preparation but before any audio. No gain has been applied yet,
    // so the first chunk takes DI directly, without the wait or the fade that a later change goes
    // through.
    setRaw(rig.processor, "calibrationSource", 1.0f); // DI at 12.2 dBu
    rig.processor.processBlock(ones, midi);
    const int dry = static_cast<int>(ModelStage::DryOut);
    EXPECT_NEAR(Access::inGain(rig.processor, dry), 2.2909f, 1e-4f);
    EXPECT_NEAR(Access::outGain(rig.processor, dry), 0.8760f, 1e-4f);
    // Right jack, after the 4-sample alignment: constant slot gain from the first sample.
    const double slot = decibelsToGain(12.2 - 5.0) * kDryModelGain * decibelsToGain(4.3 - 12.2 + 6.75);
    // The first four samples are the empty alignment delay and say nothing about the gain.
    for (int i = 4; i < 512; ++i)
        ASSERT_NEAR(ones.getSample(1, i), slot, 1e-5) << i;

    // 13.2 dBu: the new level is taken once it has stood still for 100 ms
    // (4800 samples); until then the slot plays on at the old gains.
    setRaw(rig.processor, "calibrationLevel", 13.2f);
    // 4800 samples are nine blocks of 512 and one of 192. The buffer is filled with ones again
    // each time, because processing has replaced its contents.
    for (int done = 0; done < 4800;)
    {
        const int n = std::min(512, 4800 - done);
        juce::AudioBuffer<float> block(ones.getArrayOfWritePointers(), 2, 0, n);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill(ones.getWritePointer(c), 1.0f, n);
        rig.processor.processBlock(block, midi);
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(ones.getSample(1, i), slot, 1e-5) << done + i;
        done += n;
    }
    // No restart yet: the wait ends exactly with these 4800 samples, so the fade begins on the
    // first sample of the next block.
    EXPECT_EQ(rig.dry_[0]->resets, 0);
    EXPECT_NEAR(Access::inGain(rig.processor, dry), 2.2909f, 1e-4f);

    // Then the slot fades out over 5 ms at the old gains, restarts with empty
    // memory at the new ones, waits for the capture's start-up edge (twice
    // its 21.4-sample delay) and fades back in. Its gains together stay the
    // same, so the right jack never rises above the settled slot gain.
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill(ones.getWritePointer(c), 1.0f, 512);
    const auto before = rig.dry_[0]->processed;
    rig.processor.processBlock(ones, midi);
    // The model is fed throughout the fade, the restart and the hold. That is what lets its
    // start-up pass while the envelope is silent, so skipping the hold samples would merely
    // postpone it.
    EXPECT_EQ(rig.dry_[0]->processed - before, 512);
    EXPECT_EQ(rig.dry_[0]->resets, 1);
    EXPECT_NEAR(Access::inGain(rig.processor, dry), 2.5704f, 1e-4f);
    EXPECT_NEAR(Access::outGain(rig.processor, dry), 0.7807f, 1e-4f);
    // 240 samples are 5 ms, and twice 21.4 is 42.8, hence a hold of 43. The envelope acts before
    // the alignment delay, so it appears 4 samples late. The full course of 240 + 43 + 240 = 523
    // samples is longer than this block, which ends at 225/240 of the fade-in.
    constexpr int fade = 240, hold = 43, align = 4;
    for (int i = align; i < 512; ++i)
    {
        const int j = i - align;
        const double envelope = j < fade              ? double(fade - 1 - j) / fade
                                : j < fade + hold     ? 0.0
                                : j < 2 * fade + hold ? double(j - fade - hold + 1) / fade
                                                      : 1.0;
        ASSERT_NEAR(ones.getSample(1, i), slot * envelope, 1e-5) << i;
    }
}

// Once the slot has begun to fade out, a value that arrives during the fade
// (even the level it is leaving) does not turn it back: the fade runs on to
// the restart, which takes the newest value. One that arrives after the
// restart waits its own 100 ms.
TEST(PedalChain, AValueArrivingDuringTheFadeOutIsTakenAtTheRestart)
{
    struct Case
    {
        const char* name;
        float arriving;
    };
    const Case cases[] = {{"a newer level", 20.0f}, {"the level it is leaving", 12.2f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig(2, 0.0f, 0.0f, 0.0f);
        const int dry = static_cast<int>(ModelStage::DryOut);
        std::vector<float> right; // the right jack, every sample played
        // Plays length samples of ones in blocks of at most 512 and appends the right jack to one
        // long record, so positions can be counted from the start of the run and not from a block
        // edge.
        auto play = [&](int length) {
            juce::MidiBuffer midi;
            for (int done = 0; done < length;)
            {
                const int n = std::min(512, length - done);
                juce::AudioBuffer<float> block(2, n);
                for (int ch = 0; ch < 2; ++ch)
                    juce::FloatVectorOperations::fill(block.getWritePointer(ch), 1.0f, n);
                rig.processor.processBlock(block, midi);
                right.insert(right.end(), block.getReadPointer(1), block.getReadPointer(1) + n);
                done += n;
            }
        };
        auto inGainAt = [](float level) {
            return chorusplovan::calibration::gainsFor(level, kInputDbu, kDryOutputDbu).input;
        };
        setRaw(rig.processor, "calibrationSource", 1.0f); // DI at 12.2 dBu
        play(512);
        setRaw(rig.processor, "calibrationLevel", 13.2f);
        play(4800); // stood still for 100 ms: the fade-out starts with the next sample
        // After 512 + 4800 samples this is 5312. The fade itself starts here, and its effect shows
        // 4 samples later.
        const int fadeStart = static_cast<int>(right.size());
        // Half of the 240-sample fade-out, so the arriving value finds the envelope at 119/240.
        play(120);
        setRaw(rig.processor, "calibrationLevel", c.arriving);
        play(1024);
        // One restart in both cases. Returning to 12.2 does not cancel it, even though the gains
        // then end up where they began.
        EXPECT_EQ(rig.dry_[0]->resets, 1);
        EXPECT_FLOAT_EQ(Access::inGain(rig.processor, dry), inGainAt(c.arriving));
        // The gains together are the same at every level: the envelope alone
        // shows, behind the 4-sample alignment.
        const double slot = decibelsToGain(12.2 - 5.0) * kDryModelGain * decibelsToGain(4.3 - 12.2 + 6.75);
        constexpr int fade = 240, hold = 43, align = 4;
        // The bound leaves out the last 4 envelope positions, which are still inside the alignment
        // delay. The largest j, 1139, reads the last recorded sample.
        for (int j = 0; j < 120 + 1024 - align; ++j)
        {
            const double envelope = j < fade              ? double(fade - 1 - j) / fade
                                    : j < fade + hold     ? 0.0
                                    : j < 2 * fade + hold ? double(j - fade - hold + 1) / fade
                                                          : 1.0;
            ASSERT_NEAR(right[static_cast<size_t>(fadeStart + align + j)], slot * envelope, 1e-5) << j;
        }

        setRaw(rig.processor, "calibrationLevel", 30.0f);
        // 4700 is 100 samples short of the wait. The next 600 complete it and the 240-sample
        // fade-out, so the restart falls 5040 samples after the change. The fade-in is still
        // running at the end, but the new input gain is already in use.
        play(4700);
        EXPECT_EQ(rig.dry_[0]->resets, 1) << "a value after the restart waits";
        play(600);
        EXPECT_EQ(rig.dry_[0]->resets, 2);
        EXPECT_FLOAT_EQ(Access::inGain(rig.processor, dry), inGainAt(30.0f));
    }
}

TEST(PedalChain, SlotsWithoutLevelsRunUncalibratedAndOnlyInputGainWithoutOutputLevel)
{
    Rig rig(2, 0.0f, 0.0f, 0.0f);
    installFakes(rig.processor, ModelStage::DryOut, 0.5f, std::nullopt, std::nullopt);
    installFakes(rig.processor, ModelStage::BufferedBypass, 0.5f, kInputDbu, std::nullopt);
    setRaw(rig.processor, "bufferedBypass", 1.0f);
    setRaw(rig.processor, "footswitch", 1.0f);
    rig.processor.prepareToPlay(48000.0, 512); // jump the crossfade to "buffered"
    installFakes(rig.processor, ModelStage::DryOut, 0.5f, std::nullopt, std::nullopt);
    installFakes(rig.processor, ModelStage::BufferedBypass, 0.5f, kInputDbu, std::nullopt);
    const auto input = testSignal(2, 512);
    const auto output = runInBlocks(rig.processor, input, 512);
    // The buffered slot has an input level but no output level: -1 dB into the model and nothing
    // after it, so 0.5 * 0.8913 = 0.4456. The dry slot has neither level and keeps the bare model
    // gain of 0.5.
    expectClose(channelOf(output, 0), scaled(channelOf(input, 0), 0.5 * decibelsToGain(4.0 - 5.0)), "buffered left");
    expectClose(channelOf(output, 1), delayed(scaled(channelOf(input, 1), 0.5), 4), "dry right");
    // A gain that does not exist is never applied, so its memory keeps the -1 that stands for no
    // gain yet. A value of 1 here would mean that a gain had run after all.
    EXPECT_EQ(Access::inGain(rig.processor, 2), -1.0f);
    EXPECT_EQ(Access::outGain(rig.processor, 1), -1.0f);
}

TEST(PedalChain, NaNFromAModelIsZeroedAndTheChainRestartsCalibrated)
{
    Rig rig(2, 0.0f, 0.0f, 0.0f);
    rig.dry_[0]->nanAt = 100; // the right jack is a one-channel block: model 0
    const auto input = testSignal(2, 512);
    auto first = input;
    juce::MidiBuffer midi;
    rig.processor.processBlock(first, midi);
    EXPECT_EQ(first.getSample(1, 104), 0.0f); // after the 4-sample alignment
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE(std::isfinite(first.getSample(c, i)));
    // The bad block is only cleaned; the restart is left pending and happens when the next block
    // starts.
    EXPECT_TRUE(Access::needsReset(rig.processor));

    // The dry slot's count also serves as the baseline for the buffered slot, which holds because
    // both have been reset equally often so far. A NaN in one slot restarts both.
    const int resetsBefore = rig.dry_[0]->resets;
    auto second = testSignal(2, 512, 9);
    const auto secondInput = second;
    rig.processor.processBlock(second, midi);
    EXPECT_FALSE(Access::needsReset(rig.processor));
    EXPECT_EQ(rig.dry_[0]->resets, resetsBefore + 1);
    EXPECT_EQ(rig.buffered_[0]->resets, resetsBefore + 1);
    // The alignment delay restarted from silence and the gains jumped: the
    // right jack is the scaled input, 4 samples late, from the first sample.
    expectClose(channelOf(second, 1), delayed(scaled(channelOf(secondInput, 1), drySlotGain()), 4), "after reset");
}

TEST(PedalChain, ResetLeavesTheLatencyDelayCrossfadesAndSilenceCountAlone)
{
    {
        // Bypassed, the output is the dry copy: a reset of the latency delay
        // would show as a gap in it.
        Rig rig(2, 1.0f, 1.0f, 0.0f);
        const auto input = testSignal(2, 1024);
        auto output = input;
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> first(output.getArrayOfWritePointers(), 2, 0, 512);
        rig.processor.processBlock(first, midi);
        // needsReset() gives access to the flag itself, so a restart can be requested without a
        // NaN in the audio.
        Access::needsReset(rig.processor) = true;
        juce::AudioBuffer<float> second(output.getArrayOfWritePointers(), 2, 512, 512);
        rig.processor.processBlock(second, midi);
        EXPECT_EQ(rig.dry_[0]->resets, 1);
        // The comparison covers both blocks as one signal. If the latency delay were cleared,
        // samples 512 to 532 would be zero instead of the end of the first block.
        for (int c = 0; c < 2; ++c)
            expectClose(channelOf(output, c), delayed(channelOf(input, c), 21), "bypassed across the reset");
    }
    // A crossfade half-way and a running silence count carry on through it.
    Rig rig(2, 0.0f, 0.0f, 0.0f);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> quiet(2, 240);
    quiet.clear();
    setRaw(rig.processor, "footswitch", 1.0f);
    // 240 samples are half of the 480-sample crossfade and also the first 240 of the silence
    // count. The 120 after the reset must bring them to 0.75 and 360; a restarted count would show
    // 120.
    rig.processor.processBlock(quiet, midi);
    ASSERT_NEAR(Access::bypassMix(rig.processor).getCurrentValue(), 0.5f, 1e-5f);
    Access::needsReset(rig.processor) = true;
    juce::AudioBuffer<float> shorter(2, 120);
    shorter.clear();
    rig.processor.processBlock(shorter, midi);
    EXPECT_EQ(rig.dry_[0]->resets, 1);
    EXPECT_NEAR(Access::bypassMix(rig.processor).getCurrentValue(), 0.75f, 1e-5f);
    EXPECT_TRUE(Access::bypassMix(rig.processor).isSmoothing());
    EXPECT_EQ(Access::silentSamples(rig.processor), 360);
    EXPECT_TRUE(Access::followFootswitch(rig.processor));
}

TEST(PedalChain, SilenceGateClosesOnThe71stChunkAt48kAndStillHonoursAPendingReset)
{
    Rig rig(2, 0.0f, 0.0f, 0.0f);
    // 36000 samples are 750 ms. 70 chunks of 512 make 35840, just under the limit, and the 71st
    // makes 36352, so it is the first chunk the gate skips.
    ASSERT_EQ(Access::silenceLimit(rig.processor), 36000);
    // The fakes add an offset: a processed silent chunk is not silent at the output.
    for (auto* fake : rig.dry_)
        fake->offset = 0.1;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> chunk(2, 512);
    for (int index = 1; index <= 72; ++index)
    {
        // Needed on each pass: the processed chunk comes back holding the fakes' offset and would
        // count as sound if it were sent in again.
        chunk.clear();
        // The NaN lies 300 samples into the chunk, after the sample 200 that is checked below, so
        // chunk 70 still reads as processed.
        if (index == 70)
            rig.dry_[0]->nanAt = rig.dry_[0]->processed + 300; // asks for a reset at the end of chunk 70
        const int resetsBefore = rig.dry_[0]->resets;
        rig.processor.processBlock(chunk, midi);
        const bool processed = std::abs(chunk.getSample(1, 200)) > 0.0f;
        EXPECT_EQ(processed, index <= 70) << "chunk " << index;
        if (index == 71)
        {
            // Were the gate tested first, the pending restart would wait until sound returned and
            // then fall on its first chunk.
            EXPECT_EQ(rig.dry_[0]->resets, resetsBefore + 1) << "the reset is honoured before the gate";
        }
    }
    EXPECT_TRUE(chunk.hasBeenCleared());

    // The first loud chunk reopens the gate.
    auto loud = testSignal(2, 512);
    // Sound sets the count back to zero and is processed in that same chunk, so the attack of a
    // note is not lost.
    rig.processor.processBlock(loud, midi);
    EXPECT_EQ(Access::silentSamples(rig.processor), 0);
    EXPECT_GT(std::abs(loud.getSample(1, 200)), 0.0f);
}

TEST(PedalChain, CrossfadeTargetsFollowTheSwitches)
{
    // Each step sets the three switches, runs one chunk and checks both targets.
    struct Step
    {
        // The first three are the switch positions as left, footswitch first; the last two are the
        // crossfade targets expected after the chunk.
        float footswitch, bypass, buffered;
        float bypassTarget, bufferedTarget;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    // What counts is which switch moved since the previous chunk, not just where it stands. In the
    // second row the last step has the footswitch still at 1, but the host bypass has just gone to
    // 0, so the bypass target is 0. In the third row both move, and the target is 1 as the
    // footswitch says, where the host would give 0.
    const Case cases[] = {
        {"footswitch to NORMAL bypasses", {{1, 0, 0, 1, 0}}},
        {"then only the host bypass moves: follow the host", {{1, 0, 0, 1, 0}, {1, 1, 0, 1, 0}, {1, 0, 0, 0, 0}}},
        {"both move in one chunk: follow the footswitch", {{0, 1, 0, 1, 0}, {1, 0, 0, 1, 0}}},
        {"host bypass alone", {{0, 1, 0, 1, 0}}},
        {"buffered: footswitch gives the buffered tone", {{1, 0, 1, 0, 1}}},
        {"buffered: host bypass wins over the footswitch", {{1, 1, 1, 1, 0}, {0, 1, 1, 1, 0}}},
        {"buffered switched off hands control to the footswitch", {{0, 1, 1, 1, 0}, {0, 1, 0, 0, 0}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh processor, since the outcome depends on the switch positions of
        // the previous chunk. The first step is compared with all three at 0.
        Rig rig(2, 0.0f, 0.0f, 0.0f);
        juce::MidiBuffer midi;
        int index = 0;
        for (const auto& step : c.steps)
        {
            setRaw(rig.processor, "footswitch", step.footswitch);
            setRaw(rig.processor, "bypass", step.bypass);
            setRaw(rig.processor, "bufferedBypass", step.buffered);
            auto chunk = testSignal(2, 64);
            rig.processor.processBlock(chunk, midi);
            // The targets are checked, not the current values: 64 samples are too few to finish a
            // 480-sample crossfade.
            EXPECT_EQ(Access::bypassMix(rig.processor).getTargetValue(), step.bypassTarget) << "step " << index;
            EXPECT_EQ(Access::bufferedMix(rig.processor).getTargetValue(), step.bufferedTarget) << "step " << index;
            ++index;
        }
    }
}

TEST(PedalChain, FootswitchRampsOverTenMillisecondsAndReversesFromWhereItWas)
{
    Rig rig(2, 0.0f, 0.0f, 0.0f);
    juce::MidiBuffer midi;
    setRaw(rig.processor, "footswitch", 1.0f);
    auto chunk = testSignal(2, 240);
    rig.processor.processBlock(chunk, midi);
    auto& mix = Access::bypassMix(rig.processor);
    EXPECT_NEAR(mix.getCurrentValue(), 0.5f, 1e-5f); // 240 of 480 samples
    // Turning back starts a new ramp of full length from 0.5, so it falls half as steeply as it
    // rose: 0.5 over 480 samples. It therefore takes both of the following 240-sample blocks to
    // reach 0.
    setRaw(rig.processor, "footswitch", 0.0f);
    chunk = testSignal(2, 240);
    rig.processor.processBlock(chunk, midi);
    EXPECT_NEAR(mix.getCurrentValue(), 0.25f, 1e-5f); // a full 480-sample ramp down from 0.5
    chunk = testSignal(2, 240);
    rig.processor.processBlock(chunk, midi);
    EXPECT_FALSE(mix.isSmoothing());
    EXPECT_EQ(mix.getCurrentValue(), 0.0f);
}

TEST(PedalChain, RestoredNonsenseParametersReachTheChainAsDefaults)
{
    Rig reference(2, 0.0f, 0.0f, 0.0f), damaged(2, 0.0f, 0.0f, 0.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    setRaw(damaged.processor, "rate", nan);
    setRaw(damaged.processor, "depth", 7.0f);
    // DI is chosen on both sides because Line ignores the level, and a damaged calibrationLevel
    // would then make no difference to the output.
    setRaw(reference.processor, "calibrationSource", 1.0f);
    setRaw(damaged.processor, "calibrationSource", 1.0f);
    setRaw(damaged.processor, "calibrationLevel", -std::numeric_limits<float>::infinity());
    setRaw(damaged.processor, "footswitch", nan);
    const auto input = testSignal(2, 2048);
    // The reference keeps its default rate, depth and level, so a match means that each damaged
    // value was replaced by its default. Note that this includes the finite but out-of-range depth
    // of 7.
    const auto expected = runInBlocks(reference.processor, input, 512);
    const auto actual = runInBlocks(damaged.processor, input, 512);
    // Within float rounding: the host's defaults went through normalisation.
    for (int c = 0; c < 2; ++c)
        EXPECT_LT(maxDifference(expected, actual, c), 1e-6f) << c;
}

TEST(PedalChain, BlockProcessingAllocatesNothingAndTakesNoLock)
{
    Rig rig(2, 0.0f, 0.0f, 0.0f);
    auto input = testSignal(2, 4096);
    juce::MidiBuffer midi;
    setRaw(rig.processor, "footswitch", 1.0f); // a crossfade in flight as well
    // With a restart pending, the first block also runs the reset path while the counter is
    // active.
    Access::needsReset(rig.processor) = true;
    testsupport::ScopedAllocCounter counter;
    // The sizes cover a single sample, a part of a chunk, exactly one chunk, and blocks that have
    // to be cut, with and without a remainder.
    for (int n : {1, 64, 512, 1000, 4096})
    {
        juce::AudioBuffer<float> block(input.getArrayOfWritePointers(), 2, 0, n);
        rig.processor.processBlock(block, midi);
    }
    rig.processor.processBlockBypassed(input, midi);
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.locks(), 0u);
}

TEST(PedalChain, TailAndMidi)
{
    ChorusPlovanProcessor p;
    EXPECT_EQ(p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
}

TEST(PedalChain, BeforeTheFirstPreparationTheSanitisedInputPasses)
{
    ChorusPlovanProcessor p;
    auto buffer = testSignal(2, 700);
    buffer.setSample(0, 5, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample(1, 9, 1000.0f);
    const auto input = buffer;
    juce::MidiBuffer midi;
    // Without preparation there is no delay and no model, but the input is still cleaned: NaN
    // becomes 0 and 1000 is limited to 64. Sample 600 lies beyond the first 512, so it shows that
    // the rest of a longer block passes at its original position as well.
    p.processBlock(buffer, midi);
    EXPECT_EQ(buffer.getSample(0, 5), 0.0f);
    EXPECT_EQ(buffer.getSample(1, 9), 64.0f);
    EXPECT_EQ(buffer.getSample(0, 600), input.getSample(0, 600));
    p.processBlockBypassed(buffer, midi);
    EXPECT_EQ(buffer.getSample(1, 600), input.getSample(1, 600));
}
