#pragma once

// What the fuzz targets of the processor share: JUCE started once on the
// fuzzing thread (which becomes the message thread), a private HOME so that
// nothing a target writes reaches the user's folders, and checks of the
// processor's parameters and state after an input.
#include "private_home.h"

#include "plugin/ExternalNames.h"
#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <vector>

namespace fuzzsupport {
// Called from LLVMFuzzerInitialize.
inline void startJuce()
{
    usePrivateHome();
    // Never shut down: libFuzzer ends the process with exit(), and JUCE's
    // shutdown would then run after the function-local statics it uses are gone.
    static auto* const juce = new juce::ScopedJuceInitialiser_GUI();
    (void) juce;
}

// Every parameter's normalised value, in the processor's order.
inline std::vector<float> valuesOf(chorusplovan::ChorusPlovanProcessor& processor)
{
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
        values.push_back(parameter->getValue());
    return values;
}

// Every parameter holds a finite normalised value, the device name is as
// cleaning leaves it, and the state saves into bytes that restore into a fresh
// processor set to other values (so that a refused restore shows) with every
// parameter and the name, and save again to the same bytes.
inline void checkProcessor(chorusplovan::ChorusPlovanProcessor& processor)
{
    const auto values = valuesOf(processor);
    for (const float value : values)
        if (!std::isfinite(value) || value < 0.0f || value > 1.0f)
            __builtin_trap();
    const auto device = processor.calibrationDevice.get();
    if (chorusplovan::names::clean(device) != device)
        __builtin_trap();

    juce::MemoryBlock saved;
    processor.getStateInformation(saved);

    chorusplovan::ChorusPlovanProcessor fresh;
    auto parameters = fresh.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
        parameters[i]->setValueNotifyingHost(values[(size_t) i] < 0.5f ? 1.0f : 0.0f);
    fresh.calibrationDevice.set(device == "x" ? "y" : "x");

    fresh.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    // Plain values are saved and normalised again on restore, which may move
    // the last bit; a restore that failed would leave a parameter 0.5 or more away.
    const auto restored = valuesOf(fresh);
    for (size_t i = 0; i < values.size(); ++i)
        if (std::abs(restored[i] - values[i]) > 1e-6f)
            __builtin_trap();
    if (fresh.calibrationDevice.get() != device)
        __builtin_trap();
    juce::MemoryBlock again;
    fresh.getStateInformation(again);
    if (saved != again)
        __builtin_trap();
}
} // namespace fuzzsupport
