/*
 * Builds WaveNet models from generated JSON and computes the same network a second time in plain
 * double arithmetic, so that the two outputs can be compared. One weight vector feeds both sides:
 * load wraps it with a configuration and hands it to neural::get_dsp, while PlainCaptureReference
 * unpacks it itself. The weight order is therefore a contract between capture_weight_count,
 * random_capture_weights and the reference's constructor, and a change to one has to be made in
 * the others. run_blocks streams a signal through the model, and relative_error condenses the
 * difference to one number.
 */
#pragma once

// Shared by the WaveNet test programs: the capture geometry as a configuration,
// model files around it, random weights and a plain per-sample reference.

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "neural/dsp.h"
#include "neural/model.h"
#include "neural/wavenet/a2_fast.h"

namespace wavenet_test {

using neural::wavenet::a2_fast::kDilations;
using neural::wavenet::a2_fast::kKernelSizes;
using neural::wavenet::a2_fast::kNumLayers;
using nlohmann::json;

// The captures' configuration as stored (general path) or as patched for the fast path.
inline json capture_config(int channels, bool patched)
{
    json layer = {{"input_size", 1},         {"condition_size", 1},
                  {"channels", channels},    {"kernel_sizes", kKernelSizes},
                  {"dilations", kDilations}, {"activation", "LeakyReLU"},
                  {"gated", false},          {"head", {{"out_channels", 1}, {"kernel_size", 16}, {"bias", true}}}};
    // The patched form spells out what the stored form leaves out: a bottleneck as wide as the
    // channels, an active 1x1 with one group, and one activation object per layer in place of the
    // single name.
    if (patched)
    {
        layer["bottleneck"] = channels;
        layer["layer1x1"] = {{"active", true}, {"groups", 1}};
        json acts = json::array();
        for (int l = 0; l < kNumLayers; ++l)
            acts.push_back({{"type", "LeakyReLU"}, {"negative_slope", 0.01}});
        layer["activation"] = acts;
    }
    return {{"layers", json::array({layer})}, {"head", nullptr}, {"head_scale", 0.01}};
}

inline json model_file(const json& config, const std::vector<float>& weights)
{
    return {{"version", "0.5.4"}, {"architecture", "WaveNet"}, {"config", config}, {"weights", weights}};
}

inline std::unique_ptr<neural::DSP> load(const json& config, const std::vector<float>& weights)
{
    return neural::get_dsp(model_file(config, weights));
}

// Sums the weights in stored order: rechannel, then per layer the dilated kernel, its bias, the
// mixin, the 1x1 matrix and its bias, then 16 head taps per channel, head bias and head scale. For
// ch = 8 a layer with kernel size K takes 64 K + 88 weights.
inline int capture_weight_count(int ch)
{
    int n = ch; // rechannel
    for (int l = 0; l < kNumLayers; ++l)
        n += kKernelSizes[l] * ch * ch + ch + ch + ch * ch + ch;
    return n + 16 * ch + 1 + 1;
}

// Dense random weights scaled so that the 23-layer stack neither dies nor explodes.
inline std::vector<float> random_capture_weights(int ch, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> w;
    auto push = [&](int count, float scale) {
        for (int i = 0; i < count; ++i)
            w.push_back(scale * u(rng));
    };
    push(ch, 1.0f);
    for (int l = 0; l < kNumLayers; ++l)
    {
        const int K = kKernelSizes[l];
        // A sum of K * ch products with weights of this scale keeps roughly the size of one input;
        // with K = 4 and ch = 4 the scale is 1/4.
        push(K * ch * ch, 1.0f / std::sqrt(float(K * ch)));
        push(ch, 0.1f);
        push(ch, 0.5f);
        push(ch * ch, 0.3f / std::sqrt(float(ch)));
        push(ch, 0.05f);
    }
    push(16 * ch, 0.2f);
    push(1, 0.1f);
    push(1, 0.5f);
    return w;
}

// Per-sample evaluation of the capture geometry straight from the weight order, in
// double precision, with whole input history kept: no rings, no blocks.
class PlainCaptureReference
{
public:
    PlainCaptureReference(int channels, const std::vector<float>& w)
        : ch(channels)
    {
        size_t p = 0;
        // at() throws when the vector is too short; surplus weights go unread.
        auto next = [&]() { return double(w.at(p++)); };
        rechannel.resize(ch);
        for (double& v : rechannel)
            v = next();
        layers.resize(kNumLayers);
        for (int l = 0; l < kNumLayers; ++l)
        {
            Layer& L = layers[l];
            L.K = kKernelSizes[l];
            L.d = kDilations[l];
            L.conv.assign(L.K * ch * ch, 0.0);
            // The stored order runs over the taps fastest, then inputs, then outputs, while the
            // array is laid out by tap first. With ch = 2 the second weight read (o = 0, i = 0, k
            // = 1) lands at index (1 * 2 + 0) * 2 + 0 = 4.
            for (int o = 0; o < ch; ++o)
                for (int i = 0; i < ch; ++i)
                    for (int k = 0; k < L.K; ++k)
                        L.conv[(k * ch + o) * ch + i] = next();
            L.bias.resize(ch);
            for (double& v : L.bias)
                v = next();
            L.mixin.resize(ch);
            for (double& v : L.mixin)
                v = next();
            L.l1x1.resize(ch * ch);
            for (double& v : L.l1x1)
                v = next();
            L.l1x1_bias.resize(ch);
            for (double& v : L.l1x1_bias)
                v = next();
        }
        head.assign(16 * ch, 0.0);
        for (int i = 0; i < ch; ++i)
            for (int k = 0; k < 16; ++k)
                head[k * ch + i] = next();
        head_bias = next();
        // The output scale comes from the last weight; the configuration's head_scale plays no
        // part here.
        head_scale = next();
    }

    // Output for the whole input signal, starting from silence.
    std::vector<double> run(const std::vector<double>& x) const
    {
        const int n = static_cast<int>(x.size());
        // inputs[l][t] = the residual entering layer l at time t
        std::vector<std::vector<std::vector<double>>> inputs(
            kNumLayers + 1, std::vector<std::vector<double>>(n, std::vector<double>(ch, 0.0)));
        std::vector<std::vector<double>> head_sum(n, std::vector<double>(ch, 0.0));
        for (int t = 0; t < n; ++t)
            for (int c = 0; c < ch; ++c)
                inputs[0][t][c] = rechannel[c] * x[t];
        for (int l = 0; l < kNumLayers; ++l)
        {
            const Layer& L = layers[l];
            for (int t = 0; t < n; ++t)
            {
                std::vector<double> z(ch);
                for (int o = 0; o < ch; ++o)
                {
                    double s = L.bias[o] + L.mixin[o] * x[t];
                    for (int k = 0; k < L.K; ++k)
                    {
                        // The last tap reads the present sample and earlier taps lie d apart: with
                        // K = 3, d = 4 and t = 10 the sources are 2, 6 and 10. Sources before time
                        // 0 are skipped, which equals a silent past.
                        const int src = t - (L.K - 1 - k) * L.d;
                        if (src < 0)
                            continue;
                        for (int i = 0; i < ch; ++i)
                            s += L.conv[(k * ch + o) * ch + i] * inputs[l][src][i];
                    }
                    z[o] = s < 0 ? 0.01 * s : s;
                    // The head collects the activated value, before the 1x1 and the residual
                    // addition below.
                    head_sum[t][o] += z[o];
                }
                for (int o = 0; o < ch; ++o)
                {
                    double r = inputs[l][t][o] + L.l1x1_bias[o];
                    for (int i = 0; i < ch; ++i)
                        r += L.l1x1[o * ch + i] * z[i];
                    // The last layer writes its residual to inputs[kNumLayers], which is why that
                    // extra slot exists although the head does not read it.
                    inputs[l + 1][t][o] = r;
                }
            }
        }
        std::vector<double> y(n);
        for (int t = 0; t < n; ++t)
        {
            double s = head_bias;
            for (int k = 0; k < 16; ++k)
            {
                const int src = t - 15 + k;
                if (src < 0)
                    continue;
                for (int i = 0; i < ch; ++i)
                    s += head[k * ch + i] * head_sum[src][i];
            }
            y[t] = s * head_scale;
        }
        return y;
    }

private:
    struct Layer
    {
        int K = 0, d = 0;
        std::vector<double> conv, bias, mixin, l1x1, l1x1_bias;
    };
    int ch;
    std::vector<double> rechannel;
    std::vector<Layer> layers;
    std::vector<double> head;
    double head_bias = 0, head_scale = 0;
};

// Runs x through the model in blocks of the given sizes (cycled).
inline std::vector<double> run_blocks(neural::DSP& model, const std::vector<double>& x, const std::vector<int>& sizes)
{
    std::vector<double> y(x.size(), 0.0);
    size_t pos = 0, b = 0;
    while (pos < x.size())
    {
        // sizes needs at least one positive entry, or the loop cannot advance. With sizes {1, 7}
        // and 10 samples the blocks are 1, 7, 1, 1; the last is cut to what remains.
        const int n = static_cast<int>(std::min<size_t>(sizes[b++ % sizes.size()], x.size() - pos));
        double* in = const_cast<double*>(x.data()) + pos;
        double* out = y.data() + pos;
        model.process(&in, &out, n);
        pos += n;
    }
    return y;
}

inline std::vector<double> random_signal(size_t n, unsigned seed, double amplitude = 0.5)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-amplitude, amplitude);
    std::vector<double> x(n);
    for (double& v : x)
        v = u(rng);
    return x;
}

inline double max_abs(const std::vector<double>& v)
{
    double m = 0;
    for (double x : v)
        m = std::max(m, std::fabs(x));
    return m;
}

// Largest difference relative to the reference's largest magnitude.
inline double relative_error(const std::vector<double>& a, const std::vector<double>& ref)
{
    double e = 0;
    for (size_t i = 0; i < a.size(); ++i)
        e = std::max(e, std::fabs(a[i] - ref[i]));
    // The floor avoids dividing 0 by 0 when both signals are silent; a must not be longer than
    // ref.
    return e / std::max(1e-30, max_abs(ref));
}

} // namespace wavenet_test
