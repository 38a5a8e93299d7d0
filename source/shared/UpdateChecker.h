#pragma once

#include <juce_core/juce_core.h>

namespace tarnwick
{
// Knows the running product and version and, once a newer release has been
// seen, its version and download link. This build never asks the network:
// the processor is constructed by plug-in scanners and at build time, where a
// request would be wrong, so the two result strings simply stay empty.
class UpdateChecker
{
public:
    UpdateChecker(juce::String productKeyToUse, juce::String currentVersionToUse);

    const juce::String productKey;
    const juce::String currentVersion;

    // Message thread only; empty until a newer version is known.
    juce::String latestVersion;
    juce::String downloadUrl;

    JUCE_DECLARE_NON_COPYABLE(UpdateChecker)
};
} // namespace tarnwick
