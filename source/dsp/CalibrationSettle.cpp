/*
 * Restarts a sample count whenever the wanted gains change and lets it run on while they stay put.
 * want() stores the candidate and zeroes the count, advance() moves it on, and
 * samplesUntilSettled() gives the rest, or INT_MAX with nothing pending.
 */
#include "dsp/CalibrationSettle.h"

#include <algorithm>
#include <climits>

namespace chorusplovan::calibration {
namespace {
bool sameGains(const StageGains& a, const StageGains& b) noexcept
{
    if (!approximatelyEqual(a.input, b.input) || a.output.has_value() != b.output.has_value())
        return false;
    return !a.output.has_value() || approximatelyEqual(*a.output, *b.output);
}
} // namespace

void PendingGains::prepare(int settleSamples) noexcept
{
    settleLength = std::max(1, settleSamples);
    clear();
}

void PendingGains::clear() noexcept
{
    pending = false;
    stillFor = 0;
}

bool PendingGains::want(const StageGains& gains) noexcept
{
    // The candidate is kept here, so tiny drifts add up against the first value and restart the
    // wait once they matter.
    if (pending && sameGains(candidate, gains))
        return false;
    candidate = gains;
    pending = true;
    stillFor = 0;
    return true;
}

int PendingGains::samplesUntilSettled() const noexcept
{
    return pending ? std::max(0, settleLength - stillFor) : INT_MAX;
}

void PendingGains::advance(int n) noexcept
{
    // Saturates: a value may stay pending for as long as the host plays.
    if (pending && n > 0)
        stillFor = stillFor > INT_MAX - n ? INT_MAX : stillFor + n;
}

} // namespace chorusplovan::calibration
