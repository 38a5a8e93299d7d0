#pragma once

#include <juce_core/juce_core.h>

// Where the plug-in keeps its files in the user's library folder (on Linux the
// user's configuration folder). Nothing here creates a folder.
namespace chorusplovan::folders {
juce::File library(); // the user's application-data folder
juce::File product(); // library / "Plovan"
juce::File presets(); // library / "Plovan" / "Presets"
juce::File logs();    // library / "Logs" / "Tarnwick"
} // namespace chorusplovan::folders
