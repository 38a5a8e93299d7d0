/*
 * Deletes a preset's superseded files in two passes, matching each candidate by file name and then
 * by the name it is listed under.
 */
#include "editor/PresetEarlierFiles.h"

#include "editor/PresetFileNames.h"
#include "editor/PresetFiles.h"

namespace chorusplovan::presetfiles {
void removeEarlierFilesOf(const juce::File& folder, const juce::String& name, const juce::File& keep)
{
    const auto earlierStem = presetnames::earlierFileStem(name);
    if (earlierStem == presetnames::legalFileStem(name) || !folder.isDirectory())
        return;

    // Collected first and deleted afterwards, so the folder does not change while the iterator is
    // still walking it.
    juce::Array<juce::File> earlier;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles))
    {
        // The name pattern is tested before listedPresetName, which has to read and parse the
        // file.
        const auto file = entry.getFile();
        if (file != keep && presetnames::isNumberedFileNameOf(file.getFileName(), earlierStem) &&
            listedPresetName(file) == name)
            earlier.add(file);
    }
    for (const auto& file : earlier)
        file.deleteFile();
}
} // namespace chorusplovan::presetfiles
