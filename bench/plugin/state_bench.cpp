// How long restoring the slowest states that pass the checks takes: each one
// fills the 1 MiB limit with the piece that costs a restore the most (unknown
// attributes, references, unknown or deep elements, duplicate parameters).
// A host restores a session on its message thread, so the goal is well under
// 0.1 s for each.
#include "plugin/PluginProcessor.h"
#include "plugin/StateBlob.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace {
using chorusplovan::ChorusPlovanProcessor;

const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const std::string storedParams = "<PARAM id=\"rate\" value=\"2.5\"/><PARAM id=\"depth\" value=\"0.25\"/>"
                                 "<PARAM id=\"footswitch\" value=\"1\"/><PARAM id=\"bypass\" value=\"1\"/>"
                                 "<PARAM id=\"bufferedBypass\" value=\"0\"/>"
                                 "<PARAM id=\"calibrationSource\" value=\"1\"/>"
                                 "<PARAM id=\"calibrationLevel\" value=\"7.5\"/>";

// before + as many pieces as fit + after, within the text limit.
std::string filled(const std::string& before, const std::function<std::string(int)>& piece, const std::string& after)
{
    std::string text = before;
    for (int i = 0;; ++i)
    {
        const auto next = piece(i);
        if (text.size() + next.size() + after.size() > chorusplovan::stateblob::maxTextBytes)
            break;
        text += next;
    }
    return text + after;
}

std::string constant(const char* piece, int)
{
    return piece;
}

// A root whose attributes are filled with the piece.
std::string rootAttributes(const std::function<std::string(int)>& piece)
{
    return filled(header + "<PARAMETERS", piece, ">" + storedParams + "</PARAMETERS>");
}

// A device name filled with the piece, quoted by quote.
std::string deviceName(const char* piece, const char* quote)
{
    return filled(
        header + "<PARAMETERS lastCalibratedDeviceName=" + quote, [piece](int i) { return constant(piece, i); },
        std::string(quote) + ">" + storedParams + "</PARAMETERS>");
}

// Children after the parameters, filled with the piece.
std::string children(const char* piece)
{
    return filled(
        header + "<PARAMETERS>" + storedParams, [piece](int i) { return constant(piece, i); }, "</PARAMETERS>");
}

std::string unknownAttribute(int i)
{
    char text[16];
    std::snprintf(text, sizeof(text), " a%05x=\"\"", i);
    return text;
}

std::string deepElements()
{
    std::string open, close;
    for (int i = 0; i < 31; ++i)
    {
        open += "<U a=\"1\">";
        close += "</U>";
    }
    return open + close;
}

juce::MemoryBlock frame(const std::string& text)
{
    juce::MemoryBlock blob;
    juce::MemoryOutputStream out(blob, false);
    out.writeInt((int) chorusplovan::stateblob::magic);
    out.writeInt((int) text.size());
    out.write(text.data(), text.size());
    out.writeByte(0);
    out.flush();
    return blob;
}

void restore(benchmark::State& state, const std::string& text)
{
    const auto blob = frame(text);
    auto processor = std::make_unique<ChorusPlovanProcessor>();
    for (auto _ : state)
        processor->setStateInformation(blob.getData(), (int) blob.getSize());

    // The restore must have taken the state, not refused it.
    if (std::abs(processor->valueTreeState.getRawParameterValue("calibrationLevel")->load() - 7.5f) > 1e-4f)
        state.SkipWithError("the state was refused");
    state.SetBytesProcessed((int64_t) state.iterations() * (int64_t) text.size());
    state.counters["text_bytes"] = (double) text.size();
}

const std::string deep = deepElements();

#define STATE_BENCHMARK(name, text) BENCHMARK_CAPTURE(restore, name, text)->Unit(benchmark::kMillisecond)->MinTime(0.5)

STATE_BENCHMARK(unknown_root_attributes, rootAttributes(unknownAttribute));
STATE_BENCHMARK(unknown_root_attributes_with_references,
                rootAttributes([](int i) { return unknownAttribute(i).substr(0, 7) + "=\"&amp;&#1;\""; }));
STATE_BENCHMARK(device_name_of_decimal_references, deviceName("&#1;", "\""));
STATE_BENCHMARK(device_name_of_amp_references, deviceName("&amp;", "\""));
STATE_BENCHMARK(device_name_of_surrogate_references, deviceName("&#55356;&#57272;", "\""));
STATE_BENCHMARK(device_name_of_raw_quotes, deviceName("\"", "'"));
STATE_BENCHMARK(unknown_elements, children("<U/>"));
STATE_BENCHMARK(duplicate_parameters,
                filled(
                    header + "<PARAMETERS>", [](int) { return std::string("<PARAM id=\"rate\" value=\"0.3\"/>"); },
                    storedParams + "</PARAMETERS>"));
STATE_BENCHMARK(parameters_of_unknown_ids, children("<PARAM id=\"r\"/>"));
STATE_BENCHMARK(parameters_of_referenced_ids, children("<PARAM id=\"&#114;&#97;&#116;&#101;&#1;\" value=\"1\"/>"));
STATE_BENCHMARK(deepest_elements, children(deep.c_str()));
} // namespace
