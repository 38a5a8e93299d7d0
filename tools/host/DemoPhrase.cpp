#include "DemoPhrase.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace plovan::demo {
namespace {

struct Note
{
    double startSeconds;
    int midiNote;
    float velocity;
};

// An E minor arpeggio line over two bars with a held chord at the end: slow
// enough that the chorus's sweep is audible on each note.
constexpr Note kPhrase[] = {
    {0.00, 40, 0.95f}, {0.30, 47, 0.70f}, {0.60, 52, 0.75f}, {0.90, 55, 0.70f}, {1.20, 59, 0.80f}, {1.50, 55, 0.65f},
    {1.80, 52, 0.70f}, {2.10, 47, 0.65f}, {2.40, 36, 0.95f}, {2.70, 43, 0.70f}, {3.00, 48, 0.75f}, {3.30, 52, 0.70f},
    {3.60, 55, 0.80f}, {3.90, 59, 0.75f}, {4.20, 64, 0.85f}, {4.20, 40, 0.80f}, {4.22, 47, 0.70f}, {4.24, 52, 0.70f},
};

// Small deterministic generator for the pluck's noise burst (no std::
// distributions: their output differs between standard libraries).
class Lcg
{
public:
    explicit Lcg(std::uint32_t seed)
        : state(seed)
    {
    }
    float nextBipolar()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / static_cast<float>(1u << 23) - 1.0f;
    }

private:
    std::uint32_t state;
};

// Karplus-Strong string: a delay loop of one period with a two-point average
// (the string's loss of highs) and a first-order all-pass that tunes the
// fractional part of the period.
void addPluckedString(std::vector<double>& out, double sampleRate, const Note& note, std::uint32_t seed)
{
    const double frequency = 440.0 * std::pow(2.0, (note.midiNote - 69) / 12.0);
    const double period = sampleRate / frequency;
    // The averaging filter delays by half a sample; the all-pass takes the rest.
    const int loopLength = std::max(2, static_cast<int>(std::floor(period - 0.5)));
    const double fraction = std::clamp(period - 0.5 - loopLength, 0.05, 0.95);
    const double allpass = (1.0 - fraction) / (1.0 + fraction);

    // Lower strings ring longer; t60 of about 3.5 s down to 1.2 s.
    const double t60 = std::clamp(3.5 - (note.midiNote - 36) * 0.08, 1.2, 3.5);
    const double loopGain = std::pow(10.0, -3.0 / (t60 * frequency));

    std::vector<double> loop(static_cast<size_t>(loopLength));
    Lcg noise(seed);
    // Excitation: noise through a pick-position comb and a gentle low-pass,
    // softer for quieter notes.
    const double brightness = 0.35 + 0.5 * note.velocity;
    double smoothed = 0.0;
    for (int i = 0; i < loopLength; ++i)
    {
        const double raw = noise.nextBipolar();
        smoothed += brightness * (raw - smoothed);
        loop[static_cast<size_t>(i)] = smoothed;
    }
    const int pickOffset = std::max(1, loopLength / 7);
    for (int i = loopLength - 1; i >= pickOffset; --i)
        loop[static_cast<size_t>(i)] -= loop[static_cast<size_t>(i - pickOffset)];

    const auto start = static_cast<size_t>(note.startSeconds * sampleRate);
    double previous = 0.0, allpassState = 0.0;
    size_t position = 0;
    for (size_t t = start; t < out.size(); ++t)
    {
        const double current = loop[position];
        const double averaged = 0.5 * (current + previous) * loopGain;
        previous = current;
        const double tuned = allpass * averaged + allpassState;
        allpassState = averaged - allpass * tuned;
        loop[position] = tuned;
        position = (position + 1) % loop.size();
        out[t] += note.velocity * current;
    }
}

} // namespace

std::vector<float> synthesisePhrase(const PhraseSettings& settings)
{
    const auto length = static_cast<size_t>(std::max(0.0, settings.seconds * settings.sampleRate));
    std::vector<double> mix(length, 0.0);
    std::uint32_t seed = 0x504c4f56u; // "PLOV"
    for (const auto& note : kPhrase)
        addPluckedString(mix, settings.sampleRate, note, seed++);

    // A short fade at the end so the file does not stop on a click.
    const size_t fade = std::min(length, static_cast<size_t>(0.05 * settings.sampleRate));
    for (size_t i = 0; i < fade; ++i)
        mix[length - 1 - i] *= static_cast<double>(i) / static_cast<double>(fade);

    double peak = 0.0;
    for (double v : mix)
        peak = std::max(peak, std::abs(v));
    const double scale = peak > 0.0 ? settings.peak / peak : 0.0;

    std::vector<float> samples(length);
    std::transform(mix.begin(), mix.end(), samples.begin(),
                   [scale](double v) { return static_cast<float>(v * scale); });
    return samples;
}

} // namespace plovan::demo
