#pragma once

// The fixed geometry that both of the plug-in's captures share, and the test that
// routes a WaveNet configuration of exactly that geometry to the fast model.

#include <array>
#include <memory>

#include <nlohmann/json.hpp>

#include "neural/model.h"

namespace neural {
namespace wavenet {
namespace a2_fast {

constexpr int kNumLayers = 23;
constexpr int kHeadTaps = 16;

constexpr std::array<int, kNumLayers> kKernelSizes = {6, 6, 6,  6,  6, 6, 6, 6, 6, 6, 6, 6,
                                                      6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6};
constexpr std::array<int, kNumLayers> kDilations = {1,   3,   7, 17, 41, 101, 239, 1,  3,  7,   17, 41,
                                                    101, 239, 1, 13, 1,  3,   7,   17, 41, 101, 239};

// True when `config` (the "config" object of a "WaveNet" model file) has exactly the
// fixed geometry; `channels` then receives 8 or 3.
bool is_a2_shape(const nlohmann::json& config, int& channels);

std::unique_ptr<ModelConfig> create_a2_fast_config(const nlohmann::json& config);

} // namespace a2_fast
} // namespace wavenet
} // namespace neural
