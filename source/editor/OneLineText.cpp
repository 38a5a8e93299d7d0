#include "editor/OneLineText.h"

namespace chorusplovan::onelinetext {
namespace {
// No glyph of a font in use is narrower than this many pixels per point of
// height, so no more characters than this can ever be shown in maxWidth:
// measuring beyond them would only cost time.
constexpr float narrowestGlyphPerPoint = 0.1f;

bool isControl(juce::juce_wchar c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}
} // namespace

juce::String oneLine(const juce::String& text)
{
    juce::String result;
    result.preallocateBytes(text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        result += isControl(c) ? juce::juce_wchar(' ') : c;
    }
    return result;
}

juce::String elided(const juce::String& text, const juce::Font& font, float maxWidth)
{
    const auto flat = oneLine(text);
    if (font.getStringWidthFloat(flat) <= maxWidth)
        return flat;

    const juce::String ellipsis = juce::String::charToString(0x2026);
    const int most =
        juce::jmin(flat.length(), (int) (maxWidth / juce::jmax(1.0f, font.getHeight() * narrowestGlyphPerPoint)) + 1);
    // The longest start that fits with the ellipsis: widths grow with length.
    int fits = 0, tooLong = most + 1;
    while (tooLong - fits > 1)
    {
        const int mid = (fits + tooLong) / 2;
        if (font.getStringWidthFloat(flat.substring(0, mid).trimEnd() + ellipsis) <= maxWidth)
            fits = mid;
        else
            tooLong = mid;
    }
    return flat.substring(0, fits).trimEnd() + ellipsis;
}
} // namespace chorusplovan::onelinetext
