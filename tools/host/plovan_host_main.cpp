// plovan_host: plays audio through the built Plovan plug-in (LV2 or VST3)
// without a DAW. With no input file it synthesises the built-in demo phrase.
// Writes the dry and the processed audio as WAV files and reports latency,
// levels and how much faster than real time the plug-in ran.
#include "DemoPhrase.h"
#include "ParameterText.h"
#include "PluginHost.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>

namespace {
constexpr const char* usageText = R"(usage: plovan_host [options]

  --format LV2|VST3     plug-in format to load (default VST3)
  --plugin PATH         the plug-in bundle (default ~/.vst3/Plovan.vst3 or ~/.lv2/Plovan.lv2)
  --input FILE.wav      audio to process (default: the built-in demo phrase)
  --rate HZ             sample rate of the demo phrase (default 48000; a file keeps its own)
  --seconds S           length of the demo phrase (default 6)
  --preset FILE         a Plovan preset file (.preset) to take SPEED and DEPTH from
  --set ID=VALUE        a parameter by ID or name (repeatable), the same in both formats:
                        numbers in the parameter's own units within its range
                          rate=1.5 (Hz, 0.3 to 3)  depth=0.7 (0 to 1)
                          calibrationLevel=12.2 (dBu, -20 to 40; heard with calibrationSource=DI)
                        switches as 0/1, on/off or their texts
                          footswitch=1 or NORMAL (pedal off), footswitch=0 or EFFECT
                          bypass=1  bufferedBypass=on
                        choices by index or text: calibrationSource=DI or 1, Line or 0
                        (footswitch and bypass follow each other unless bufferedBypass is on)
  --block N             host block size (default 512)
  --out-dir DIR         where to write the WAV files (default: current folder)
  --name STEM           file names STEM-dry.wav and STEM-processed.wav
                        (default plovan-demo, or the input file's name)
)";

struct Options
{
    juce::String format = "VST3";
    juce::String pluginPath;
    juce::File input;
    double rate = 48000.0;
    double seconds = 6.0;
    juce::File preset;
    std::vector<std::pair<juce::String, juce::String>> settings;
    int blockSize = 512;
    juce::File outDir = juce::File::getCurrentWorkingDirectory();
    juce::String stem;
};

// A run that cannot go on. Thrown rather than exiting on the spot, so that
// the loaded plug-in and the hosting formats are torn down first: the LV2
// format's folder of standard bundles in the temporary folder goes only then.
struct Refusal
{
    juce::String message;
};

[[noreturn]] void fail(const juce::String& message)
{
    throw Refusal{message};
}

using plovanhost::parseNumber;

Options parseArguments(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg(argv[i]);
        auto value = [&]() -> juce::String {
            if (i + 1 >= argc)
                fail(arg + " needs a value");
            return juce::String(juce::CharPointer_UTF8(argv[++i]));
        };
        auto number = [&](double min, double max) {
            const auto text = value();
            const auto parsed = parseNumber(text);
            if (!parsed || *parsed < min || *parsed > max)
                fail(arg + " must be a number from " + juce::String(min) + " to " + juce::String(max) + ", not " +
                     text);
            return *parsed;
        };

        if (arg == "--help" || arg == "-h")
        {
            std::cout << usageText;
            std::exit(0);
        }
        else if (arg == "--format")
            options.format = value().toUpperCase();
        else if (arg == "--plugin")
            options.pluginPath = value();
        else if (arg == "--input")
            options.input = juce::File::getCurrentWorkingDirectory().getChildFile(value());
        else if (arg == "--rate")
            options.rate = number(8000.0, 384000.0);
        else if (arg == "--seconds")
            options.seconds = number(0.1, 600.0);
        else if (arg == "--preset")
            options.preset = juce::File::getCurrentWorkingDirectory().getChildFile(value());
        else if (arg == "--set")
        {
            const auto setting = value();
            if (!setting.containsChar('='))
                fail("--set takes ID=VALUE, not " + setting);
            options.settings.emplace_back(setting.upToFirstOccurrenceOf("=", false, false).trim(),
                                          setting.fromFirstOccurrenceOf("=", false, false).trim());
        }
        else if (arg == "--block")
            options.blockSize = static_cast<int>(number(1, 65536));
        else if (arg == "--out-dir")
            options.outDir = juce::File::getCurrentWorkingDirectory().getChildFile(value());
        else if (arg == "--name")
            options.stem = juce::File::createLegalFileName(value());
        else
            fail("unknown option " + arg + "\n" + usageText);
    }
    if (options.format != "VST3" && options.format != "LV2")
        fail("--format must be LV2 or VST3");
    if (options.pluginPath.isEmpty())
    {
        const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
        options.pluginPath = options.format == "VST3" ? home.getChildFile(".vst3/Plovan.vst3").getFullPathName()
                                                      : home.getChildFile(".lv2/Plovan.lv2").getFullPathName();
    }
    if (options.stem.isEmpty())
        options.stem =
            options.input == juce::File() ? juce::String("plovan-demo") : options.input.getFileNameWithoutExtension();
    return options;
}

//==============================================================================
struct Audio
{
    juce::AudioBuffer<float> samples; // always two channels: the plug-in's stereo input
    double rate = 48000.0;
};

Audio loadInput(const Options& options)
{
    Audio audio;
    if (options.input == juce::File())
    {
        plovan::demo::PhraseSettings settings;
        settings.sampleRate = options.rate;
        settings.seconds = options.seconds;
        const auto phrase = plovan::demo::synthesisePhrase(settings);
        audio.rate = options.rate;
        audio.samples.setSize(2, static_cast<int>(phrase.size()));
        for (int c = 0; c < 2; ++c)
            audio.samples.copyFrom(c, 0, phrase.data(), static_cast<int>(phrase.size()));
        return audio;
    }

    if (!options.input.existsAsFile())
        fail("no such file: " + options.input.getFullPathName());
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(options.input));
    if (reader == nullptr)
        fail("cannot read " + options.input.getFullPathName() + " as audio");
    if (reader->lengthInSamples <= 0 || reader->numChannels < 1 || reader->sampleRate <= 0)
        fail(options.input.getFullPathName() + " holds no audio");
    constexpr juce::int64 maxSamples = 1 << 28;
    if (reader->lengthInSamples > maxSamples)
        fail(options.input.getFullPathName() + " is too long");

    const auto length = static_cast<int>(reader->lengthInSamples);
    audio.rate = reader->sampleRate;
    audio.samples.setSize(2, length);
    audio.samples.clear();
    reader->read(&audio.samples, 0, length, 0, true, reader->numChannels > 1);
    if (reader->numChannels == 1)
        audio.samples.copyFrom(1, 0, audio.samples, 0, 0, length);
    return audio;
}

//==============================================================================
// Parameters are named by ID ("bufferedBypass") or by name ("Buffered
// Bypass"): case and spaces do not matter.
juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& plugin, plovanhost::Format format,
                                             const juce::String& idOrName)
{
    auto simplified = [](const juce::String& text) { return text.removeCharacters(" _-").toLowerCase(); };
    for (auto* parameter : plovanhost::pluginParameters(plugin, format))
        if (simplified(parameter->getName(1024)) == simplified(idOrName))
            return parameter;
    return nullptr;
}

// What was asked of a parameter, to check once the plug-in has settled that
// the format really applied it.
struct AppliedSetting
{
    juce::AudioProcessorParameter* parameter;
    juce::String id, text;
    float normalised;
};

AppliedSetting setParameter(juce::AudioPluginInstance& plugin, plovanhost::Format format, const juce::String& id,
                            const juce::String& text)
{
    auto* parameter = findParameter(plugin, format, id);
    if (parameter == nullptr)
    {
        juce::StringArray names;
        for (auto* candidate : plovanhost::pluginParameters(plugin, format))
            names.add(candidate->getName(1024));
        fail("the plug-in has no parameter " + id.quoted() + " (parameters: " + names.joinIntoString(", ") + ")");
    }

    juce::String error;
    const auto normalised = plovanhost::normalisedValueForText(*parameter, id, text, error);
    if (!normalised)
        fail(error);
    // The plug-in's own parameter, also in LV2: there the host's "enabled"
    // switch is a separate port and never overwrites it.
    parameter->setValueNotifyingHost(*normalised);
    return {parameter, id, text, *normalised};
}

// A value that did not arrive, or that the plug-in moved (the footswitch and
// bypass follow each other), is an error: the output would not be what was asked.
void checkApplied(const std::vector<AppliedSetting>& settings)
{
    for (auto setting = settings.begin(); setting != settings.end(); ++setting)
    {
        // A later setting of the same parameter (--set after --preset) wins.
        const bool overridden = std::any_of(setting + 1, settings.end(), [&](const AppliedSetting& later) {
            return later.parameter == setting->parameter;
        });
        if (!overridden && !plovanhost::holdsValue(*setting->parameter, setting->normalised))
            fail("could not apply " + setting->id + "=" + setting->text + ": the plug-in holds " +
                 setting->parameter->getCurrentValueAsText() +
                 " (footswitch and bypass follow each other unless buffered bypass is on)");
    }
}

// Preset files hold the plug-in's own normalised values, which only a VST3
// host passes through unchanged; an LV2 host normalises linearly over the
// plain range. So the values are turned into plain ones with the plug-in's
// own ranges (fixed: hosts' sessions depend on them) and set as text.
struct PresetRange
{
    const char* id;
    juce::NormalisableRange<float> range;
};
const PresetRange presetRanges[] = {
    {"rate", juce::NormalisableRange<float>(0.3f, 3.0f, 0.005f, 0.5f)},
    {"depth", juce::NormalisableRange<float>(0.0f, 1.0f, 0.001f, 1.0f)},
};

std::vector<AppliedSetting> applyPreset(juce::AudioPluginInstance& plugin, plovanhost::Format format,
                                        const juce::File& presetFile)
{
    std::vector<AppliedSetting> applied;
    if (presetFile.getSize() > 64 * 1024)
        fail(presetFile.getFullPathName() + " is not a preset (too large)");
    const auto parsed = juce::JSON::parse(presetFile.loadFileAsString());
    const auto* params = parsed.getProperty("params", {}).getDynamicObject();
    if (params == nullptr)
        fail(presetFile.getFullPathName() + " is not a Plovan preset");
    for (const auto& [id, range] : presetRanges)
    {
        const auto value = params->getProperty(id);
        if (!(value.isDouble() || value.isInt() || value.isInt64()) || !std::isfinite(static_cast<double>(value)))
            fail(presetFile.getFullPathName() + " has no number for " + id);
        const float normalised = juce::jlimit(0.0f, 1.0f, static_cast<float>(static_cast<double>(value)));
        applied.push_back(setParameter(plugin, format, id, juce::String(range.convertFrom0to1(normalised), 4)));
    }
    std::cout << "preset:       " << parsed.getProperty("name", presetFile.getFileName()).toString() << "\n";
    return applied;
}

//==============================================================================
struct Levels
{
    float peak = 0.0f;
    double rms = 0.0;
};

Levels measure(const juce::AudioBuffer<float>& b, int channel)
{
    Levels levels;
    const int n = b.getNumSamples();
    levels.peak = b.getMagnitude(channel, 0, n);
    levels.rms = n > 0 ? b.getRMSLevel(channel, 0, n) : 0.0;
    return levels;
}

juce::String decibels(double gain)
{
    return gain > 1e-9 ? juce::String(20.0 * std::log10(gain), 1) + " dBFS" : juce::String("-inf");
}

void writeWav(const juce::File& file, const juce::AudioBuffer<float>& samples, double rate)
{
    file.getParentDirectory().createDirectory();
    juce::TemporaryFile temporary(file);
    {
        auto stream = temporary.getFile().createOutputStream();
        if (stream == nullptr)
            fail("cannot write " + file.getFullPathName());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> owned(stream.release());
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(owned.get(), rate, static_cast<unsigned>(samples.getNumChannels()), 24, {}, 0));
        if (writer == nullptr)
            fail("cannot write " + file.getFullPathName() + " as WAV");
        owned.release(); // the writer owns the stream now
        if (!writer->writeFromAudioSampleBuffer(samples, 0, samples.getNumSamples()))
            fail("cannot write " + file.getFullPathName());
    }
    if (!temporary.overwriteTargetFileWithTemporary())
        fail("cannot replace " + file.getFullPathName());
}

void settle(juce::AudioPluginInstance& plugin, int blockSize)
{
    const int channels = juce::jmax(2, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    for (int round = 0; round < 2; ++round)
    {
        juce::AudioBuffer<float> silence(channels, blockSize);
        silence.clear();
        plovanhost::processInBlocks(plugin, silence, blockSize);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(60);
    }
}

int run(const Options& options)
{
    const auto input = loadInput(options);

    const juce::File bundle(options.pluginPath);
    const auto format = options.format == "LV2" ? plovanhost::Format::lv2 : plovanhost::Format::vst3;
    if (plovanhost::formatOfBundle(bundle) != format)
        fail(bundle.getFullPathName() + " is not a " + options.format + " bundle");
    plovanhost::PluginHost host;
    juce::String error;
    auto plugin = host.load(bundle, input.rate, options.blockSize, error);
    if (plugin == nullptr)
        fail("cannot load " + bundle.getFullPathName() + ": " + error);

    std::vector<AppliedSetting> applied;
    if (options.preset != juce::File())
        applied = applyPreset(*plugin, format, options.preset);
    for (const auto& [id, text] : options.settings)
        applied.push_back(setParameter(*plugin, format, id, text));
    // Silent blocks settle the plug-in: parameter changes reach it in its
    // next run in every format, so its glides and crossfades start on the
    // same block everywhere and end within the settling; an LV2 plug-in
    // reports its latency from a run, and the footswitch/bypass link answers
    // on the plug-in's timer. No second preparation: an LV2 host rebuilds the
    // instance then and restores the settings only after the plug-in has been
    // prepared with its defaults, so they would glide in while the audio runs
    // in LV2 but be in place at once in VST3.
    settle(*plugin, options.blockSize);
    const int latency = plugin->getLatencySamples();
    settle(*plugin, options.blockSize);
    checkApplied(applied);

    const int length = input.samples.getNumSamples();
    const int channels = juce::jmax(2, plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());

    // Run latency samples past the end, then drop the first latency samples,
    // so the processed file lines up with the dry one, as a DAW would.
    juce::AudioBuffer<float> processed(channels, length + latency);
    processed.clear();
    for (int c = 0; c < 2; ++c)
        processed.copyFrom(c, 0, input.samples, c, 0, length);

    const auto started = std::chrono::steady_clock::now();
    plovanhost::processInBlocks(*plugin, processed, options.blockSize);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    plugin->releaseResources();

    juce::AudioBuffer<float> aligned(2, length);
    for (int c = 0; c < 2; ++c)
        aligned.copyFrom(c, 0, processed, c, latency, length);

    const auto dryFile = options.outDir.getChildFile(options.stem + "-dry.wav");
    const auto wetFile = options.outDir.getChildFile(options.stem + "-processed.wav");
    writeWav(dryFile, input.samples, input.rate);
    writeWav(wetFile, aligned, input.rate);

    const double audioSeconds = processed.getNumSamples() / input.rate;
    auto valueText = [&](const char* id) {
        auto* parameter = findParameter(*plugin, format, id);
        return parameter != nullptr ? parameter->getCurrentValueAsText() + " " + parameter->getLabel()
                                    : juce::String("?");
    };
    std::cout << "settings:     SPEED " << valueText("rate").trim() << ", DEPTH " << valueText("depth").trim() << "\n";
    std::cout << "plug-in:      " << plugin->getName() << " (" << options.format << ") from " << options.pluginPath
              << "\n"
              << "audio:        "
              << (options.input == juce::File() ? juce::String("built-in demo phrase")
                                                : options.input.getFullPathName())
              << ", " << juce::String(length / input.rate, 2) << " s at " << input.rate << " Hz, blocks of "
              << options.blockSize << "\n"
              << "latency:      " << latency << " samples (" << juce::String(1000.0 * latency / input.rate, 2)
              << " ms), compensated in the processed file\n";
    for (int c = 0; c < 2; ++c)
    {
        const auto in = measure(input.samples, c), out = measure(aligned, c);
        std::cout << (c == 0 ? "left:         " : "right:        ") << "in  peak " << decibels(in.peak) << ", rms "
                  << decibels(in.rms) << "  ->  out peak " << decibels(out.peak) << ", rms " << decibels(out.rms)
                  << "\n";
    }
    std::cout << "speed:        " << juce::String(elapsed > 0 ? audioSeconds / elapsed : 0.0, 1) << " x real time ("
              << juce::String(elapsed * 1000.0, 1) << " ms for " << juce::String(audioSeconds, 2) << " s)\n"
              << "dry:          " << dryFile.getFullPathName() << "\n"
              << "processed:    " << wetFile.getFullPathName() << std::endl;
    return 0;
}
} // namespace

// The plug-in's own message thread (started by its VST3 and LV2 wrappers)
// opens the X display named by DISPLAY, or ":0" when that is unset, although
// this program shows nothing: it would then depend on a server that may be
// missing or go away mid-run. A display name that cannot be parsed makes
// that attempt fail before any connection is made.
static void keepAwayFromTheDisplay()
{
    ::setenv("DISPLAY", ":no-display", 1);
}

int main(int argc, char** argv)
{
    keepAwayFromTheDisplay();
    try
    {
        const auto options = parseArguments(argc, argv);
        juce::ScopedJuceInitialiser_GUI juce;
        return run(options);
    }
    catch (const Refusal& refusal)
    {
        std::cerr << "plovan_host: " << refusal.message << std::endl;
        return 1;
    }
}
