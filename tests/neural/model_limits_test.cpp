// Model files that would make the host work for minutes or allocate gigabytes
// are refused at load, with an error naming the limit, in every architecture
// and nesting; files just inside the limits still load.
#include "neural/model.h"
#include "neural/model_limits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

json modelFile(const char* architecture, json config, std::size_t weightCount, json sampleRate = nullptr)
{
    json file{{"version", "0.5.4"},
              {"architecture", architecture},
              {"config", std::move(config)},
              {"weights", std::vector<float>(weightCount, 0.01f)}};
    if (!sampleRate.is_null())
        file["sample_rate"] = std::move(sampleRate);
    return file;
}

// One layer array of one channel: rechannel 1, layer (conv k+1, mixin 1,
// 1x1 2), head rechannel (head_kernel + 1), head_scale 1.
json wavenetConfig(int kernelSize, int dilation, int headOut = 1, int headKernel = 1, int headDilation = 1)
{
    return json{{"layers",
                 {{{"input_size", 1},
                   {"condition_size", 1},
                   {"channels", 1},
                   {"kernel_size", kernelSize},
                   {"dilations", {dilation}},
                   {"activation", "Tanh"},
                   {"gated", false},
                   {"head",
                    {{"out_channels", headOut},
                     {"kernel_size", headKernel},
                     {"head_dilation", headDilation},
                     {"bias", true}}}}}},
                {"head", nullptr},
                {"head_scale", 1.0}};
}

json wavenetFile(int kernelSize, int dilation, json sampleRate = nullptr)
{
    return modelFile("WaveNet", wavenetConfig(kernelSize, dilation),
                     static_cast<std::size_t>(1 + kernelSize + 1 + 1 + 2 + 1 + 1 + 1), std::move(sampleRate));
}

json lstmFile(int hidden, json sampleRate)
{
    const json config{{"num_layers", 1}, {"input_size", 1}, {"hidden_size", hidden}};
    const auto weights = static_cast<std::size_t>(4 * hidden * (1 + hidden) + 6 * hidden + hidden + 1);
    return modelFile("LSTM", config, weights, std::move(sampleRate));
}

json convnetFile(const std::vector<int>& dilations)
{
    const json config{{"channels", 1}, {"dilations", dilations}, {"batchnorm", false}, {"activation", "Tanh"}};
    return modelFile("ConvNet", config, 3 * dilations.size() + 2);
}

json sequentialFile(std::vector<json> children)
{
    json file = modelFile("Sequential", json{{"models", std::move(children)}}, 0);
    file["version"] = "0.7.0";
    return file;
}

// The error a file is refused with, or "" when it loads. Loading alone (no
// Reset) must be quick whatever the file asks for.
std::string loadError(const json& file)
{
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    try
    {
        neural::get_dsp(file);
    }
    catch (const std::exception& e)
    {
        error = e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << file.dump().substr(0, 200);
    return error;
}

constexpr int kLimit = static_cast<int>(neural::kMaxPrewarmSamples);

TEST(ModelLimits, SampleRateMustBeARecordingRate)
{
    const std::string refused = "Model sample_rate must be from 100 to 384000 Hz";
    struct Row
    {
        json rate;
        bool loads;
    };
    const Row rows[] = {
        {nullptr, true}, {-1, true},    {100, true},    {44100, true},   {48000.5, true},
        {384000, true},  {99.9, false}, {0, false},     {-2, false},     {-48000, false},
        {384001, false}, {2e9, false},  {1e300, false}, {-1e300, false}, {4294967296.0, false},
    };
    for (const auto& row : rows)
    {
        const auto error = loadError(wavenetFile(2, 1, row.rate));
        if (row.loads)
            EXPECT_EQ(error, "") << row.rate;
        else
            EXPECT_THAT(error, testing::HasSubstr(refused)) << row.rate;
    }

    // A split record can carry what JSON cannot.
    for (const double rate : {std::nan(""), std::numeric_limits<double>::infinity()})
    {
        neural::dspData data{"0.5.4", "WaveNet", wavenetConfig(2, 1), json(), std::vector<float>(8, 0.01f), rate};
        EXPECT_THROW(neural::get_dsp(data), std::runtime_error) << rate;
    }
}

TEST(ModelLimits, PrewarmBeyondTheLimitIsRefusedInEveryArchitectureAndNesting)
{
    const std::string named = "more than the " + std::to_string(kLimit) + " a model may ask for";
    const int half = kLimit / 2 + 1;
    struct Row
    {
        const char* what;
        json file;
        std::string error; // "" when the file loads
    };
    const Row rows[] = {
        {"WaveNet at the limit", wavenetFile(2, kLimit - 2), ""},
        {"WaveNet one sample beyond", wavenetFile(2, kLimit + 1), named},
        {"WaveNet with one layer's dilation of 10^7", wavenetFile(2, 10000000), named},
        {"WaveNet with the largest dilation", wavenetFile(4, std::numeric_limits<int>::max()), named},
        {"WaveNet with many large layers",
         modelFile(
             "WaveNet",
             [] {
                 json config = wavenetConfig(3, 1);
                 config["layers"][0]["dilations"] = std::vector<int>(64, 1 << 30);
                 return config;
             }(),
             8),
         named},
        // A zero-width head once switched the size bounds off for its kernel.
        {"zero-width head with a huge kernel",
         modelFile("WaveNet", wavenetConfig(2, 1, 0, std::numeric_limits<int>::max()), 8), named},
        {"zero-width head with a huge dilation", modelFile("WaveNet", wavenetConfig(2, 1, 0, 4, 1 << 30), 8), named},
        {"ConvNet of sixteen dilated blocks", convnetFile(std::vector<int>(16, 1 << 19)), named},
        {"ConvNet just inside", convnetFile({kLimit / 2, kLimit / 2 - 2}), ""},
        {"LSTM at 2e9 Hz", lstmFile(2, 2e9), "sample_rate"},
        {"Sequential of two models inside the limit, together beyond it",
         sequentialFile({wavenetFile(2, half), wavenetFile(2, half)}),
         "Sequential model needs a prewarm of " + std::to_string(2 * half + 2) + " samples"},
        {"condition model at 2e9 Hz",
         [] {
             json file = wavenetFile(2, 1, 48000);
             file["config"]["condition_dsp"] = lstmFile(2, 2e9);
             return file;
         }(),
         "sample_rate"},
        {"condition model beyond the limit",
         [] {
             json file = wavenetFile(2, 1);
             file["config"]["condition_dsp"] = wavenetFile(2, kLimit + 1);
             return file;
         }(),
         named},
        {"container with one submodel beyond the limit",
         [] {
             json file = modelFile("SlimmableContainer",
                                   json{{"submodels",
                                         {{{"max_value", 0.5}, {"model", wavenetFile(2, 1)}},
                                          {{"max_value", 1.0}, {"model", wavenetFile(2, kLimit + 1)}}}}},
                                   0);
             file["version"] = "0.7.0";
             return file;
         }(),
         named},
    };
    for (const auto& row : rows)
    {
        const auto error = loadError(row.file);
        if (row.error.empty())
            EXPECT_EQ(error, "") << row.what;
        else
            EXPECT_THAT(error, testing::HasSubstr(row.error)) << row.what;
    }
}

TEST(ModelLimits, PrewarmWorkBeyondTheLimitIsRefused)
{
    // Half a second of prewarm through about 17000 weights: fine at 48 kHz,
    // eight times as much work at 384 kHz.
    EXPECT_EQ(loadError(lstmFile(64, 48000)), "");
    EXPECT_THAT(
        loadError(lstmFile(64, 384000)),
        testing::HasSubstr("LSTM model needs a prewarm of 192000 samples of 25601 multiply-adds each, more than the " +
                           std::to_string(neural::kMaxPrewarmWork)));

    // Nested weights count for the model that runs them.
    EXPECT_THAT(loadError(sequentialFile({lstmFile(64, 48000), lstmFile(64, 48000), lstmFile(64, 48000)})),
                testing::HasSubstr("more than the " + std::to_string(neural::kMaxPrewarmWork)));
}

} // namespace
