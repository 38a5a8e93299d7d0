/*
 * Finds the plug-in in a bundle, creates and prepares an instance, and offers helpers that run
 * audio, look up parameters and carry state. Loading goes through describe, which picks the format
 * from the extension and asks it for the plug-in's description; LV2 needs its URI read from the
 * manifest first. The caller owns the loaded instance, and the helpers keep nothing between calls.
 */
#include "PluginHost.h"

#include <filesystem>

namespace plovanhost {
// These strings are also the keys findFormat compares with JUCE's format names, so changing one
// for display would break the lookup.
const char* formatName(Format format)
{
    return format == Format::vst3 ? "VST3" : "LV2";
}

std::optional<Format> formatOfBundle(const juce::File& bundle)
{
    if (bundle.hasFileExtension(".vst3"))
        return Format::vst3;
    if (bundle.hasFileExtension(".lv2"))
        return Format::lv2;
    return std::nullopt;
}

// Works line by line, not as a Turtle parser: the URI must stand alone on its line and the type
// must start a following one. Blank lines between them are allowed, but any other line drops the
// remembered URI. An unreadable manifest gives no lines and so an empty result.
juce::String lv2UriOfBundle(const juce::File& bundle)
{
    // The manifest names each plug-in as "<uri>" followed by "a lv2:Plugin".
    juce::StringArray lines;
    bundle.getChildFile("manifest.ttl").readLines(lines);
    juce::String subject;
    for (const auto& line : lines)
    {
        const auto trimmed = line.trim();
        if (trimmed.startsWithChar('<') && trimmed.endsWithChar('>'))
            subject = trimmed.substring(1, trimmed.length() - 1);
        else if (trimmed.startsWith("a lv2:Plugin") && subject.isNotEmpty())
            return subject;
        else if (trimmed.isNotEmpty())
            subject.clear();
    }
    return {};
}

PluginHost::PluginHost()
{
    // The format manager takes ownership of both objects.
    formats.addFormat(new juce::VST3PluginFormat());
    formats.addFormat(new juce::LV2PluginFormat());
}

PluginHost::~PluginHost() = default;

// The returned pointer still belongs to the manager and is valid only as long as this host.
juce::AudioPluginFormat* PluginHost::findFormat(Format format) const
{
    for (auto* candidate : formats.getFormats())
        if (candidate->getName() == formatName(format))
            return candidate;
    return nullptr;
}

std::optional<juce::PluginDescription> PluginHost::describe(const juce::File& bundlePath, juce::String& error)
{
    std::error_code ignored;
    // Links and dots are resolved first, so the extension check and the parent folder searched for
    // LV2 refer to the real bundle. The error code overload reports file system errors without
    // throwing.
    const juce::File bundle(
        std::filesystem::weakly_canonical(bundlePath.getFullPathName().toStdString(), ignored).string());
    const auto format = formatOfBundle(bundle);
    auto* hostFormat = format ? findFormat(*format) : nullptr;
    if (hostFormat == nullptr || !bundle.isDirectory())
    {
        error = "not a VST3 or LV2 bundle: " + bundle.getFullPathName();
        return std::nullopt;
    }

    juce::String identifier = bundle.getFullPathName();
    if (*format == Format::lv2)
    {
        // LV2 plug-ins are found by URI once their bundle's folder is searched.
        identifier = lv2UriOfBundle(bundle);
        if (identifier.isEmpty())
        {
            error = "no plug-in in " + bundle.getChildFile("manifest.ttl").getFullPathName();
            return std::nullopt;
        }
        // Must come before findAllTypesForFile, which for LV2 receives only the URI and no path.
        hostFormat->searchPathsForPlugins(juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()), false,
                                          false);
    }

    juce::OwnedArray<juce::PluginDescription> found;
    hostFormat->findAllTypesForFile(found, identifier);
    if (found.isEmpty())
    {
        error = juce::String(formatName(*format)) + " plug-in not found in " + bundle.getFullPathName();
        return std::nullopt;
    }
    // Returned as a copy, since the array deletes its entries on leaving. A bundle with several
    // plug-ins yields the first one found.
    return *found.getFirst();
}

std::unique_ptr<juce::AudioPluginInstance> PluginHost::load(const juce::File& bundle, double sampleRate, int blockSize,
                                                            juce::String& error)
{
    const auto description = describe(bundle, error);
    if (!description)
        return nullptr;

    auto instance = formats.createPluginInstance(*description, sampleRate, blockSize, error);
    if (instance == nullptr)
        return nullptr;

    // Buses, rate and block size are set before prepareToPlay, because that is where a plug-in
    // allocates for them.
    instance->enableAllBuses();
    instance->setRateAndBufferSizeDetails(sampleRate, blockSize);
    instance->prepareToPlay(sampleRate, blockSize);
    return instance;
}

void processInBlocks(juce::AudioProcessor& plugin, juce::AudioBuffer<float>& audio, int blockSize)
{
    const int channels = std::max(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    jassert(audio.getNumChannels() >= channels);
    juce::MidiBuffer midi;

    // The last block may be shorter: 1000 samples in blocks of 512 run as 512 and 488. blockSize
    // must be positive, or start would never advance.
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int length = std::min(blockSize, audio.getNumSamples() - start);
        // This buffer refers to the caller's samples and copies nothing, which is how the output
        // ends up in audio.
        juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), channels, start, length);
        // A plug-in may leave its own MIDI output in the buffer, which would otherwise be input to
        // the next block.
        midi.clear();
        plugin.processBlock(block, midi);
    }
}

juce::AudioProcessorParameter* findParameter(juce::AudioProcessor& plugin, const juce::String& name)
{
    // JUCE's LV2 host adds the host's own switch (the "enabled" port) as a
    // bypass parameter of its own; the plug-in's parameter of the same name wins.
    juce::AudioProcessorParameter* hostSwitch = nullptr;
    for (auto* parameter : plugin.getParameters())
    {
        if (parameter->getName(1024) != name)
            continue;
        // A match that is the bypass parameter is only remembered, and returned if no other
        // parameter has the name.
        if (parameter != plugin.getBypassParameter())
            return parameter;
        hostSwitch = parameter;
    }
    return hostSwitch;
}

// The pointers belong to the plug-in and must not outlive it. Outside LV2 the bypass parameter
// stays in the list.
std::vector<juce::AudioProcessorParameter*> pluginParameters(juce::AudioProcessor& plugin, Format format)
{
    std::vector<juce::AudioProcessorParameter*> result;
    for (auto* parameter : plugin.getParameters())
        if (format != Format::lv2 || parameter != plugin.getBypassParameter())
            result.push_back(parameter);
    return result;
}

juce::MemoryBlock saveState(juce::AudioProcessor& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation(state);
    return state;
}

void restoreState(juce::AudioProcessor& plugin, const juce::MemoryBlock& state)
{
    // JUCE takes the size as an int, so the state must stay below 2 GiB.
    plugin.setStateInformation(state.getData(), (int) state.getSize());
}
} // namespace plovanhost
