// The preset lists and applying a preset to the parameters.
#include "editor/PresetBrowser.h"

#include "BinaryData.h"
#include "editor/PresetFileNames.h"
#include "editor/PresetFiles.h"
#include "editor/PresetNameDialog.h"
#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"
#include "plugin/UserFolders.h"

#include <algorithm>

namespace chorusplovan {
namespace {
// Digit runs compare by value, everything else by code point, so "Mix 2"
// comes before "Mix 10" and upper case before lower case.
void sortByName(std::vector<PresetInfo>& presets)
{
    std::stable_sort(presets.begin(), presets.end(),
                     [](const PresetInfo& a, const PresetInfo& b) { return a.name.compareNatural(b.name, true) < 0; });
}

std::optional<juce::MemoryBlock> presetBytes(const PresetInfo& preset)
{
    if (preset.isFactory)
    {
        int size = 0;
        const auto* data = BinaryData::getNamedResource(preset.resourceName.toRawUTF8(), size);
        if (data == nullptr || size <= 0)
            return std::nullopt;
        return juce::MemoryBlock(data, static_cast<size_t>(size));
    }
    return presetfiles::readPresetFile(preset.file);
}
} // namespace

PresetBrowser::PresetBrowser(ChorusPlovanProcessor& processorToUse)
    : processor(processorToUse)
    , presetsFolder(folders::presets())
{
}

// The dialog goes first: it is a child of the editor and must leave it
// before anything else of the browser does.
PresetBrowser::~PresetBrowser()
{
    deleteQuestion.reset();
    nameDialog.reset();
}

juce::String PresetBrowser::readName(const char* data, int size)
{
    if (data == nullptr || size <= 0)
        return {};
    return presetfiles::readPresetName(data, static_cast<size_t>(size));
}

std::vector<PresetInfo> PresetBrowser::getFactoryPresets() const
{
    std::vector<PresetInfo> presets;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String resourceName(BinaryData::namedResourceList[i]);
        if (!resourceName.endsWith("_preset"))
            continue;
        int size = 0;
        const auto* data = BinaryData::getNamedResource(BinaryData::namedResourceList[i], size);
        presets.push_back({readName(data, size), true, {}, resourceName});
    }
    sortByName(presets);
    return presets;
}

std::vector<PresetInfo> PresetBrowser::getUserPresets() const
{
    std::vector<PresetInfo> presets;
    if (presetsFolder.getFullPathName().isEmpty() || !presetsFolder.isDirectory())
        return presets;

    // JUCE's own wildcard match ignores case on every platform; the
    // extension is checked here with the platform's rule instead.
    for (const auto& entry : juce::RangedDirectoryIterator(presetsFolder, false, "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        const auto fileName = file.getFileName();
        if (!presetnames::hasPresetExtension(fileName) || presetnames::isTemporaryFileName(fileName))
            continue;
        if (const auto name = presetfiles::listedPresetName(file))
            presets.push_back({*name, false, file, {}});
    }
    sortByName(presets);
    return presets;
}

void PresetBrowser::loadPreset(const PresetInfo& preset)
{
    const auto bytes = presetBytes(preset);
    if (!bytes || bytes->getSize() == 0)
        return;

    const auto content = presetfiles::parsePreset(static_cast<const char*>(bytes->getData()), bytes->getSize());
    if (!content.values)
        return;

    setParameter(params::rate, static_cast<float>(content.values->rate));
    setParameter(params::depth, static_cast<float>(content.values->depth));
    currentPresetName = preset.name;
}

void PresetBrowser::restoreDefaults()
{
    for (const auto* id : {params::rate, params::depth})
        if (auto* parameter = processor.valueTreeState.getParameter(id))
            parameter->setValueNotifyingHost(parameter->getDefaultValue());
    currentPresetName.clear();
}

void PresetBrowser::setParameter(const char* parameterId, float normalisedValue)
{
    if (auto* parameter = processor.valueTreeState.getParameter(parameterId))
        parameter->setValueNotifyingHost(normalisedValue);
}
} // namespace chorusplovan
