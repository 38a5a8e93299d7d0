#pragma once

// What the fuzz targets of the processor share: JUCE started once on the
// fuzzing thread (which becomes the message thread), a private HOME so that
// nothing a target writes reaches the user's folders, and checks of the
// processor's parameters after an input.
#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace fuzzsupport {
// Called from LLVMFuzzerInitialize. Never returns with HOME pointing at the
// real user folders: a fresh folder is claimed with mkdtemp, whoever runs us.
inline void startJuce()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/plovan-fuzz-home-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    ::setenv("HOME", pattern.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), 1);
    // No X server: JUCE would otherwise try ":0.0", which may be anyone's.
    ::setenv("DISPLAY", ":65535", 1);
    // Never shut down: libFuzzer ends the process with exit(), and JUCE's
    // shutdown would then run after the function-local statics it uses are gone.
    static auto* const juce = new juce::ScopedJuceInitialiser_GUI();
    (void) juce;
}

// Every parameter holds a finite normalised value, and the state saves and
// restores to the same bytes.
inline void checkProcessor(chorusplovan::ChorusPlovanProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        const float value = parameter->getValue();
        if (!std::isfinite(value) || value < 0.0f || value > 1.0f)
            __builtin_trap();
    }
    juce::MemoryBlock saved;
    processor.getStateInformation(saved);
    processor.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    juce::MemoryBlock again;
    processor.getStateInformation(again);
    if (saved != again)
        __builtin_trap();
}
} // namespace fuzzsupport
