/*
 * Builds the parameters the host sees and a matching list of their IDs. The processor hands the
 * layout to its value tree state once, at construction, and then looks the values up by ID. Both
 * functions spell out the same IDs by hand, so a parameter added to one must be added to the other
 * at the same position.
 */
#include "plugin/Parameters.h"

namespace chorusplovan::params {
namespace {
juce::ParameterID idOf(const char* id)
{
    // JUCE sorts Audio Unit parameters by this hint before anything else, so raising it for only
    // some existing parameters could reorder them.
    return juce::ParameterID{id, versionHint};
}

std::unique_ptr<juce::AudioParameterBool> makeSwitch(const char* id, const char* name)
{
    return std::make_unique<juce::AudioParameterBool>(idOf(id), name, false);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Skew 0.5 puts the default 0.975 Hz at the knob's centre.
    layout.add(std::make_unique<juce::AudioParameterFloat>(
        idOf(rate), "Rate", juce::NormalisableRange<float>(0.3f, 3.0f, 0.005f, 0.5f), 0.975f,
        juce::AudioParameterFloatAttributes().withLabel("Hz")));

    layout.add(std::make_unique<juce::AudioParameterFloat>(idOf(depth), "Depth",
                                                           juce::NormalisableRange<float>(0.0f, 1.0f, 0.001f, 1.0f),
                                                           0.5f, juce::AudioParameterFloatAttributes().withLabel("%")));

    // On means the pedal is switched off: the signal passes without the effect.
    layout.add(std::make_unique<juce::AudioParameterBool>(
        idOf(footswitch), "Footswitch", false,
        juce::AudioParameterBoolAttributes()
            .withStringFromValueFunction([](bool on, int) { return juce::String(on ? "NORMAL" : "EFFECT"); })
            .withValueFromStringFunction([](const juce::String& text) {
                const auto t = text.trim();
                if (t.equalsIgnoreCase("NORMAL"))
                    return true;
                if (t.equalsIgnoreCase("EFFECT"))
                    return false;
                // Other text counts as on for "on", "true" or a non-zero leading integer: "1"
                // gives NORMAL, while "0", empty text and unknown words parse as 0 and give
                // EFFECT.
                return t.equalsIgnoreCase("on") || t.equalsIgnoreCase("true") || t.getIntValue() != 0;
            })));

    layout.add(makeSwitch(bypass, "Bypass"));
    layout.add(makeSwitch(bufferedBypass, "Buffered Bypass"));

    // The raw value is the index into this list: 0 is Line, the default, and 1 is DI.
    layout.add(std::make_unique<juce::AudioParameterChoice>(idOf(calibrationSource), "Calibration Source",
                                                            juce::StringArray{"Line", "DI"}, 0));

    layout.add(std::make_unique<juce::AudioParameterFloat>(
        idOf(calibrationLevel), "Calibration Level", juce::NormalisableRange<float>(-20.0f, 40.0f, 0.1f, 1.0f), 12.2f,
        juce::AudioParameterFloatAttributes().withLabel("dBu")));

    return layout;
}

const juce::StringArray& allIds()
{
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const juce::StringArray ids{
        rate, depth, footswitch, bypass, bufferedBypass, calibrationSource, calibrationLevel};
    return ids;
}
} // namespace chorusplovan::params
