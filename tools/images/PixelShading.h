#pragma once

// Per-pixel drawing for surfaces JUCE's gradients cannot express (brushed and
// spun metal, knurled edges): a shader gives each pixel centre a colour and a
// coverage, which is laid over what is already there. Everything here is
// plain arithmetic on integer hashes, so the output is the same on every run.

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pedalart {
struct Shade
{
    juce::Colour colour;
    float coverage = 0.0f; // 0 leaves the pixel as it is
};

// Calls shader(x, y) for every pixel centre in area and lays the result over
// the image.
template <typename Shader>
void shadePixels(juce::Image& image, juce::Rectangle<int> area, Shader&& shader)
{
    area = area.getIntersection(image.getBounds());
    juce::Image::BitmapData pixels(image, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                   juce::Image::BitmapData::readWrite);
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const Shade s = shader((float) (area.getX() + x) + 0.5f, (float) (area.getY() + y) + 0.5f);
            if (s.coverage <= 0.0f)
                continue;
            const auto top = s.colour.withMultipliedAlpha(std::min(1.0f, s.coverage));
            pixels.setPixelColour(x, y, pixels.getPixelColour(x, y).overlaidWith(top));
        }
}

inline std::uint32_t hash(std::uint32_t a, std::uint32_t b = 0)
{
    std::uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// A value in [0, 1) for an integer lattice point.
inline float hashUnit(int a, int b = 0, int seed = 0)
{
    return (float) (hash((std::uint32_t) a, hash((std::uint32_t) b, (std::uint32_t) seed)) >> 8) / 16777216.0f;
}

inline float smoothstep(float t)
{
    t = std::clamp(t, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Smooth noise along one axis, in [0, 1).
inline float noise1(float x, int seed)
{
    const float f = std::floor(x);
    const int i = (int) f;
    return juce::jmap(smoothstep(x - f), hashUnit(i, 0, seed), hashUnit(i + 1, 0, seed));
}

// Smooth noise over the plane, in [0, 1).
inline float noise2(float x, float y, int seed)
{
    const float fx = std::floor(x), fy = std::floor(y);
    const int ix = (int) fx, iy = (int) fy;
    const float tx = smoothstep(x - fx), ty = smoothstep(y - fy);
    const float top = juce::jmap(tx, hashUnit(ix, iy, seed), hashUnit(ix + 1, iy, seed));
    const float bottom = juce::jmap(tx, hashUnit(ix, iy + 1, seed), hashUnit(ix + 1, iy + 1, seed));
    return juce::jmap(ty, top, bottom);
}

// Edge coverage for a signed distance (negative inside), one pixel wide.
inline float coverageFromDistance(float distance)
{
    return std::clamp(0.5f - distance, 0.0f, 1.0f);
}

inline juce::Colour grey(float level)
{
    const auto v = (juce::uint8) std::clamp((int) std::lround(level * 255.0f), 0, 255);
    return juce::Colour(v, v, v);
}

inline juce::Colour scaled(juce::Colour c, float factor)
{
    auto channel = [factor](juce::uint8 v) {
        return (juce::uint8) std::clamp((int) std::lround((float) v * factor), 0, 255);
    };
    return juce::Colour(channel(c.getRed()), channel(c.getGreen()), channel(c.getBlue()));
}
} // namespace pedalart
