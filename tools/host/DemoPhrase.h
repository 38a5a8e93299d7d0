#pragma once

#include <vector>

// The built-in demo phrase: a short plucked-string line (a clean guitar-like
// arpeggio) synthesised on the spot, so the demo needs no audio file and sounds
// the same on every machine.
namespace plovan::demo {

struct PhraseSettings
{
    double sampleRate = 48000.0;
    double seconds = 6.0; // total length, the last note's ring included
    float peak = 0.5f;    // normalised peak level of the mono line
};

// Mono samples, bit-identical for identical settings on every run.
std::vector<float> synthesisePhrase(const PhraseSettings& settings);

} // namespace plovan::demo
