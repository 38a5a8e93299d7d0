#pragma once

#include <juce_core/juce_core.h>

// Preset files saved by earlier versions, whose file names lost more
// characters than they should have (presetnames::earlierFileStem). They stay
// listed and loadable under the name stored in them; once the same name is
// saved again, under its full file name, the earlier file has been replaced.
namespace chorusplovan::presetfiles {
// Deletes the files directly in folder that an earlier version could have
// saved the preset called name to (its earlier stem, numbered or not) and
// that are listed under exactly that name, except keep. Nothing is looked at
// when the name's earlier file names are today's.
void removeEarlierFilesOf(const juce::File& folder, const juce::String& name, const juce::File& keep);
} // namespace chorusplovan::presetfiles
