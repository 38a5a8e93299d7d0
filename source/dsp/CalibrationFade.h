#pragma once

#include <juce_dsp/juce_dsp.h>

#include <climits>

namespace chorusplovan::calibration {

// The level envelope of one capture slot while its calibration gains change.
//
// A capture holds what it was fed for a while: its resamplers' filters and
// output queue at any host rate but 48 kHz, and its own memory (the network's
// receptive field, about 130 ms). Samples driven by the old input gain would
// still be leaving it after the output gain had moved on, and the two gains
// move in opposite directions, so their product would be wrong for those
// samples by as much as the gains moved (60 dB across the DI range). Instead
// the slot fades out at the old gains, restarts with empty memory at the new
// ones, stays silent while its converters fill, and fades back in. A
// calibration change is a set-up action: a short dip is acceptable, a burst
// is not.
class SlotFade
{
public:
    enum class Phase
    {
        steady,    // full level, gains settled
        fadingOut, // old gains, level falling to silence
        holding,   // new gains, slot restarted, silent until its path has filled
        fadingIn   // new gains, level rising to full
    };

    // fadeSamples: length of a full fade (at least 1); holdSamples: host
    // samples a restarted slot takes to deliver its first real output.
    void prepare(int fadeSamples, int holdSamples) noexcept;

    // Steady at full level (a reset chain starts from its settled gains).
    void reset() noexcept;

    Phase phase() const noexcept { return currentPhase; }

    // Samples before the current phase ends; the steady phase never ends.
    int samplesLeft() const noexcept;

    // Starts falling from the present level (from steady or while fading in).
    void beginFadeOut() noexcept;

    // Starts rising from the present level (the change was taken back before
    // the slot fell silent, so what it holds still fits its gains).
    void beginFadeIn() noexcept;

    // The slot has been restarted at its new gains (after fading out, or
    // again while holding): silent for the hold, then fading in.
    void beginHold() noexcept;

    // Multiplies every channel of the block by the envelope, one value per
    // sample, and advances it. The block must not be longer than samplesLeft().
    void apply(juce::dsp::AudioBlock<float>& block) noexcept;

    // Present level, 0 to 1.
    float level() const noexcept;

private:
    void applyLinear(juce::dsp::AudioBlock<float>& block, int direction) noexcept;

    Phase currentPhase = Phase::steady;
    int fadeLength = 1;
    int holdLength = 0;
    int position = 1; // level = position / fadeLength
    int holdLeft = 0;
};

} // namespace chorusplovan::calibration
