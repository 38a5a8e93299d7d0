// Writes the stand-in weights of the two embedded captures ("BufferedBypass" and
// "DryOut") and their model-file texts. The real pedal's trained weights are not
// part of this repository; these are built by hand so that each capture measures
// like a clean analog buffer: a pure delay, a fixed small-signal gain, a gentle
// top-end roll-off, soft asymmetric saturation and no DC.
//
// Usage: generate_captures <output folder>
// Output (committed under resources/captures): <Name>.json.inc (the model file
// text as a C++ raw string literal) and <Name>.weights.inc (the 12146 weights as
// a C++ initialiser list, in the weight order of the 8-channel fixed-shape WaveNet).
//
// The network: 8 channels, 23 LeakyReLU layers (slope a), each layer
//   z = bias + sum_k W_k r(t - d (K-1-k)) + mixin x(t),  head_sum += lrelu(z),
//   r += L lrelu(z) + b_L,
// and out = scale * (head FIR over head_sum). Two z rows carrying +v and -v give
// exact linear paths: lrelu(v) - lrelu(-v) = (1 + a) v, and
// relu(v) = (lrelu(v) + a lrelu(-v)) / (1 - a^2). Residual rows: r0 = x,
// r1 = n (the nonlinear part), r2 = a low-passed copy of n. Only z rows 6 and 7
// of layer 14 reach the head; every other layer keeps them at zero.

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

constexpr int kChannels = 8;
constexpr int kLayers = 23;
constexpr int kKernelSizes[kLayers] = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6};
constexpr int kDilations[kLayers] = {1,   3,   7, 17, 41, 101, 239, 1,  3,  7,   17, 41,
                                     101, 239, 1, 13, 1,  3,   7,   17, 41, 101, 239};
constexpr int kHeadTaps = 16;
const double kSlope = static_cast<double>(0.01f); // the slope the model applies, as a float
constexpr double kHeadScale = 0.01;
constexpr double kPi = 3.14159265358979323846;

// Residual rows and the z rows reserved for the output.
constexpr int kRowInput = 0, kRowNonlinear = 1, kRowLowpass = 2;
constexpr int kOutputPair = 6;

// One kink of the transfer curve: adds side * amount * relu(side * x - threshold),
// which changes the slope by `amount` beyond the threshold. Small kinks from 0.3
// (the positive side first, hence the asymmetry) and a soft rail from 1.4 on the
// positive and 1.8 on the negative side; the slope ends at 0.05 on both sides.
// Tuned for THD of about 0.05 % at amplitude 0.5, 0.15 % at 1.0 and 1 % at 2.3.
struct Knee
{
    double threshold;
    int side;
    double amount;
};
const std::vector<Knee> kKnees = {
    {0.3, +1, 0.004},     {0.3, -1, 0.000407},  {0.8, +1, 0.011408},  {0.9, -1, -0.009453}, {1.4, +1, -0.05403},
    {1.9, +1, -0.070239}, {2.4, +1, -0.091311}, {2.9, +1, -0.118704}, {3.4, +1, -0.154315}, {3.9, +1, -0.200609},
    {4.4, +1, -0.260792}, {1.8, -1, -0.09567},  {2.3, -1, -0.114805}, {2.8, -1, -0.137765}, {3.3, -1, -0.165319},
    {3.8, -1, -0.198382}, {4.3, -1, -0.238059},
};
constexpr int kKneesPerLayer = 3; // z rows 0..5: three pairs; rows 6 and 7 stay zero
constexpr int kFirstDcLayer = 7;  // layers 7..13: the DC blocker's box averages
constexpr int kOutputLayer = 14;

struct CaptureSpec
{
    const char* name;
    int integer_delay; // delay of the output layer's tap (the head adds 7)
    double rolloff;    // b of the head's [b, 1 - 2b, b] taps
    double gain;       // small-signal gain at 1 kHz
    double output_level_dbu;
    double loudness;
};

struct Layer
{
    int K, d;
    std::vector<double> conv; // [k][o][i]
    std::vector<double> bias, mixin;
    std::vector<double> l1x1; // [o][i]
    std::vector<double> l1x1_bias;
    double& w(int k, int o, int i) { return conv[(k * kChannels + o) * kChannels + i]; }
    double& l(int o, int i) { return l1x1[o * kChannels + i]; }
};

std::vector<float> build_weights(const CaptureSpec& spec)
{
    const double a = kSlope;
    std::vector<Layer> layers(kLayers);
    for (int n = 0; n < kLayers; ++n)
    {
        Layer& L = layers[n];
        L.K = kKernelSizes[n];
        L.d = kDilations[n];
        L.conv.assign(L.K * kChannels * kChannels, 0.0);
        L.bias.assign(kChannels, 0.0);
        L.mixin.assign(kChannels, 0.0);
        L.l1x1.assign(kChannels * kChannels, 0.0);
        L.l1x1_bias.assign(kChannels, 0.0);
    }

    // Saturation: each knee is a z pair (s x - t, t - s x) from the input mixin.
    for (size_t j = 0; j < kKnees.size(); ++j)
    {
        const Knee& knee = kKnees[j];
        Layer& L = layers[j / kKneesPerLayer];
        const int p = 2 * static_cast<int>(j % kKneesPerLayer);
        L.mixin[p] = knee.side;
        L.bias[p] = -knee.threshold;
        L.mixin[p + 1] = -knee.side;
        L.bias[p + 1] = knee.threshold;
        const double c = knee.side * knee.amount / (1.0 - a * a);
        L.l(kRowNonlinear, p) = c;
        L.l(kRowNonlinear, p + 1) = a * c;
    }

    // DC blocker: r2 = box(r1), then r2 = box(r2) for each larger dilation, i.e.
    // r2 += box(r2) - r2; all linear through one z pair.
    for (int n = kFirstDcLayer; n < kOutputLayer; ++n)
    {
        Layer& L = layers[n];
        const int source = n == kFirstDcLayer ? kRowNonlinear : kRowLowpass;
        for (int k = 0; k < L.K; ++k)
            L.w(k, 0, source) = 1.0 / L.K;
        if (n != kFirstDcLayer)
            L.w(L.K - 1, 0, kRowLowpass) -= 1.0;
        for (int k = 0; k < L.K; ++k)
            L.w(k, 1, source) = -L.w(k, 0, source);
        L.l(kRowLowpass, 0) = 1.0 / (1.0 + a);
        L.l(kRowLowpass, 1) = -1.0 / (1.0 + a);
    }

    // Output: x + n - lowpass(n), taken integer_delay samples back.
    {
        Layer& L = layers[kOutputLayer];
        const int k = L.K - 1 - spec.integer_delay;
        L.w(k, kOutputPair, kRowInput) = 1.0;
        L.w(k, kOutputPair, kRowNonlinear) = 1.0;
        L.w(k, kOutputPair, kRowLowpass) = -1.0;
        for (int i = 0; i < kChannels; ++i)
            L.w(k, kOutputPair + 1, i) = -L.w(k, kOutputPair, i);
    }

    // Head: [b, 1 - 2b, b] centred 7 samples back on the output pair, scaled so
    // that the 1 kHz gain is exactly the capture's gain.
    const double b = spec.rolloff;
    const double response_1k = 1.0 - 2.0 * b * (1.0 - std::cos(2.0 * kPi * 1000.0 / 48000.0));
    const double g = spec.gain / response_1k / (kHeadScale * (1.0 + a));
    std::vector<double> head(kHeadTaps * kChannels, 0.0); // [i][k]
    const double taps[3] = {b, 1.0 - 2.0 * b, b};
    for (int j = 0; j < 3; ++j)
    {
        const int k = 7 + j; // delays 8, 7, 6
        head[kOutputPair * kHeadTaps + k] = g * taps[j];
        head[(kOutputPair + 1) * kHeadTaps + k] = -g * taps[j];
    }

    // Flatten in the fast model's weight order.
    std::vector<float> w;
    auto put = [&w](double v) { w.push_back(static_cast<float>(v)); };
    put(1.0); // rechannel: r0 = x
    for (int c = 1; c < kChannels; ++c)
        put(0.0);
    for (Layer& L : layers)
    {
        for (int o = 0; o < kChannels; ++o)
            for (int i = 0; i < kChannels; ++i)
                for (int k = 0; k < L.K; ++k)
                    put(L.w(k, o, i));
        for (double v : L.bias)
            put(v);
        for (double v : L.mixin)
            put(v);
        for (int o = 0; o < kChannels; ++o)
            for (int i = 0; i < kChannels; ++i)
                put(L.l(o, i));
        for (double v : L.l1x1_bias)
            put(v);
    }
    for (double v : head)
        put(v);
    put(0.0);        // head bias
    put(kHeadScale); // head scale
    return w;
}

nlohmann::ordered_json model_file_text(const CaptureSpec& spec)
{
    using nlohmann::ordered_json;
    ordered_json layer;
    layer["input_size"] = 1;
    layer["condition_size"] = 1;
    layer["channels"] = kChannels;
    layer["kernel_sizes"] = std::vector<int>(std::begin(kKernelSizes), std::end(kKernelSizes));
    layer["dilations"] = std::vector<int>(std::begin(kDilations), std::end(kDilations));
    layer["activation"] = "LeakyReLU";
    layer["gated"] = false;
    layer["head"] = {{"out_channels", 1}, {"kernel_size", kHeadTaps}, {"bias", true}};

    ordered_json file;
    file["version"] = "0.5.4";
    file["architecture"] = "WaveNet";
    file["config"] = {{"layers", ordered_json::array({layer})}, {"head", nullptr}, {"head_scale", kHeadScale}};
    file["metadata"] = {{"loudness", spec.loudness},
                        {"input_level_dbu", 5.0},
                        {"output_level_dbu", spec.output_level_dbu},
                        {"sample_rate", 48000},
                        {"notes", "Stand-in weights from tools/captures/generate_captures.cpp, not a trained "
                                  "capture: a clean buffer with soft saturation."}};
    return file;
}

std::string weights_text(const std::vector<float>& w)
{
    std::string out = "// Generated by tools/captures/generate_captures.cpp; do not edit.\n";
    char buf[64];
    for (size_t i = 0; i < w.size(); ++i)
    {
        std::snprintf(buf, sizeof buf, "%.9g,", static_cast<double>(w[i]));
        out += buf;
        out += (i % 8 == 7 || i + 1 == w.size()) ? "\n" : " ";
    }
    return out;
}

bool write_file(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    return static_cast<bool>(f);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: generate_captures <output folder>\n";
        return 2;
    }
    const std::string folder = argv[1];
    const CaptureSpec captures[] = {
        {"BufferedBypass", 14, 0.05, std::pow(10.0, -6.15 / 20.0), 4.4, -30.016315460205078},
        {"DryOut", 10, 0.06, std::pow(10.0, -6.05 / 20.0), 4.3, -29.175949096679688},
    };
    for (const CaptureSpec& spec : captures)
    {
        const std::vector<float> w = build_weights(spec);
        if (w.size() != 12146)
        {
            std::cerr << spec.name << ": " << w.size() << " weights instead of 12146\n";
            return 1;
        }
        const std::string json_text = "R\"capture(" + model_file_text(spec).dump(2) + ")capture\"\n";
        if (!write_file(folder + "/" + spec.name + ".json.inc", json_text) ||
            !write_file(folder + "/" + spec.name + ".weights.inc", weights_text(w)))
        {
            std::cerr << "cannot write into " << folder << "\n";
            return 1;
        }
    }
    return 0;
}
