#include "PedalParts.h"

#include "PixelShading.h"

#include <cmath>

namespace pedalart {
namespace {
constexpr float pi = juce::MathConstants<float>::pi;

// The room's light comes from the upper left.
const juce::Point<float> towardsLight{-0.6f, -0.8f};

struct Polar
{
    float dx, dy, distance, angle; // angle clockwise from twelve o'clock
    float facing;                  // how much the outward direction faces the light, -1 to 1
};

Polar polarAround(juce::Point<float> centre, float x, float y)
{
    Polar p;
    p.dx = x - centre.x;
    p.dy = y - centre.y;
    p.distance = std::sqrt(p.dx * p.dx + p.dy * p.dy);
    p.angle = std::atan2(p.dx, -p.dy);
    p.facing = p.distance > 0.0f ? (p.dx * towardsLight.x + p.dy * towardsLight.y) / p.distance : 0.0f;
    return p;
}

juce::Rectangle<int> boxAround(juce::Point<float> centre, float radius)
{
    return juce::Rectangle<float>(centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius)
        .getSmallestIntegerContainer()
        .expanded(1);
}

// A soft round shadow cast down and to the right.
void dropShadow(juce::Image& image, juce::Point<float> centre, float radius, float spread, float strength)
{
    shadePixels(image, boxAround(centre, radius + spread), [=](float x, float y) {
        const auto p = polarAround(centre, x, y);
        const float t = 1.0f - smoothstep((p.distance - radius + spread) / (2.0f * spread));
        return Shade{juce::Colours::black, strength * t * t};
    });
}

// Turned metal: bright and dark sectors that turn with the angle, fine rings.
float spunMetal(const Polar& p, float base, float sweep, int seed)
{
    return base + sweep * std::cos(2.0f * (p.angle - 0.55f)) + 0.35f * sweep * std::cos(6.0f * p.angle + 0.8f) +
           0.06f * (noise1(p.distance * 2.7f, seed) - 0.5f);
}

juce::Colour chrome(float level)
{
    level = std::clamp(level, 0.0f, 1.0f);
    return juce::Colour::fromFloatRGBA(level * 0.95f, level * 0.97f, std::min(1.0f, level * 1.02f), 1.0f);
}

// A mirror dome: the view reflected off a sphere cap picks up a bright sky
// above the horizon, a dark band at it and a dim floor below.
float mirrorDome(const Polar& p, float radius, float curvature)
{
    const float sphere = radius / curvature;
    const float nx = p.dx / sphere, ny = p.dy / sphere;
    const float nz = std::sqrt(std::max(0.0f, 1.0f - nx * nx - ny * ny));
    const float ry = 2.0f * nz * ny, rx = 2.0f * nz * nx, rz = 2.0f * nz * nz - 1.0f;
    const float up = -ry;
    float level = up > 0.0f ? 0.92f - 0.30f * up : 0.30f + 0.30f * std::min(1.0f, -up * 1.6f);
    level -= 0.45f * std::exp(-up * up * 60.0f);
    const float towardsLamp = (rx * -0.38f + ry * -0.55f + rz * 0.74f);
    level += 0.7f * std::pow(std::max(0.0f, towardsLamp), 60.0f);
    return level;
}
} // namespace

void drawKnob(juce::Image& image, juce::Point<float> centre, float radius)
{
    dropShadow(image, centre.translated(0.05f * radius, 0.09f * radius), radius, 0.16f * radius, 0.55f);

    const float top = 0.78f * radius, lip = 0.83f * radius;
    shadePixels(image, boxAround(centre, radius), [=](float x, float y) {
        const auto p = polarAround(centre, x, y);
        // Satin black top, a faint sheen turning with the angle.
        float topLevel =
            0.085f + 0.022f * std::cos(2.0f * (p.angle + 0.75f)) + 0.012f * (noise1(p.distance * 1.9f, 7) - 0.5f);
        topLevel += 0.03f * std::max(0.0f, p.facing) * smoothstep(p.distance / top);
        // The lip between top and skirt catches the light.
        const float lipLevel = 0.15f + 0.09f * p.facing;
        // Knurled skirt: ridges around the edge, lit on one side.
        const float ridge = 0.5f + 0.5f * std::cos(72.0f * p.angle);
        float skirtLevel = 0.07f + (0.05f * ridge + 0.025f) * (0.6f + 0.4f * p.facing);
        skirtLevel *= 1.0f - 0.45f * smoothstep((p.distance - 0.93f * radius) / (0.07f * radius));

        const float toLip = std::clamp(p.distance - top + 0.5f, 0.0f, 1.0f);
        const float toSkirt = std::clamp(p.distance - lip + 0.5f, 0.0f, 1.0f);
        const float level = juce::jmap(toSkirt, juce::jmap(toLip, topLevel, lipLevel), skirtLevel);
        return Shade{juce::Colour::fromFloatRGBA(level * 0.96f, level * 0.98f, level * 1.04f, 1.0f),
                     coverageFromDistance(p.distance - radius)};
    });
}

void drawFootswitch(juce::Image& image, juce::Point<float> centre)
{
    dropShadow(image, centre.translated(2.0f, 5.0f), 92.0f, 10.0f, 0.6f);

    // Washer.
    const float washer = 92.0f;
    shadePixels(image, boxAround(centre, washer), [=](float x, float y) {
        const auto p = polarAround(centre, x, y);
        float level = spunMetal(p, 0.62f, 0.16f, 11);
        level -= 0.25f * smoothstep((p.distance - washer + 3.0f) / 3.0f);
        return Shade{chrome(level), coverageFromDistance(p.distance - washer)};
    });

    // Hex nut, flats at top and bottom; its chamfered corners slope away.
    const float apothem = 68.0f, face = 64.0f;
    dropShadow(image, centre.translated(1.0f, 3.0f), apothem + 4.0f, 5.0f, 0.45f);
    shadePixels(image, boxAround(centre, apothem / std::cos(pi / 6.0f)), [=](float x, float y) {
        const auto p = polarAround(centre, x, y);
        float edge = -1.0e9f;
        for (int k = 0; k < 6; ++k)
        {
            const float a = pi / 6.0f + (float) k * pi / 3.0f;
            edge = std::max(edge, p.dx * std::cos(a) + p.dy * std::sin(a));
        }
        const float chamfer = 0.50f + 0.32f * p.facing - 0.12f * smoothstep((p.distance - face) / 12.0f);
        const float flat = spunMetal(p, 0.74f, 0.12f, 13);
        const float level = juce::jmap(std::clamp(p.distance - face + 0.5f, 0.0f, 1.0f), flat, chamfer);
        return Shade{chrome(level), coverageFromDistance(edge - apothem)};
    });

    // The gap around the cap, then the cap: a turned metal top whose rounded
    // edge falls away from the light.
    const float cap = 50.0f, flat = 38.0f;
    dropShadow(image, centre.translated(0.0f, 2.0f), cap + 1.0f, 4.0f, 0.6f);
    shadePixels(image, boxAround(centre, cap), [=](float x, float y) {
        const auto p = polarAround(centre, x, y);
        const float top = spunMetal(p, 0.80f, 0.13f, 19);
        const float t = smoothstep((p.distance - flat) / (cap - flat));
        const float edge = 0.62f + 0.30f * p.facing * (0.4f + 0.6f * t) - 0.22f * t * t;
        const float level = juce::jmap(smoothstep((p.distance - flat + 3.0f) / 6.0f), top, edge);
        return Shade{chrome(level), coverageFromDistance(p.distance - cap)};
    });
}

void drawLed(juce::Image& image, juce::Point<float> centre, bool lit)
{
    if (lit)
        shadePixels(image, boxAround(centre, 44.0f), [=](float x, float y) {
            const auto p = polarAround(centre, x, y);
            const float t = 1.0f - p.distance / 44.0f;
            if (t <= 0.0f)
                return Shade{};
            return Shade{juce::Colour(255, 52, 30), 0.85f * std::pow(t, 1.7f)};
        });

    const float bezel = 15.0f, lens = 10.5f;
    dropShadow(image, centre.translated(1.0f, 2.0f), bezel, 3.0f, 0.5f);
    shadePixels(image, boxAround(centre, bezel), [=](float x, float y) {
        const auto p = polarAround(centre, x, y);
        const float level = spunMetal(p, 0.66f, 0.2f, 17) + 0.12f * p.facing;
        return Shade{chrome(level), coverageFromDistance(p.distance - bezel)};
    });
    shadePixels(image, boxAround(centre, lens), [=](float x, float y) {
        const auto p = polarAround(centre, x, y);
        const float hot = 1.0f - smoothstep(std::hypot(p.dx + 1.5f, p.dy + 1.5f) / (0.8f * lens));
        juce::Colour c = lit ? juce::Colour(200, 14, 10)
                                   .interpolatedWith(juce::Colour(255, 60, 36), hot)
                                   .interpolatedWith(juce::Colour(255, 214, 190), hot * hot * hot)
                             : juce::Colour(34, 6, 7).interpolatedWith(juce::Colour(74, 16, 16), hot);
        // The dome of the lens reflects a window at the upper left.
        const float glint = 1.0f - smoothstep(std::hypot(p.dx + 3.6f, p.dy + 3.8f) / 2.6f);
        c = c.interpolatedWith(juce::Colours::white, 0.75f * glint);
        return Shade{c, coverageFromDistance(p.distance - lens)};
    });
}

void drawScrew(juce::Image& image, juce::Point<float> centre)
{
    const float head = 10.0f;
    dropShadow(image, centre.translated(1.0f, 2.0f), head, 3.0f, 0.55f);
    shadePixels(image, boxAround(centre, head), [=](float x, float y) {
        const auto p = polarAround(centre, x, y);
        float level = mirrorDome(p, head, 0.9f) * 0.85f;
        // The cross, turned a little as a real screw would be.
        const float a = 0.35f;
        const float u = p.dx * std::cos(a) + p.dy * std::sin(a);
        const float v = -p.dx * std::sin(a) + p.dy * std::cos(a);
        const float slot = std::min(std::abs(u), std::abs(v));
        if (p.distance < 0.72f * head)
            level = juce::jmap(std::clamp(slot - 0.75f, 0.0f, 1.0f), 0.12f, level);
        return Shade{chrome(level), coverageFromDistance(p.distance - head)};
    });
}
} // namespace pedalart
