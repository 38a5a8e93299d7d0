#pragma once

#include <juce_graphics/juce_graphics.h>

namespace pedalart {
// How far apart two pictures are, channel by channel (alpha-premultiplied).
struct ImageDifference
{
    bool comparable = false; // same size and pixel format
    int largest = 0;         // the largest difference in any channel, 0 to 255
    double mean = 0.0;       // the mean difference over all channels
};

ImageDifference compareImages(const juce::Image& a, const juce::Image& b);
} // namespace pedalart
