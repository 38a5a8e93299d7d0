#pragma once

// The "WaveNet" architecture's configuration: the parser that chooses between the
// slimmable, fixed-shape fast and general models, and the general configuration.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "neural/dsp.h"
#include "neural/model.h"
#include "neural/wavenet/params.h"

namespace neural {
namespace wavenet {

class WaveNetConfig : public ModelConfig
{
public:
    int in_channels = 1;
    std::vector<LayerArrayParams> layer_array_params;
    float head_scale = 0.0f;
    bool with_head = false;
    std::optional<HeadParams> head_params;
    std::unique_ptr<DSP> condition_dsp;
    // Samples of past input the layer arrays and the head look at, without
    // the condition model's; checked against the prewarm bound by the parser.
    std::int64_t lookback = 0;

    // Builds the general WaveNet; the head description and the condition model move
    // into it, so one configuration builds one model.
    std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;
};

WaveNetConfig parse_config_json(const nlohmann::json& config, double expected_sample_rate);

// The parser registered under "WaveNet".
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double expected_sample_rate);

} // namespace wavenet
} // namespace neural
