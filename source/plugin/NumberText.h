#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>

namespace chorusplovan {
// Numbers in support texts: general notation with six significant digits, as
// printf's %g writes them (48000, 0.975, 1e-07).
inline juce::String generalNumber(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}
} // namespace chorusplovan
