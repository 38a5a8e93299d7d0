/*
 * Turns typed text into a normalised parameter value and later tells whether a parameter still
 * holds such a value. Both jobs branch on statesOf: a parameter with a few discrete states is
 * handled by state, any other by the number it displays. Ranges and state texts are read by asking
 * the parameter to format normalised values, so nothing here changes a parameter; setting the
 * result is left to the caller.
 */
#include "ParameterText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace plovanhost {
namespace {
// More states than this make a fine-stepped knob, taken as a number.
constexpr int maxStates = 32;

// A continuous value may come back rounded to the parameter's step or to the
// digits of its text; this share of the range still counts as the same value.
constexpr double sameValueShare = 0.005;

// Zero means "treat as continuous", which lets callers test the result directly. Requiring at
// least two steps also keeps the divisor states - 1 in normalisedOfState from being zero.
int statesOf(const juce::AudioProcessorParameter& parameter)
{
    const int steps = parameter.getNumSteps();
    return parameter.isDiscrete() && steps >= 2 && steps <= maxStates ? steps : 0;
}

// Spreads the states evenly over 0 to 1: of three states, index 1 lies at 0.5.
float normalisedOfState(int index, int states)
{
    return (float) index / (float) (states - 1);
}

// Rounds to the nearest state, so a value shifted slightly on its way through a host still counts:
// with three states, 0.49 * 2 = 0.98 gives state 1.
int stateOf(float normalised, int states)
{
    return juce::roundToInt(juce::jlimit(0.0f, 1.0f, normalised) * (float) (states - 1));
}

juce::StringArray stateTexts(const juce::AudioProcessorParameter& parameter, int states)
{
    juce::StringArray texts;
    for (int k = 0; k < states; ++k)
        texts.add(parameter.getText(normalisedOfState(k, states), 1024).trim());
    return texts;
}

struct PlainRange
{
    double start, end;
    double span() const { return end - start; }
};

// Every format shows the plain value at both ends of the range.
std::optional<PlainRange> plainRangeOf(const juce::AudioProcessorParameter& parameter)
{
    // A text with a unit or a word in it does not parse, which leaves the range unknown.
    const auto start = parseNumber(parameter.getText(0.0f, 1024));
    const auto end = parseNumber(parameter.getText(1.0f, 1024));
    // Reversed and flat ranges are refused too, so span() is positive for every range returned
    // here.
    if (!start || !end || !(*start < *end))
        return std::nullopt;
    return PlainRange{*start, *end};
}

// Nine significant digits tell any two float values apart, yet hide the rounding noise of a
// double: 0.1 + 0.2 prints as 0.3.
juce::String numberText(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.9g", value);
    return text;
}

std::optional<double> displayedNumber(const juce::AudioProcessorParameter& parameter, float normalised)
{
    return parseNumber(parameter.getText(juce::jlimit(0.0f, 1.0f, normalised), 1024));
}

bool isOnWord(const juce::String& text)
{
    return text.equalsIgnoreCase("on") || text.equalsIgnoreCase("true") || text.equalsIgnoreCase("yes");
}

bool isOffWord(const juce::String& text)
{
    return text.equalsIgnoreCase("off") || text.equalsIgnoreCase("false") || text.equalsIgnoreCase("no");
}

std::optional<float> discreteValue(const juce::AudioProcessorParameter& parameter, int states, const juce::String& id,
                                   const juce::String& text, juce::String& error)
{
    const auto texts = stateTexts(parameter, states);
    // State texts are tried before indices, so for a choice between "1", "2" and "4" the text "2"
    // means the second state, not index 2. If two states share a text, the first one wins.
    for (int k = 0; k < states; ++k)
        if (texts[k].equalsIgnoreCase(text))
            return normalisedOfState(k, states);

    // Reached when the states have other texts, such as NORMAL and EFFECT; "on" then picks the
    // upper state.
    if (states == 2 && (isOnWord(text) || isOffWord(text)))
        return isOnWord(text) ? 1.0f : 0.0f;

    if (const auto number = parseNumber(text))
    {
        const double index = *number;
        // Only whole numbers in range pass: "1.0" is index 1, while "1.5" and "-1" fall through to
        // the error.
        if (index == std::floor(index) && index >= 0.0 && index <= states - 1)
            return normalisedOfState((int) index, states);
    }

    error = id + " does not take " + text.quoted() + ": give 0 to " + juce::String(states - 1) + " or one of " +
            texts.joinIntoString(", ");
    return std::nullopt;
}

std::optional<float> continuousValue(juce::AudioProcessorParameter& parameter, const juce::String& id,
                                     const juce::String& text, juce::String& error)
{
    const auto range = plainRangeOf(parameter);
    if (!range)
    {
        error = id + " cannot be set from the command line: its range is unknown";
        return std::nullopt;
    }
    const auto rangeText = numberText(range->start) + " to " + numberText(range->end);

    const auto number = parseNumber(text);
    if (!number)
    {
        error = id + " does not take " + text.quoted() + ": give a number from " + rangeText;
        return std::nullopt;
    }
    // Forgives rounding at the ends of the range; the jlimit below brings the converted value back
    // into 0 to 1.
    const double tolerance = 1e-9 * range->span();
    if (*number < range->start - tolerance || *number > range->end + tolerance)
    {
        error = id + " takes a number from " + rangeText + ", not " + text;
        return std::nullopt;
    }

    // The format converts the plain number: a VST3 plug-in with its own
    // (possibly skewed) range, an LV2 host linearly over the same plain range.
    const float normalised = juce::jlimit(0.0f, 1.0f, parameter.getValueForText(numberText(*number)));
    // Reads the converted value back as the parameter would display it, which catches a conversion
    // that silently landed elsewhere. With a range of -20 to 40 the allowance is 0.005 * 60 = 0.3,
    // so a request for 12.2 accepts a display of 12.0 but not 11.8.
    const auto shown = displayedNumber(parameter, normalised);
    if (!shown || std::abs(*shown - *number) > sameValueShare * range->span())
    {
        error = id + " cannot be set to " + text + " in this format";
        return std::nullopt;
    }
    return normalised;
}
} // namespace

// The character check keeps out the words and hexadecimal forms that strtod would accept, such as
// "inf", "nan" and "0x10". The end pointer then rejects leftovers, as in "1-2", where strtod stops
// after the 1, and the finite check rejects overflow such as "1e999".
std::optional<double> parseNumber(const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || !trimmed.containsOnly("0123456789.-+eE") || !trimmed.containsAnyOf("0123456789"))
        return std::nullopt;
    char* end = nullptr;
    const auto utf8 = trimmed.toStdString();
    const double value = std::strtod(utf8.c_str(), &end);
    if (end == nullptr || *end != '\0' || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<float> normalisedValueForText(juce::AudioProcessorParameter& parameter, const juce::String& id,
                                            const juce::String& text, juce::String& error)
{
    const auto value = text.trim();
    if (value.isEmpty())
    {
        error = id + " needs a value";
        return std::nullopt;
    }
    if (const int states = statesOf(parameter))
        return discreteValue(parameter, states, id, value, error);
    return continuousValue(parameter, id, value, error);
}

bool holdsValue(const juce::AudioProcessorParameter& parameter, float normalised)
{
    const float current = parameter.getValue();
    if (const int states = statesOf(parameter))
        return stateOf(current, states) == stateOf(normalised, states);

    // Both values pass through the same display, so its rounding affects them alike. If the range
    // or either number cannot be read, the normalised values are compared directly instead.
    const auto range = plainRangeOf(parameter);
    const auto now = displayedNumber(parameter, current);
    const auto wanted = displayedNumber(parameter, normalised);
    if (!range || !now || !wanted)
        return std::abs(current - normalised) < 1e-3f;
    return std::abs(*now - *wanted) <= sameValueShare * range->span();
}
} // namespace plovanhost
