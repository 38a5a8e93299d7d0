// The memory a model keeps, measured from the heap: what the model counts
// for the loader's limit, in every architecture, and within that limit for
// the shapes that once kept gigabytes (or are refused at once, naming it).
#include "neural/container.h"
#include "neural/dsp.h"
#include "neural/model.h"
#include "neural/model_limits.h"

#include "support/alloc_counter.h"
#include "support/sanitized_build.h"
#include "wavenet_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

json modelFile(const char* architecture, json config, std::size_t weights, double sampleRate = -1.0)
{
    json file{{"version", "0.7.0"},
              {"architecture", architecture},
              {"config", std::move(config)},
              {"weights", std::vector<float>(weights, 0.01f)}};
    if (sampleRate > 0.0)
        file["sample_rate"] = sampleRate;
    return file;
}

json sequentialFile(std::vector<json> children)
{
    return modelFile("Sequential", json{{"models", std::move(children)}}, 0);
}

json containerFile(const std::vector<json>& models)
{
    json submodels = json::array();
    for (std::size_t i = 0; i < models.size(); ++i)
        submodels.push_back(
            {{"max_value", static_cast<double>(i + 1) / static_cast<double>(models.size())}, {"model", models[i]}});
    return modelFile("SlimmableContainer", json{{"submodels", std::move(submodels)}}, 0);
}

// One layer array of `channels` channels, from `inputs` inputs to `outputs`
// head outputs, kernel 2, one layer per dilation; with its weights, or none.
json wavenetFile(int inputs, int channels, int outputs, std::vector<int> dilations, bool weighted = true)
{
    const std::size_t layers = dilations.size();
    const json array{{"input_size", inputs},
                     {"condition_size", inputs},
                     {"channels", channels},
                     {"kernel_size", 2},
                     {"dilations", std::move(dilations)},
                     {"activation", "Tanh"},
                     {"gated", false},
                     {"head", {{"out_channels", outputs}, {"kernel_size", 1}, {"bias", true}}}};
    const auto c = static_cast<std::size_t>(channels);
    const auto in = static_cast<std::size_t>(inputs);
    const std::size_t perLayer = 2 * c * c + c + c * in + c * c + c;
    const std::size_t weights = c * in + perLayer * layers + static_cast<std::size_t>(outputs) * (c + 1) + 1;
    json config{{"layers", {array}}, {"head_scale", 1.0}, {"in_channels", inputs}};
    return modelFile("WaveNet", std::move(config), weighted ? weights : 0);
}

// Gated layers with FiLM on the convolution and the activation, driven by an
// LSTM condition model.
json conditionedWavenetFile()
{
    json file = wavenetFile(1, 4, 1, {1, 2, 4});
    json& array = file["config"]["layers"][0];
    array["gated"] = true;
    array["conv_post_film"] = {{"active", true}, {"shift", true}};
    array["activation_pre_film"] = {{"active", true}, {"shift", false}};
    array["condition_size"] = 2;
    file["config"]["condition_dsp"] =
        modelFile("LSTM", json{{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 3}, {"out_channels", 2}},
                  4 * 3 * 4 + 6 * 3 + 2 * 4);
    // Per layer: the gated convolution and mixin (twice the rows), the FiLMs'
    // pointwise convolutions of the 2-wide condition.
    const std::size_t perLayer = (2 * 8 * 4 + 8 + 8 * 2 + 16 + 4) + (16 * 2 + 16) + (8 * 2 + 8);
    file["weights"] = std::vector<float>(4 + 3 * perLayer + 5 + 1, 0.01f);
    return file;
}

json fastWavenetFile()
{
    return wavenet_test::model_file(wavenet_test::capture_config(8, true), wavenet_test::random_capture_weights(8, 3));
}

json convnetFile(int inputs, int channels, std::vector<int> dilations)
{
    const auto c = static_cast<std::size_t>(channels);
    std::size_t weights = 0;
    for (std::size_t b = 0; b < dilations.size(); ++b)
        weights += 2 * c * (b == 0 ? static_cast<std::size_t>(inputs) : c) + c;
    const json config{{"channels", channels},  {"dilations", std::move(dilations)},
                      {"batchnorm", false},    {"activation", "Tanh"},
                      {"in_channels", inputs}, {"out_channels", 1}};
    return modelFile("ConvNet", config, weights + c + 1);
}

json linearFile(int taps, int outputs, const char* implementation, double sampleRate = 48000.0)
{
    const json config{
        {"receptive_field", taps}, {"bias", false}, {"out_channels", outputs}, {"implementation", implementation}};
    return modelFile("Linear", config, static_cast<std::size_t>(taps * outputs), sampleRate);
}

json lstmFile(int layers, int hidden)
{
    const json config{{"num_layers", layers}, {"input_size", 1}, {"hidden_size", hidden}};
    const std::size_t h = static_cast<std::size_t>(hidden);
    return modelFile("LSTM", config,
                     (4 * h * (1 + h) + 6 * h) + static_cast<std::size_t>(layers - 1) * (8 * h * h + 6 * h) + h + 1);
}

json slimmableFile()
{
    json file = wavenetFile(1, 8, 1, {1, 2, 4, 8});
    file["config"]["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"},
                                                {"kwargs", {{"allowed_channels", {2, 4, 8}}}}};
    return file;
}

// Signals of 0.1 for every channel of a model.
struct Blocks
{
    Blocks(const neural::DSP& model, int frames)
        : in(static_cast<std::size_t>(model.in_channels), std::vector<double>(static_cast<std::size_t>(frames), 0.1))
        , out(static_cast<std::size_t>(model.out_channels), std::vector<double>(static_cast<std::size_t>(frames)))
    {
        for (auto& channel : in)
            inPtrs.push_back(channel.data());
        for (auto& channel : out)
            outPtrs.push_back(channel.data());
    }
    std::vector<std::vector<double>> in, out;
    std::vector<double*> inPtrs, outPtrs;
};

std::int64_t heapNow()
{
    return static_cast<std::int64_t>(testsupport::heapBytesInUse());
}

std::int64_t counted(neural::DSP& model, int frames)
{
    return model.GetBlockMemoryBytes(frames, neural::DSP::kSameRate);
}

void selectEverySize(neural::DSP& model)
{
    if (auto* container = dynamic_cast<neural::container::ContainerModel*>(&model))
        for (std::size_t i = container->NumSubmodels(); i-- > 0;)
            container->SetSlimmableSize(static_cast<double>(i) / static_cast<double>(container->NumSubmodels()));
}

TEST(ModelMemory, WhatTheHeapKeepsForBlocksIsWhatTheModelCounts)
{
    struct Row
    {
        const char* what;
        json file;
    };
    const Row rows[] = {
        {"WaveNet, gated, with FiLM and a condition model", conditionedWavenetFile()},
        {"WaveNet, 2 inputs, 16 channels, 3 outputs", wavenetFile(2, 16, 3, {1, 3, 9, 27})},
        {"fixed-shape fast WaveNet", fastWavenetFile()},
        {"ConvNet, 3 inputs, 4 channels", convnetFile(3, 4, {1, 2, 4, 8})},
        {"Linear, direct", linearFile(300, 1, "direct")},
        {"Linear, partitioned FFT to 3 outputs", linearFile(5000, 3, "fft")},
        {"Linear trained at 16 kHz", linearFile(3000, 1, "auto", 16000.0)},
        {"LSTM", lstmFile(2, 8)},
        {"slimmable WaveNet", slimmableFile()},
        {"Sequential with 16 channels between its children",
         sequentialFile({wavenetFile(1, 4, 16, {1, 2}), wavenetFile(16, 4, 1, {1}), linearFile(100, 1, "direct")})},
        // The container counts the largest total a switch can give: the
        // submodel selected last grows the most.
        {"container, every size selected", containerFile({convnetFile(1, 32, {1, 2, 4, 8, 16, 32, 64, 128}),
                                                          wavenetFile(1, 8, 1, {1, 2, 4}), fastWavenetFile()})},
    };
    // From a small block to blocks beyond the slices of the WaveNets: the
    // heap grows by what the count grows by, whatever the model keeps.
    const int small = 64, large = 8192;
    for (const auto& row : rows)
    {
        auto model = neural::get_dsp(row.file);
        model->SetPrewarmOnReset(false);
        model->Reset(48000.0, small);
        selectEverySize(*model);
        const std::int64_t heapSmall = heapNow(), countSmall = counted(*model, small);
        model->Reset(48000.0, large);
        selectEverySize(*model);
        const std::int64_t heapLarge = heapNow(), countLarge = counted(*model, large);

        const std::int64_t measured = heapLarge - heapSmall, count = countLarge - countSmall;
        // A few allocations' headers either way.
        EXPECT_NEAR(static_cast<double>(measured), static_cast<double>(count), 0.02 * count + 4096.0) << row.what;
    }
}

// The shapes that kept gigabytes, or took minutes to load or refuse.

// `levels` Sequentials inside one another around `inner`.
json nestedInSequentials(json inner, int levels)
{
    for (int i = 0; i < levels; ++i)
    {
        json outer = sequentialFile({});
        outer["config"]["models"].push_back(std::move(inner));
        inner = std::move(outer);
    }
    return inner;
}

// Entries of a large key: a copy of a million (fewer in the sanitized build)
// is a block of megabytes, and takes seconds at every level of eight.
std::size_t largeKeyEntries()
{
    return testsupport::sanitizedBuild() ? 250000 : 1000000;
}

// A one-tap Linear with `entries` zeros under a config key nothing reads, or
// as its weights (which it then has too many of).
json oneTapLinear(std::size_t entries, bool asWeights)
{
    json file = linearFile(1, 1, "direct");
    json zeros = json::array();
    for (std::size_t i = 0; i < entries; ++i)
        zeros.push_back(0);
    if (asWeights)
        file["weights"] = std::move(zeros);
    else
        file["config"]["notes"] = std::move(zeros);
    return file;
}

TEST(ModelMemory, LoadingCopiesNothingOfWhatItDoesNotRead)
{
    // Many entries under a key nothing reads, eight models deep: the loader
    // walks them once to check them, and copies them at no level.
    const json file = nestedInSequentials(oneTapLinear(largeKeyEntries(), false), 8);
    testsupport::ScopedAllocCounter counter;
    auto model = neural::get_dsp(file);
    EXPECT_LT(counter.largestRequest(), 65536u);
}

struct Outcome
{
    std::string error; // "" when the file loaded, reset and ran
    double seconds = 0.0;
    std::int64_t keptBytes = 0; // measured from the heap, the model alive
};

// Load, Reset(48 kHz, largestBlock), every size selected, 4096 samples in
// blocks of up to 4096.
Outcome loadResetAndRun(const json& file, int largestBlock)
{
    Outcome outcome;
    const std::int64_t heapBefore = heapNow();
    const auto start = std::chrono::steady_clock::now();
    try
    {
        auto model = neural::get_dsp(file);
        model->Reset(48000.0, largestBlock);
        selectEverySize(*model);
        const int block = std::min(largestBlock, 4096);
        {
            Blocks blocks(*model, block);
            for (int done = 0; done < 4096; done += block)
                model->process(blocks.inPtrs.data(), blocks.outPtrs.data(), block);
            for (const auto& channel : blocks.out)
                EXPECT_TRUE(std::all_of(channel.begin(), channel.end(), [](double v) { return std::isfinite(v); }));
        }
        outcome.keptBytes = heapNow() - heapBefore;
    }
    catch (const std::exception& e)
    {
        outcome.error = e.what();
    }
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return outcome;
}

TEST(ModelMemory, HostileShapesAreRefusedAtOnceOrKeepLittleWhateverTheLargestBlock)
{
    const std::string builtMemory = "bytes a model may keep"; // while built, or for blocks: the same bound
    const auto blockMemory = [](int frames) {
        return "bytes of buffers for blocks of " + std::to_string(frames) + " frames, more than the " +
               std::to_string(neural::kMaxBlockMemoryBytes);
    };
    const std::string sampleWork =
        "multiply-adds per sample, more than the " + std::to_string(neural::kMaxWorkPerSample);

    // Each zero-fills a history of 32 receptive fields (33 MB) when built.
    const json longConvNet = convnetFile(1, 1, {262143});
    const int fastModels = testsupport::sanitizedBuild() ? 4 : 8;
    const json fastContainer =
        containerFile(std::vector<json>(static_cast<std::size_t>(fastModels), fastWavenetFile()));
    const json wideJunction = sequentialFile({wavenetFile(1, 1, 2048, {1}), wavenetFile(2048, 1, 1, {1})});
    const std::size_t unread = largeKeyEntries();

    struct Row
    {
        const char* what;
        const json& file;
        int largestBlock;
        std::string error; // "" when it runs
        double mostMiB;    // the memory it may keep when it runs
    };
    const json manyConvNets = containerFile(std::vector<json>(100, longConvNet));
    const json chainedConvNets = sequentialFile(std::vector<json>(100, longConvNet));
    const json wideInputs = convnetFile(2048, 1, {1});
    const json fast = fastWavenetFile();
    const json unreadKey = nestedInSequentials(oneTapLinear(unread, false), 8);
    const json surplusWeights = nestedInSequentials(oneTapLinear(unread, true), 8);
    const json deepConvNet = convnetFile(1, 1, std::vector<int>(4600, 1));
    const json manyLstmLayers =
        modelFile("LSTM", json{{"num_layers", 2147483647}, {"input_size", 1}, {"hidden_size", 1}}, 20);
    // And what the same rules find: a hundred layers of 3 MB each and every
    // width up to 2^31 asked for by a few bytes, and responses that a reset at
    // 48 kHz makes 480 times longer in every child of a chain.
    const json wideLayersWithoutWeights = wavenetFile(1, 512, 1, std::vector<int>(100, 1), false);
    json everyWidth = slimmableFile();
    everyWidth["config"]["layers"][0]["channels"] = 2147483647;
    everyWidth["config"]["layers"][0]["slimmable"].erase("kwargs");
    const json resampledChain = sequentialFile(std::vector<json>(100, linearFile(540, 1, "auto", 100.0)));
    const Row rows[] = {
        {"container of 100 ConvNets", manyConvNets, 512, builtMemory, 0},
        {"Sequential of 100 ConvNets", chainedConvNets, 512, builtMemory, 0},
        {"ConvNet of 2048 inputs at 8192", wideInputs, 8192, blockMemory(8192), 0},
        {"ConvNet of 2048 inputs at 65536", wideInputs, 65536, blockMemory(65536), 0},
        {"fast WaveNet at 65536", fast, 65536, "", 4},
        {"fast WaveNet at 524288", fast, 524288, "", 4},
        {"container of fast WaveNets at 65536", fastContainer, 65536, "", 4 + 1.0 * fastModels},
        {"container of fast WaveNets at 524288", fastContainer, 524288, "", 4 + 1.0 * fastModels},
        {"Sequential with 2048 channels between two WaveNets at 512", wideJunction, 512, "", 64},
        {"Sequential with 2048 channels between two WaveNets at 65536", wideJunction, 65536, blockMemory(65536), 0},
        {"eight Sequentials around a large unread key", unreadKey, 512, "", 1},
        {"eight Sequentials around a Linear with surplus weights", surplusWeights, 512,
         "Linear parameter count does not match", 0},
        {"ConvNet of 4600 one-channel blocks at block 1", deepConvNet, 1, sampleWork, 0},
        {"LSTM of 2147483647 layers", manyLstmLayers, 512, "LSTM needs", 0},
        {"WaveNet of 100 layers of 512 channels without weights", wideLayersWithoutWeights, 512,
         "Weight mismatch: provided 0 weights", 0},
        {"slimmable WaveNet of every width up to 2147483647", everyWidth, 512, "channel counts must be at most 2048",
         0},
        {"Sequential of 100 Linears trained at 100 Hz", resampledChain, 512, blockMemory(512), 0},
    };
    // A refusal takes time in proportion to the file, not to the numbers in it.
    const double refusalSeconds = testsupport::sanitizedBuild() ? 5.0 : 1.0;
    for (const auto& row : rows)
    {
        const Outcome outcome = loadResetAndRun(row.file, row.largestBlock);
        if (!row.error.empty())
        {
            EXPECT_THAT(outcome.error, testing::HasSubstr(row.error)) << row.what;
            EXPECT_LT(outcome.seconds, refusalSeconds) << row.what;
            continue;
        }
        EXPECT_EQ(outcome.error, "") << row.what;
        EXPECT_LE(outcome.keptBytes, static_cast<std::int64_t>(row.mostMiB * 1048576.0)) << row.what;
        EXPECT_LE(outcome.keptBytes, neural::kMaxBlockMemoryBytes) << row.what;
    }
}

} // namespace
