// Model files that would make the host work for minutes or allocate gigabytes
// are refused at load (or, for what depends on the processing rate, at Reset),
// with an error naming the limit, in every architecture and nesting; files
// just inside the limits still load and run.
#include "neural/dsp.h"
#include "neural/model.h"
#include "neural/model_limits.h"

#include "model_signal.h"
#include "support/alloc_counter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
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

// --- the work that actually runs ---------------------------------------------

// One WaveNet layer array of `channels` channels with its convolutions in
// `groups` groups and its 1x1 mixes in `groups1x1`.
json groupedWavenetFile(int channels, int groups, int groups1x1, int kernelSize, std::vector<int> dilations,
                        json sampleRate = nullptr)
{
    const std::size_t layers = dilations.size();
    json config{{"layers",
                 {{{"input_size", 1},
                   {"condition_size", 1},
                   {"channels", channels},
                   {"kernel_size", kernelSize},
                   {"dilations", std::move(dilations)},
                   {"activation", "Tanh"},
                   {"gated", false},
                   {"groups_input", groups},
                   {"layer1x1", {{"active", true}, {"groups", groups1x1}}},
                   {"head", {{"out_channels", 1}, {"kernel_size", 1}, {"bias", true}}}}}},
                {"head_scale", 1.0}};
    const std::size_t c = static_cast<std::size_t>(channels);
    const std::size_t perLayer = static_cast<std::size_t>(kernelSize) * c * (c / static_cast<std::size_t>(groups)) + c +
                                 c + c * (c / static_cast<std::size_t>(groups1x1)) + c;
    return modelFile("WaveNet", std::move(config), c + perLayer * layers + c + 1 + 1, std::move(sampleRate));
}

json linearFile(int taps, int inChannels, int outChannels, double sampleRate)
{
    const json config{
        {"receptive_field", taps}, {"bias", false}, {"in_channels", inChannels}, {"out_channels", outChannels}};
    const int responses = inChannels == outChannels ? 1 : std::max(inChannels, outChannels);
    return modelFile("Linear", config, static_cast<std::size_t>(taps) * static_cast<std::size_t>(responses),
                     sampleRate);
}

json lstmLayersFile(int layers, json sampleRate)
{
    const json config{{"num_layers", layers}, {"input_size", 1}, {"hidden_size", 1}};
    return modelFile("LSTM", config, static_cast<std::size_t>(14 * layers + 2), std::move(sampleRate));
}

// A WaveNet at 48 kHz driven by an LSTM condition model, slimmable or not.
json conditionedWavenetFile(int layers, bool slimmable)
{
    const int channels = 64;
    json file = groupedWavenetFile(channels, 1, 1, 3, std::vector<int>(static_cast<std::size_t>(layers), 1), 48000);
    json condition = modelFile("LSTM", json{{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 32}},
                               4 * 32 * 33 + 6 * 32 + 33, 48000);
    file["config"]["condition_dsp"] = std::move(condition);
    file["config"]["layers"][0]["condition_size"] = 1;
    if (slimmable)
        file["config"]["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"},
                                                    {"kwargs", {{"allowed_channels", {32, 64}}}}};
    return file;
}

// Load, Reset(48 kHz, largestBlock) and 4096 samples in blocks of up to 4096:
// the error it is refused with, or "" when it runs with finite output.
std::string runAt(const json& file, int largestBlock)
{
    try
    {
        auto model = neural::get_dsp(file);
        model->Reset(48000.0, largestBlock);
        const int block = std::min(largestBlock, 4096);
        std::vector<std::vector<double>> in(static_cast<std::size_t>(model->in_channels),
                                            std::vector<double>(static_cast<std::size_t>(block), 0.1));
        std::vector<std::vector<double>> out(static_cast<std::size_t>(model->out_channels),
                                             std::vector<double>(static_cast<std::size_t>(block)));
        std::vector<double*> inPtrs, outPtrs;
        for (auto& channel : in)
            inPtrs.push_back(channel.data());
        for (auto& channel : out)
            outPtrs.push_back(channel.data());
        for (int done = 0; done < 4096; done += block)
            model->process(inPtrs.data(), outPtrs.data(), block);
        for (const auto& channel : out)
            for (double v : channel)
                EXPECT_TRUE(std::isfinite(v));
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "";
}

// What a host pays for a file: the load, then, when it loads, a Reset at
// 48 kHz and 4096 samples in blocks of 512.
std::string runError(const json& file)
{
    return runAt(file, 512);
}

TEST(ModelLimits, FilesWhoseWorkIsHiddenLoadAndRunOrAreRefusedByName)
{
    const std::string prewarmWork = "multiply-adds each, more than the " + std::to_string(neural::kMaxPrewarmWork);
    const std::string sampleWork =
        "multiply-adds per sample, more than the " + std::to_string(neural::kMaxWorkPerSample);
    const std::string taps = "taps a model may have";
    struct Row
    {
        const char* what;
        json file;
        std::string error; // "" when the file loads and runs
    };
    const Row rows[] = {
        // Grouped convolutions cost their weights and their channels' work,
        // not the full matrices' (the file took 93 s).
        {"2048 channels in 1024 groups, dilation 2000", groupedWavenetFile(2048, 1024, 2048, 3, {2000}), ""},
        {"2048 channels in 1024 groups, dilation 4096", groupedWavenetFile(2048, 1024, 2048, 3, {4096}), prewarmWork},
        {"two layers of 2048 channels in 1024 groups", groupedWavenetFile(2048, 1024, 2048, 3, {1, 1}), sampleWork},
        {"64 channels in 32 groups, 32 layers", groupedWavenetFile(64, 32, 32, 2, std::vector<int>(32, 8)), ""},
        // Linear responses trained at 100 Hz grow 480 times at 48 kHz
        // (262 KB and 1 MB of taps took 14.5 s and 63 s).
        {"Linear of 500 taps at 100 Hz", linearFile(500, 1, 1, 100), ""},
        {"Linear of 32768 taps at 100 Hz", linearFile(32768, 1, 1, 100), taps},
        {"Linear of 131072 taps at 100 Hz", linearFile(131072, 1, 1, 100), taps},
        {"Linear of 273 taps at 100 Hz to four outputs", linearFile(273, 1, 4, 100), ""},
        {"Linear of 274 taps at 100 Hz to four outputs", linearFile(274, 1, 4, 100), "over all its channels"},
        {"Linear one tap beyond the limit", linearFile(262145, 1, 1, 48000), taps},
        {"stereo Linear at the tap limit", linearFile(262144, 2, 2, 48000), ""},
        {"four-channel Linear at the tap limit", linearFile(262144, 4, 4, 48000), "over all its channels"},
        {"Linear of 4096 channels", linearFile(1, 4096, 4096, 48000), "Linear channel counts must be at most 2048"},
        // The condition model's prewarm and weights run in a slimmable WaveNet
        // as in a plain one.
        {"WaveNet of 2 layers with a condition model", conditionedWavenetFile(2, false), ""},
        {"slimmable WaveNet of 2 layers with a condition model", conditionedWavenetFile(2, true), ""},
        {"WaveNet of 6 layers with a condition model", conditionedWavenetFile(6, false), prewarmWork},
        {"slimmable WaveNet of 6 layers with a condition model", conditionedWavenetFile(6, true),
         "SlimmableWavenet model needs a prewarm of 24012 samples"},
        // Layers and steps cost more than their weights.
        {"LSTM of 20 one-unit layers at 384 kHz", lstmLayersFile(20, 384000), ""},
        {"LSTM of 800 one-unit layers at 384 kHz", lstmLayersFile(800, 384000), prewarmWork},
        {"WaveNet of 3000 one-channel layers", groupedWavenetFile(1, 1, 1, 2, std::vector<int>(3000, 1)), sampleWork},
        {"Sequential of 3000 one-channel WaveNets",
         sequentialFile(std::vector<json>(3000, groupedWavenetFile(1, 1, 1, 2, {1}))), sampleWork},
    };
    for (const auto& row : rows)
    {
        const auto error = runError(row.file);
        if (row.error.empty())
            EXPECT_EQ(error, "") << row.what;
        else
            EXPECT_THAT(error, testing::HasSubstr(row.error)) << row.what;
    }
}

TEST(ModelLimits, LinearKeepsTheHistoryItReads)
{
    // A long response at the limit: the history holds the response and a
    // block with one response of slack, never 32 responses or 32 blocks.
    const int taps = static_cast<int>(neural::kMaxLinearTaps);
    auto model = neural::get_dsp(linearFile(taps, 2, 2, 48000));
    auto* linear = dynamic_cast<neural::Buffer*>(model.get());
    ASSERT_NE(linear, nullptr);
    for (const auto& history : linear->input_buffers)
        EXPECT_LE(history.size(), static_cast<std::size_t>(taps));
    model->Reset(48000.0, 4096);
    for (const auto& history : linear->input_buffers)
        EXPECT_LE(history.size(), static_cast<std::size_t>(2 * taps + 4096));

    // A short one with long blocks: the response and one block's slack.
    auto shortModel = neural::get_dsp(linearFile(64, 1, 1, 48000));
    auto* shortLinear = dynamic_cast<neural::Buffer*>(shortModel.get());
    ASSERT_NE(shortLinear, nullptr);
    shortModel->Reset(48000.0, 4096);
    EXPECT_LE(shortLinear->input_buffers[0].size(), static_cast<std::size_t>(64 + 4096));

    // A split record can carry a response of millions of taps (a 33 MB file
    // once held 1.5 GB): refused before any history is sized.
    neural::dspData data{"0.5.4",
                         "Linear",
                         json{{"receptive_field", 4000000}, {"bias", false}},
                         json(),
                         std::vector<float>(4000000, 0.01f),
                         48000.0};
    try
    {
        neural::get_dsp(data);
        ADD_FAILURE() << "accepted 4000000 taps";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_THAT(e.what(), testing::HasSubstr("longer than the 262144 taps a model may have"));
    }
}

// --- shapes at the bounds, at the largest blocks hosts promise ---------------

// A model file's text with `levels` nested arrays as the value of key (a
// placeholder 0 in the file): the JSON library copies and writes recursively,
// the parser does not.
std::shared_ptr<const json> withNestedArrays(const json& file, const char* key, int levels)
{
    std::string text = file.dump();
    const std::string marker = std::string("\"") + key + "\":0";
    text.replace(text.find(marker), marker.size(),
                 std::string("\"") + key + "\":" + std::string(static_cast<std::size_t>(levels), '[') +
                     std::string(static_cast<std::size_t>(levels), ']'));
    return std::make_shared<const json>(json::parse(text));
}

// `levels` Sequentials (or containers) inside one another around a small WaveNet.
json nestedModelsFile(int levels, bool containers)
{
    json file = wavenetFile(2, 1);
    for (int i = 0; i < levels; ++i)
    {
        json config = containers ? json{{"submodels", json::array({json{{"max_value", 1.0}, {"model", json()}}})}}
                                 : json{{"models", json::array({json()})}};
        (containers ? config["submodels"][0]["model"] : config["models"][0]) = std::move(file);
        file = json{{"version", "0.7.0"},
                    {"architecture", containers ? "SlimmableContainer" : "Sequential"},
                    {"config", std::move(config)},
                    {"weights", json::array()}};
    }
    return file;
}

// One-channel layers with all eight FiLM sites, shift on.
json filmWavenetFile(int layers, int dilation)
{
    json file = groupedWavenetFile(1, 1, 1, 2, std::vector<int>(static_cast<std::size_t>(layers), dilation));
    json& array = file["config"]["layers"][0];
    array["head1x1"] = {{"active", true}, {"out_channels", 1}, {"groups", 1}};
    for (const char* site : {"conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                             "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"})
        array[site] = {{"active", true}, {"shift", true}};
    // Per layer: the head 1x1 (2) and eight FiLM convolutions of two rows (4 each).
    file["weights"] = std::vector<float>(file["weights"].size() + 34 * static_cast<std::size_t>(layers), 0.01f);
    return file;
}

TEST(ModelLimits, ShapesAtTheBoundsRunOrAreRefusedByNameAtEveryLargestBlock)
{
    const std::string depth = "levels deep a model file may be";
    const std::string nesting =
        "nests models inside one another more than the " + std::to_string(neural::kMaxModelNesting);
    const std::string sampleWork =
        "multiply-adds per sample, more than the " + std::to_string(neural::kMaxWorkPerSample);
    const std::string prewarmWork = "multiply-adds each, more than the " + std::to_string(neural::kMaxPrewarmWork);
    const std::string blockMemory = "bytes of buffers for blocks of 65536 frames, more than the " +
                                    std::to_string(neural::kMaxBlockMemoryBytes) + " bytes a model may keep";
    const int nested = neural::kMaxModelNesting;

    const auto share = [](json file) { return std::make_shared<const json>(std::move(file)); };
    const auto inactiveWideHead = [] {
        json file = groupedWavenetFile(8, 1, 1, 3, {1, 2, 4});
        file["config"]["layers"][0]["head1x1"] = {{"active", false}, {"out_channels", 20000}, {"groups", 1}};
        return file;
    };
    json metadataFile = linearFile(1, 1, 1, 48000);
    metadataFile["metadata"] = 0;
    json unreadKeyFile = wavenetFile(2, 1);
    unreadKeyFile["config"]["notes"] = 0;

    struct Row
    {
        const char* what;
        std::shared_ptr<const json> file;
        // The error at each largest block (512, 8192, 65536); "" where it runs.
        std::string error[3];
    };
    const Row rows[] = {
        // 10000 levels crashed a loader on a 512 KB stack.
        {"metadata 10000 arrays deep", withNestedArrays(metadataFile, "metadata", 10000), {depth, depth, depth}},
        {"an unread config key 10000 arrays deep",
         withNestedArrays(unreadKeyFile, "notes", 10000),
         {depth, depth, depth}},
        {"metadata at the depth limit",
         withNestedArrays(metadataFile, "metadata", neural::kMaxModelFileDepth - 1),
         {"", "", ""}},
        {"metadata one level beyond",
         withNestedArrays(metadataFile, "metadata", neural::kMaxModelFileDepth),
         {depth, depth, depth}},
        {"Sequentials nested to the limit", share(nestedModelsFile(nested, false)), {"", "", ""}},
        {"Sequentials nested one beyond", share(nestedModelsFile(nested + 1, false)), {nesting, nesting, nesting}},
        {"containers nested to the limit", share(nestedModelsFile(nested, true)), {"", "", ""}},
        {"containers nested one beyond", share(nestedModelsFile(nested + 1, true)), {nesting, nesting, nesting}},
        // FiLM sites cost their convolutions and passes, not only their
        // weights: these were counted at 487205 and about 10^4.
        {"1851 all-FiLM one-channel layers", share(filmWavenetFile(1851, 1)), {sampleWork, sampleWork, sampleWork}},
        {"40 all-FiLM one-channel layers of dilation 1500",
         share(filmWavenetFile(40, 1500)),
         {prewarmWork, prewarmWork, prewarmWork}},
        {"40 all-FiLM one-channel layers", share(filmWavenetFile(40, 1)), {"", "", ""}},
        // Thousands of layers run in slices at large blocks.
        {"1000 one-channel layers", share(groupedWavenetFile(1, 1, 1, 2, std::vector<int>(1000, 1))), {"", "", ""}},
        // Buffers that grow with the largest block are counted at Reset.
        {"ConvNet of 1000 one-channel blocks", share(convnetFile(std::vector<int>(1000, 1))), {"", "", blockMemory}},
        // An inactive head 1x1 runs nothing, whatever width it declares.
        {"inactive head 1x1 of 20000 channels", share(inactiveWideHead()), {"", "", ""}},
    };
    const int largestBlocks[] = {512, 8192, 65536};
    for (const auto& row : rows)
    {
        for (int b = 0; b < 3; ++b)
        {
            const auto error = runAt(*row.file, largestBlocks[b]);
            if (row.error[b].empty())
                EXPECT_EQ(error, "") << row.what << " at " << largestBlocks[b];
            else
                EXPECT_THAT(error, testing::HasSubstr(row.error[b])) << row.what << " at " << largestBlocks[b];
        }
    }
}

TEST(ModelLimits, LongBlocksRunInSlicesWithTheOutputOfShortOnes)
{
    // FiLM on every site and a condition model: every path a slice takes.
    json file = filmWavenetFile(6, 3);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> weight(-0.5f, 0.5f);
    for (auto& w : file["weights"])
        w = weight(rng);
    file["config"]["condition_dsp"] = lstmFile(2, nullptr);
    const auto input = modeltest::randomSignal(1, 5000, rng);

    const auto run = [&](int largestBlock, std::vector<int> blocks) {
        auto model = neural::get_dsp(file);
        model->SetPrewarmOnReset(false);
        model->Reset(48000.0, largestBlock);
        return modeltest::stream(*model, input, blocks);
    };
    const auto sliced = run(65536, {5000});
    modeltest::expectClose(sliced, run(512, {512, 100, 300}), 1e-5);

    // The slices run in the buffers Reset sized.
    auto model = neural::get_dsp(file);
    model->Reset(48000.0, 65536);
    std::vector<double> in(5000, 0.1), out(5000);
    double* inPtr = in.data();
    double* outPtr = out.data();
    testsupport::ScopedAllocCounter counter;
    model->process(&inPtr, &outPtr, 5000);
    EXPECT_EQ(counter.allocations(), 0u);
}

} // namespace
