#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// A small headless host for the built plug-in bundles, on top of JUCE's own
// VST3 and LV2 hosting code, so that tests and command-line tools exercise the
// real format wrappers. Everything here runs on the JUCE message thread:
// create a juce::ScopedJuceInitialiser_GUI on that thread first.
namespace plovanhost {
enum class Format
{
    vst3,
    lv2
};

const char* formatName(Format format);

// The format of a bundle by its extension (".vst3" or ".lv2").
std::optional<Format> formatOfBundle(const juce::File& bundle);

// The URI of the first plug-in that an LV2 bundle's manifest declares.
juce::String lv2UriOfBundle(const juce::File& bundle);

class PluginHost
{
public:
    PluginHost();
    ~PluginHost();

    // Loads the plug-in in a .vst3 or .lv2 bundle and prepares it for
    // sampleRate and blockSize with its default (stereo) layout. Returns null
    // and sets error when anything fails.
    std::unique_ptr<juce::AudioPluginInstance> load(const juce::File& bundle, double sampleRate, int blockSize,
                                                    juce::String& error);

    // The description the host would store for the bundle's plug-in.
    std::optional<juce::PluginDescription> describe(const juce::File& bundlePath, juce::String& error);

private:
    juce::AudioPluginFormatManager formats;
    juce::AudioPluginFormat* findFormat(Format format) const;
};

// Runs audio through the plug-in in place, in blocks of at most blockSize
// samples (the size it was prepared for). The buffer needs as many channels as
// the plug-in has inputs or outputs, whichever is more.
void processInBlocks(juce::AudioProcessor& plugin, juce::AudioBuffer<float>& audio, int blockSize);

// The plug-in's parameter with this name, or null.
juce::AudioProcessorParameter* findParameter(juce::AudioProcessor& plugin, const juce::String& name);

// The plug-in's own parameters, without the host-side switch that JUCE's LV2
// host adds for the "enabled" port.
std::vector<juce::AudioProcessorParameter*> pluginParameters(juce::AudioProcessor& plugin, Format format);

// The plug-in's state as the host would save it, and restoring it.
juce::MemoryBlock saveState(juce::AudioProcessor& plugin);
void restoreState(juce::AudioProcessor& plugin, const juce::MemoryBlock& state);
} // namespace plovanhost
