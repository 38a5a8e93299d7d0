/*
 * Holds two captures as JSON text and weight arrays built in through includes, and turns them into
 * the record the model loader takes. findEmbeddedCapture looks an entry up by name;
 * makeCaptureData then parses its text, lets patchCaptureConfig complete the configuration and
 * copies the weights in.
 */
#include "dsp/EmbeddedCaptures.h"

#include <cstring>

namespace chorusplovan {

namespace {

const char kJson_BufferedBypass[] =
#include "../../resources/captures/BufferedBypass.json.inc"
    ;

const char kJson_DryOut[] =
#include "../../resources/captures/DryOut.json.inc"
    ;

} // namespace

// The compiler rejects a list with too many values but fills a short one with zeros, so
// kCaptureWeightCount has to follow the data.
const float kCaptureWeights_BufferedBypass[kCaptureWeightCount] = {
#include "../../resources/captures/BufferedBypass.weights.inc"
};

const float kCaptureWeights_DryOut[kCaptureWeightCount] = {
#include "../../resources/captures/DryOut.weights.inc"
};

const std::array<EmbeddedCapture, 2> kEmbeddedCaptures = {{
    {"BufferedBypass", kJson_BufferedBypass, kCaptureWeights_BufferedBypass, kCaptureWeightCount},
    {"DryOut", kJson_DryOut, kCaptureWeights_DryOut, kCaptureWeightCount},
}};

const EmbeddedCapture* findEmbeddedCapture(const char* name)
{
    if (name == nullptr)
        return nullptr;
    // The pointer returned refers to the constant table, so callers neither own nor free it.
    for (const EmbeddedCapture& capture : kEmbeddedCaptures)
        if (std::strcmp(capture.name, name) == 0)
            return &capture;
    return nullptr;
}

void patchCaptureConfig(nlohmann::json& config)
{
    if (!config.is_object() || !config.contains("layers") || !config.at("layers").is_array())
        return;
    for (nlohmann::json& layer : config.at("layers"))
    {
        if (!layer.is_object() || !layer.contains("channels") || !layer.contains("dilations"))
            continue;
        // Values already in the file win; only missing keys are filled in.
        if (!layer.contains("bottleneck"))
            layer["bottleneck"] = layer.at("channels");
        if (!layer.contains("layer1x1"))
            layer["layer1x1"] = {{"active", true}, {"groups", 1}};
        if (layer.contains("activation") && layer.at("activation").is_string() &&
            layer.at("activation").get<std::string>() == "LeakyReLU")
        {
            // A layer array with three dilations gets three equal objects, so the list matches the
            // dilations one to one.
            nlohmann::json activations = nlohmann::json::array();
            const size_t count = layer.at("dilations").size();
            for (size_t i = 0; i < count; ++i)
                activations.push_back({{"type", "LeakyReLU"}, {"negative_slope", 0.01}});
            layer["activation"] = std::move(activations);
        }
    }
}

neural::dspData makeCaptureData(const EmbeddedCapture& capture)
{
    nlohmann::json document = nlohmann::json::parse(capture.json);
    neural::dspData data;
    // Version and architecture are required, and at() throws without them. Config and metadata may
    // be absent and become null, which patchCaptureConfig leaves alone.
    data.version = document.at("version").get<std::string>();
    data.architecture = document.at("architecture").get<std::string>();
    data.config = document.contains("config") ? document.at("config") : nlohmann::json();
    patchCaptureConfig(data.config);
    data.metadata = document.contains("metadata") ? document.at("metadata") : nlohmann::json();
    data.expected_sample_rate = neural::get_sample_rate_from_model_file(document);
    data.weights.assign(capture.weights, capture.weights + capture.weightCount);
    return data;
}

} // namespace chorusplovan
