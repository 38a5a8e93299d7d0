#pragma once

#include "dsp/CalibrationGain.h"

namespace chorusplovan::calibration {

// Waits for a calibration that keeps moving to stand still.
//
// Taking new gains costs a slot a short dip (calibration::SlotFade), so a
// level that moves with every mouse event, key repeat or host block would
// chop the pedal if each value were taken. Instead the slot keeps playing at
// the gains in force and takes the newest value only once it has stayed the
// same for the settle time: one dip per gesture, however many values the
// gesture passes through. Counted in samples the slot has processed, so it
// does not depend on the host's block size.
class PendingGains
{
public:
    // settleSamples: how long a wanted value must stay the same (at least 1).
    void prepare(int settleSamples) noexcept;

    // Nothing pending.
    void clear() noexcept;

    // Notes the gains wanted now, which differ from those in force. Returns
    // true when they differ from the value already pending (or nothing was):
    // the wait starts again from these.
    bool want(const StageGains& gains) noexcept;

    bool isPending() const noexcept { return pending; }
    // The pending value has stayed the same for the settle time.
    bool isSettled() const noexcept { return pending && stillFor >= settleLength; }
    // Samples until the pending value settles; 0 once it has.
    int samplesUntilSettled() const noexcept;

    // The slot processed n more samples.
    void advance(int n) noexcept;

private:
    StageGains candidate;
    bool pending = false;
    int stillFor = 0;
    int settleLength = 1;
};

} // namespace chorusplovan::calibration
