#pragma once

// The two neural captures compiled into the plug-in, and the configuration patch
// that routes them to the fixed-shape fast WaveNet. No JUCE in here.

#include <array>

#include <nlohmann/json.hpp>

#include "neural/model.h"

namespace chorusplovan {

struct EmbeddedCapture
{
    const char* name; // "BufferedBypass" or "DryOut"
    const char* json; // the model file text, without "weights"
    const float* weights;
    int weightCount;
};

constexpr int kCaptureWeightCount = 12146;
extern const float kCaptureWeights_BufferedBypass[kCaptureWeightCount];
extern const float kCaptureWeights_DryOut[kCaptureWeightCount];

extern const std::array<EmbeddedCapture, 2> kEmbeddedCaptures;

// The capture whose name equals `name` exactly, or nullptr.
const EmbeddedCapture* findEmbeddedCapture(const char* name);

// Patches a capture's "config" value in place: every layer array that has
// "channels" and "dilations" gets "bottleneck" = "channels" and an active
// one-group "layer1x1" when they are missing, and an "activation" that is the
// string "LeakyReLU" becomes one {"type": "LeakyReLU", "negative_slope": 0.01}
// object per dilation. Anything else is left as it is.
void patchCaptureConfig(nlohmann::json& config);

// Parses the capture's text, patches its configuration and fills the loader's
// record (weights copied, expected rate from a top-level "sample_rate", else -1).
// Throws what parsing throws (nlohmann::json exceptions, all std::exception).
neural::dspData makeCaptureData(const EmbeddedCapture& capture);

} // namespace chorusplovan
