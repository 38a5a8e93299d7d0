// The audio side of the processor: preparation, block processing through the
// pedal chain, the full chain reset, the host-bypassed path and the
// calibration gain around each capture.
#include "plugin/PluginProcessor.h"

#include "dsp/CalibrationGain.h"
#include "dsp/Crossfade.h"
#include "dsp/PedalLatency.h"
#include "dsp/SampleGuards.h"
#include "plugin/Parameters.h"

#include "neural/dsp.h"

#include <sstream>

namespace chorusplovan {
namespace {
// Ranges and defaults of the parameters the chain reads as numbers. A value
// outside them (a damaged session can carry anything, NaN included) is
// replaced by the default before it reaches the chain.
struct NumericParameter
{
    float minValue, maxValue, defaultValue;
};
constexpr NumericParameter rateRange{0.3f, 3.0f, 0.975f};
constexpr NumericParameter depthRange{0.0f, 1.0f, 0.5f};
constexpr NumericParameter calibrationSourceRange{0.0f, 1.0f, 0.0f};
constexpr NumericParameter calibrationLevelRange{-20.0f, 40.0f, 12.2f};

float read(const std::atomic<float>* raw, const NumericParameter& range) noexcept
{
    return guards::readParameter(raw, range.minValue, range.maxValue, range.defaultValue);
}

// Crossfade ramps last 10 ms.
int rampLengthFor(double sampleRate) noexcept
{
    return static_cast<int>(std::floor(0.01 * sampleRate));
}

// A capture slot fades out and back in over 5 ms when its calibration changes.
int slotFadeLengthFor(double sampleRate) noexcept
{
    return static_cast<int>(std::lround(0.005 * sampleRate));
}

// A calibration is taken once it has stood still for 100 ms: longer than the
// steps of a slider drag or a held key, and than the blocks of a host that
// automates it once per block (4096 samples at 44.1 kHz).
int calibrationSettleLengthFor(double sampleRate) noexcept
{
    return static_cast<int>(std::lround(0.1 * sampleRate));
}

// Host samples a restarted slot takes until its start-up edge has passed: the
// first input it is fed leaves the converters smeared over both filters'
// whole length (each the chain's latency at most), and the capture itself
// spreads it over about twice its own delay.
int slotStartUpLengthFor(double sampleRate, double chainLatency) noexcept
{
    const double captureEdge = 2.0 * latency::kBufferedBypassDelay48k * sampleRate / ModelStage::modelRate;
    return static_cast<int>(std::ceil(2.0 * chainLatency + captureEdge));
}

// Whether the gains a slot should run at differ from those it has been fed
// since its last restart. A side never applied since a reset (-1) or applied
// as silence (0) holds nothing that a new gain could meet.
bool gainsMoved(float appliedIn, float appliedOut, const calibration::StageGains& gains) noexcept
{
    const bool inMoved = appliedIn > 0.0f && !calibration::approximatelyEqual(appliedIn, gains.input);
    const bool outMoved =
        gains.output.has_value() && appliedOut > 0.0f && !calibration::approximatelyEqual(appliedOut, *gains.output);
    return inMoved || outMoved;
}

// A one-channel view of channel c of a buffer, without copying.
struct ChannelView
{
    ChannelView(juce::AudioBuffer<float>& buffer, int channel, int numSamples)
        : pointer(buffer.getWritePointer(channel))
        , block(&pointer, 1, static_cast<size_t>(numSamples))
    {
    }
    float* pointer;
    juce::dsp::AudioBlock<float> block;
};

// Which signal each crossfade moves towards, from the three switches.
struct CrossfadeTargets
{
    float bypass = 0.0f;
    float buffered = 0.0f;
};

CrossfadeTargets crossfadeTargets(bool footswitchOn, bool hostBypassOn, bool bufferedOn, bool followFootswitch) noexcept
{
    CrossfadeTargets targets;
    if (bufferedOn)
    {
        targets.bypass = hostBypassOn ? 1.0f : 0.0f;
        targets.buffered = (footswitchOn && !hostBypassOn) ? 1.0f : 0.0f;
    }
    else
    {
        targets.bypass = (followFootswitch ? footswitchOn : hostBypassOn) ? 1.0f : 0.0f;
    }
    return targets;
}

std::optional<latency::ResamplerHalfLengths> resamplerHalfLengths(const ModelStage& stage, ModelStage::Slot slot)
{
    const auto* chain = stage.getChain(slot, 0);
    if (chain == nullptr)
        return std::nullopt;
    return latency::ResamplerHalfLengths{chain->up.getHalfLength(), chain->down.getHalfLength()};
}

std::string describeRate(double sampleRate)
{
    std::ostringstream text; // default stream formatting: six significant digits, no trailing zeros
    text << sampleRate;
    return text.str();
}
} // namespace

//==============================================================================
void ChorusPlovanProcessor::prepareToPlay(double sampleRate, int blockSize)
{
    const int numOutputs = getTotalNumOutputChannels();
    const int numInputs = getTotalNumInputChannels();

    maxChunk = juce::jmax(512, blockSize);

    lastFootswitchOn = guards::readSwitch(footswitchParam);
    lastHostBypassOn = guards::readSwitch(bypassParam);
    lastBufferedOn = guards::readSwitch(bufferedBypassParam);
    if (!lastBufferedOn && lastFootswitchOn != lastHostBypassOn)
        followFootswitch = lastFootswitchOn;

    // The chorus starts at the depth set now. The warm-up below would copy it
    // in as well, but only where the silence gate lets it run: not when a
    // chunk is longer than the gate's limit.
    takeChorusSettings();
    chorus.prepare(sampleRate, numOutputs);
    modelStage.prepare(sampleRate, maxChunk, numOutputs);
    // A restarted slot starts from silence: its first output is an edge. The
    // fade-in waits until that has passed, so it never fades an edge in.
    for (int slot = 0; slot < ModelStage::numSlots; ++slot)
    {
        slotFades[slot].prepare(
            slotFadeLengthFor(sampleRate),
            slotStartUpLengthFor(sampleRate, modelStage.getChainLatency(static_cast<ModelStage::Slot>(slot))));
        pendingGains[slot].prepare(calibrationSettleLengthFor(sampleRate));
    }

    workBuffer.setSize(numOutputs, maxChunk, false, false, true);

    const auto pathLatency = latency::computeLatency(sampleRate, modelStage.isResampling(),
                                                     resamplerHalfLengths(modelStage, ModelStage::BufferedBypass),
                                                     resamplerHalfLengths(modelStage, ModelStage::DryOut));
    latencySamples = pathLatency.latencySamples;
    alignSamples = pathLatency.alignSamples;
    setLatencySamples(latencySamples);

    alignDelayMono.prepare(numOutputs, alignSamples);

    {
        const juce::ScopedLock logLock(diagnostics.getWriteLock());
        juce::String line;
        line << "PREPARE  sr=" << describeRate(sampleRate) << " block=" << blockSize << " in/out ch=" << numInputs
             << "/" << numOutputs << " latency=" << latencySamples
             << " host=" << juce::PluginHostType().getHostDescription();
        const double previousRate = diagnostics.getAnnouncedRate();
        const int previousBlock = diagnostics.getAnnouncedBlock();
        if (previousRate > 0.0 && previousRate != sampleRate)
            line << " [SAMPLE RATE CHANGED " << describeRate(previousRate) << " -> " << describeRate(sampleRate) << "]";
        if (previousBlock > 0 && previousBlock != blockSize)
            line << " [BUFFER SIZE CHANGED " << previousBlock << " -> " << blockSize << "]";
        diagnostics.write(line);
        diagnostics.prepare(sampleRate, blockSize);
    }

    alignDelayRight.prepare(numOutputs, alignSamples);
    latencyDelay.prepare(numOutputs, latencySamples);

    dryBuffer.setSize(numOutputs, maxChunk, false, false, true);

    const int rampLength = rampLengthFor(sampleRate);
    bypassMix.reset(rampLength);

    bufferedBuffer.setSize(numOutputs, maxChunk, false, false, true);

    // No crossfade is in progress after preparation: both sit at the switches.
    const auto targets = crossfadeTargets(lastFootswitchOn, lastHostBypassOn, lastBufferedOn, followFootswitch);
    bypassMix.setCurrentAndTargetValue(targets.bypass);
    bufferedMix.setCurrentAndTargetValue(targets.buffered);
    bufferedMix.reset(rampLength);

    silenceLimit = static_cast<std::int64_t>(0.75 * sampleRate);
    silentSamples = 0;
    silenceFed = 0;
    needsReset = false;

    // Two silent chunks settle anything that allocates or warms up on first
    // use, then the reset wipes what they left in the chain.
    juce::AudioBuffer<float> warmUp(numOutputs, maxChunk);
    for (int pass = 0; pass < 2; ++pass)
    {
        warmUp.clear();
        processChunk(warmUp);
    }
    resetDspState();
    silentSamples = 0;
    silenceFed = 0;
}

void ChorusPlovanProcessor::releaseResources()
{
    const juce::ScopedLock logLock(diagnostics.getWriteLock());
    diagnostics.write("RELEASE");
}

//==============================================================================
void ChorusPlovanProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto startTicks = juce::Time::getHighResolutionTicks();
    const int numSamples = buffer.getNumSamples();

    if (getMainBusNumInputChannels() == 1 && buffer.getNumChannels() >= 2 && numSamples > 0)
        buffer.copyFrom(1, 0, buffer, 0, 0, numSamples);

    diagnostics.input(buffer, maxChunk);

    if (numSamples <= maxChunk)
    {
        processChunk(buffer);
    }
    else
    {
        for (int offset = 0; offset < numSamples; offset += maxChunk)
        {
            // Refers to the host's memory; no copy and, with two channels, no allocation.
            juce::AudioBuffer<float> chunk(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), offset,
                                           juce::jmin(maxChunk, numSamples - offset));
            processChunk(chunk);
        }
    }

    const auto elapsedTicks = juce::Time::getHighResolutionTicks() - startTicks;
    diagnostics.output(buffer, juce::Time::highResolutionTicksToSeconds(elapsedTicks));
}

void ChorusPlovanProcessor::processChunk(juce::AudioBuffer<float>& chunk)
{
    juce::ScopedNoDenormals noDenormals;
    const int numChannels = chunk.getNumChannels();
    const int numSamples = chunk.getNumSamples();

    // Which switch the bypass crossfade follows while buffered bypass is off:
    // the one that moved last, the footswitch when both moved at once.
    {
        const bool footswitchOn = guards::readSwitch(footswitchParam);
        const bool hostBypassOn = guards::readSwitch(bypassParam);
        const bool bufferedOn = guards::readSwitch(bufferedBypassParam);
        if (lastBufferedOn && !bufferedOn)
            followFootswitch = true;
        else if (!bufferedOn)
        {
            if (footswitchOn != lastFootswitchOn)
                followFootswitch = true;
            else if (hostBypassOn != lastHostBypassOn)
                followFootswitch = false;
        }
        lastFootswitchOn = footswitchOn;
        lastHostBypassOn = hostBypassOn;
        lastBufferedOn = bufferedOn;
    }

    const bool silent = guards::sanitiseAndTestSilence(chunk);

    if (needsReset)
    {
        needsReset = false;
        resetDspState();
    }

    silenceBeforeChunk = silenceFed;
    int audible = numSamples; // samples the chain runs on; the gate zeroes the rest
    if (!silent)
    {
        silentSamples = 0;
        silenceFed = 0;
    }
    else
    {
        const std::int64_t silentBefore = silentSamples;
        silentSamples += numSamples;
        if (silentSamples >= silenceLimit)
        {
            // The gate closes in the chunk that reaches the limit. A chunk
            // longer than the limit itself still plays its part within the
            // limit: what rings on after a sound stops is never cut off at
            // once, however long the host's blocks.
            audible = numSamples > silenceLimit
                          ? static_cast<int>(std::max<std::int64_t>(0, silenceLimit - silentBefore))
                          : 0;
            if (audible == 0)
            {
                chunk.clear();
                return;
            }
            chunk.clear(audible, numSamples - audible);
        }
        silenceFed += audible;
    }

    if (audible == numSamples)
    {
        runChain(chunk);
        return;
    }
    // Refers to the chunk's own memory; no copy and, with two channels, no allocation.
    juce::AudioBuffer<float> ringing(chunk.getArrayOfWritePointers(), numChannels, 0, audible);
    runChain(ringing);
}

void ChorusPlovanProcessor::runChain(juce::AudioBuffer<float>& chunk)
{
    const int numChannels = chunk.getNumChannels();
    const int numSamples = chunk.getNumSamples();

    {
        const auto targets = crossfadeTargets(guards::readSwitch(footswitchParam), guards::readSwitch(bypassParam),
                                              guards::readSwitch(bufferedBypassParam), followFootswitch);
        crossfade::setTarget(bypassMix, targets.bypass);
        crossfade::setTarget(bufferedMix, targets.buffered);
    }

    // Before the first preparation there is nothing to run the chain with:
    // the sanitised input passes.
    if (workBuffer.getNumChannels() < numChannels || workBuffer.getNumSamples() < numSamples ||
        bufferedBuffer.getNumChannels() < numChannels)
        return;

    const int dryChannels = juce::jmin(dryBuffer.getNumChannels(), numChannels);
    if (numSamples > 0)
    {
        for (int c = 0; c < dryChannels; ++c)
        {
            dryBuffer.copyFrom(c, 0, chunk, c, 0, numSamples);
            latencyDelay.processChannel(c, dryBuffer.getWritePointer(c), numSamples);
        }
    }

    if (numSamples > 0)
    {
        if (numChannels == 2)
        {
            // The pedal's two jacks: left is the buffer into the chorus, right the dry output.
            ChannelView left(chunk, 0, numSamples);
            processCalibrated(ModelStage::BufferedBypass, left.block);
            bufferedBuffer.copyFrom(0, 0, chunk, 0, 0, numSamples);
            takeChorusSettings();
            chorus.process(left.block, nullptr);

            ChannelView right(chunk, 1, numSamples);
            processCalibrated(ModelStage::DryOut, right.block);
            alignDelayRight.processChannel(1, right.pointer, numSamples);
            bufferedBuffer.copyFrom(1, 0, chunk, 1, 0, numSamples);
        }
        else
        {
            for (int c = 0; c < numChannels; ++c)
                workBuffer.copyFrom(c, 0, chunk, c, 0, numSamples);
            juce::dsp::AudioBlock<float> work(workBuffer.getArrayOfWritePointers(), static_cast<size_t>(numChannels),
                                              static_cast<size_t>(numSamples));
            processCalibrated(ModelStage::DryOut, work);
            for (int c = 0; c < numChannels; ++c)
                alignDelayMono.processChannel(c, work.getChannelPointer(static_cast<size_t>(c)), numSamples);

            juce::dsp::AudioBlock<float> whole(chunk.getArrayOfWritePointers(), static_cast<size_t>(numChannels),
                                               static_cast<size_t>(numSamples));
            processCalibrated(ModelStage::BufferedBypass, whole);
            for (int c = 0; c < juce::jmin(numChannels, bufferedBuffer.getNumChannels()); ++c)
                bufferedBuffer.copyFrom(c, 0, chunk, c, 0, numSamples);

            const juce::dsp::AudioBlock<const float> dry(
                workBuffer.getArrayOfReadPointers(), static_cast<size_t>(numChannels), static_cast<size_t>(numSamples));
            takeChorusSettings();
            chorus.process(whole, &dry);
        }
    }

    crossfade::apply(bufferedMix, bufferedBuffer, chunk, dryChannels);
    crossfade::apply(bypassMix, dryBuffer, chunk, dryChannels);

    if (guards::zeroNonFinite(chunk))
        needsReset = true;
}

void ChorusPlovanProcessor::takeChorusSettings() noexcept
{
    chorus.rateHz = read(rateParam, rateRange);
    chorus.targetDepth = read(depthParam, depthRange);
}

void ChorusPlovanProcessor::resetDspState()
{
    modelStage.reset();
    chorus.reset();
    alignDelayMono.reset();
    alignDelayRight.reset();
    workBuffer.clear();
    for (int slot = 0; slot < 3; ++slot)
    {
        inGain[slot] = -1.0f;
        outGain[slot] = -1.0f;
        slotFades[slot].reset();
        pendingGains[slot].clear();
    }
}

void ChorusPlovanProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();
    const int numInputs = getMainBusNumInputChannels();
    const int numOutputs = juce::jmin(getTotalNumOutputChannels(), buffer.getNumChannels());

    for (int c = numInputs; c < numOutputs; ++c)
    {
        if (numInputs == 1)
            buffer.copyFrom(c, 0, buffer, 0, 0, numSamples);
        else
            buffer.clear(c, 0, numSamples);
    }
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        latencyDelay.processChannel(c, buffer.getWritePointer(c), numSamples);
}

//==============================================================================
void ChorusPlovanProcessor::processCalibrated(ModelStage::Slot slot, juce::dsp::AudioBlock<float>& block)
{
    const auto index = static_cast<size_t>(slot);
    // Levels come from the first channel's model; the gains apply to every channel.
    const neural::DSP* model = modelStage.getModel(slot, 0);
    if (model == nullptr || !model->input_level_dbu.has_value())
    {
        modelStage.process(slot, block);
        return;
    }

    const float target = calibration::targetLevelDbu(read(calibrationSourceParam, calibrationSourceRange),
                                                     read(calibrationLevelParam, calibrationLevelRange));
    const auto gains = calibration::gainsFor(target, *model->input_level_dbu, model->output_level_dbu);

    // The slot's path holds what it was fed (converters, queue, the capture's
    // own memory), so the two gains around it never change while it runs:
    // a change fades the slot out at the old gains, restarts it empty at the
    // new ones and fades it back in (calibration::SlotFade), but only once
    // the wanted gains have stood still (calibration::PendingGains); until
    // then the slot plays on at the gains in force. The block is run in
    // pieces that each lie within one phase of both.
    using Phase = calibration::SlotFade::Phase;
    auto& fade = slotFades[index];
    auto& pending = pendingGains[index];
    const int numSamples = static_cast<int>(block.getNumSamples());
    const int channels = static_cast<int>(block.getNumChannels());
    // A value held under a hand has not stood still, however long it pauses.
    const bool gestureOpen = calibrationGestures.load(std::memory_order_relaxed) > 0;

    // A slot that has met only silence for longer than it remembers holds
    // nothing of its old gains (silence is the same at every gain): it takes
    // the new ones at once, with no restart and no dip.
    if (gainsMoved(inGain[index], outGain[index], gains) &&
        silenceBeforeChunk >= std::max<std::int64_t>(1, modelStage.getMemorySamples(slot)))
    {
        inGain[index] = gains.input;
        if (gains.output.has_value())
            outGain[index] = *gains.output;
        pending.clear();
        fade.reset();
    }

    for (int done = 0; done < numSamples;)
    {
        // A fade-out once begun always ends in a restart at the newest gains,
        // whatever arrived meanwhile: turning back would cost the dip without
        // taking anything, and a level moving about as often as the settle
        // time would then never be taken at all. A value arriving after the
        // restart waits its own settle time.
        if (fade.phase() != Phase::fadingOut)
        {
            if (!gainsMoved(inGain[index], outGain[index], gains))
                pending.clear();
            else if (!pending.want(gains) && pending.isSettled())
                fade.beginFadeOut();
        }

        if (fade.phase() == Phase::fadingOut && fade.samplesLeft() == 0)
        {
            modelStage.restartSlot(slot, channels);
            inGain[index] = gains.input;
            if (gains.output.has_value())
                outGain[index] = *gains.output;
            pending.clear();
            fade.beginHold();
        }

        int length = std::min(numSamples - done, fade.samplesLeft());
        if (!pending.isSettled())
            length = std::min(length, pending.samplesUntilSettled());
        auto piece = block.getSubBlock(static_cast<size_t>(done), static_cast<size_t>(length));
        // The gains in force; a slot that has applied none since a reset
        // starts at the wanted ones.
        applyGainRamped(piece, inGain[index], inGain[index] > 0.0f ? inGain[index] : gains.input);
        modelStage.process(slot, piece);
        if (gains.output.has_value())
            applyGainRamped(piece, outGain[index], outGain[index] > 0.0f ? outGain[index] : *gains.output);
        fade.apply(piece);
        if (!gestureOpen)
            pending.advance(length);
        done += length;
    }
}

void ChorusPlovanProcessor::beginCalibrationGesture() noexcept
{
    calibrationGestures.fetch_add(1, std::memory_order_relaxed);
}

void ChorusPlovanProcessor::endCalibrationGesture() noexcept
{
    // An unmatched end must not leave the count below zero, where the next
    // gesture would not hold.
    int open = calibrationGestures.load(std::memory_order_relaxed);
    while (open > 0 && !calibrationGestures.compare_exchange_weak(open, open - 1, std::memory_order_relaxed))
    {
    }
}

void ChorusPlovanProcessor::applyGainRamped(juce::dsp::AudioBlock<float>& block, float& currentGain, float targetGain)
{
    calibration::applyGainRamped(block, currentGain, targetGain);
}
} // namespace chorusplovan
