/*
 * Measures how far apart two images are from their premultiplied channel values, keeping the
 * largest gap and averaging them all. Invalid images, or ones that differ in size or alpha, return
 * early with comparable false, and the zeros beside it then mean nothing was measured.
 */
#include "ImageCompare.h"

#include <algorithm>
#include <cstdlib>

namespace pedalart {
ImageDifference compareImages(const juce::Image& a, const juce::Image& b)
{
    ImageDifference d;
    if (!a.isValid() || !b.isValid() || a.getBounds() != b.getBounds() || a.hasAlphaChannel() != b.hasAlphaChannel())
        return d;
    d.comparable = true;

    const juce::Image::BitmapData pa(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pb(b, juce::Image::BitmapData::readOnly);
    double total = 0.0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto ca = pa.getPixelColour(x, y).getPixelARGB();
            const auto cb = pb.getPixelColour(x, y).getPixelARGB();
            const int channels[4] = {std::abs(ca.getAlpha() - cb.getAlpha()), std::abs(ca.getRed() - cb.getRed()),
                                     std::abs(ca.getGreen() - cb.getGreen()), std::abs(ca.getBlue() - cb.getBlue())};
            for (int c : channels)
            {
                d.largest = std::max(d.largest, c);
                total += c;
            }
        }
    // Four gaps per pixel: a single gap of 8 in a 2 x 1 image gives 8 / 8 = 1.
    d.mean = total / (4.0 * a.getWidth() * a.getHeight());
    return d;
}
} // namespace pedalart
