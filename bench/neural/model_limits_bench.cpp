// The slowest model files that the loader's limits still accept. Each
// benchmark searches, outside the timing, for the largest file of its family
// that loads, then times what a host pays for it: load (parse included) +
// Reset + 4096 samples, in blocks of 512 (the plug-in's smallest chunk) unless
// the argument says otherwise. Run each case in its own process under
// /usr/bin/time -v (--benchmark_filter=<name>) for its peak memory; "file_MB"
// is the size of the file's JSON text. The goal for every case: under 2 s and
// 1 GB; for the shapes at the end, under 1.2 s and 400 MB at largest blocks of
// 512 and 8192, and refused at Reset or within the block memory bound at
// 65536. "ns_per_work" is the time per multiply-add the loader counted (the
// work per sample times the prewarm and the 4096 samples): a shape far slower
// per counted multiply-add than the dense one is under-counted.
#include "model_bench.h"

#include "neural/container.h"
#include "neural/model_limits.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

constexpr int kSamples = 4096;
constexpr int kBlock = 512;

json modelFile(const char* architecture, json config, std::size_t weightCount, double sampleRate = -1.0)
{
    json file{{"version", "0.7.0"},
              {"architecture", architecture},
              {"config", std::move(config)},
              {"weights", benchsupport::randomWeights(weightCount, -0.05f, 0.05f)}};
    if (sampleRate > 0.0)
        file["sample_rate"] = sampleRate;
    return file;
}

// One WaveNet layer array of `channels` channels, one input, one output, with
// its layer convolutions in `groups` groups and its 1x1 mixes in `groups1x1`.
struct WaveNetShape
{
    int channels = 1;
    int groups = 1;
    int groups1x1 = 1;
    int kernelSize = 2;
    std::vector<int> dilations;
};

json wavenetLayerArray(const WaveNetShape& s)
{
    return {{"input_size", 1},
            {"condition_size", 1},
            {"channels", s.channels},
            {"kernel_size", s.kernelSize},
            {"dilations", s.dilations},
            {"activation", "Tanh"},
            {"gated", false},
            {"groups_input", s.groups},
            {"layer1x1", {{"active", true}, {"groups", s.groups1x1}}},
            {"head", {{"out_channels", 1}, {"kernel_size", 1}, {"bias", true}}}};
}

std::size_t wavenetWeights(const WaveNetShape& s)
{
    const std::int64_t c = s.channels;
    const std::int64_t perLayer = s.kernelSize * c * (c / s.groups) + c // convolution and bias
                                  + c                                   // input mixin
                                  + c * (c / s.groups1x1) + c;          // layer 1x1 and bias
    return static_cast<std::size_t>(c + perLayer * static_cast<std::int64_t>(s.dilations.size()) + c + 1 + 1);
}

json wavenetFile(const WaveNetShape& s, double sampleRate = -1.0)
{
    return modelFile("WaveNet", json{{"layers", {wavenetLayerArray(s)}}, {"head_scale", 1.0}}, wavenetWeights(s),
                     sampleRate);
}

json lstmFile(int hidden, int layers, double sampleRate)
{
    const json config{{"num_layers", layers}, {"input_size", 1}, {"hidden_size", hidden}};
    const std::int64_t h = hidden;
    const std::int64_t count = (4 * h * (1 + h) + 6 * h) + (layers - 1) * (4 * h * (2 * h) + 6 * h) + h + 1;
    return modelFile("LSTM", config, static_cast<std::size_t>(count), sampleRate);
}

json linearFile(int taps, int inChannels, int outChannels, const char* implementation, double sampleRate)
{
    const json config{{"receptive_field", taps},
                      {"bias", true},
                      {"in_channels", inChannels},
                      {"out_channels", outChannels},
                      {"implementation", implementation}};
    const std::int64_t responses = inChannels == outChannels ? 1 : std::max(inChannels, outChannels);
    const std::int64_t biases = inChannels == outChannels ? 1 : outChannels;
    return modelFile("Linear", config, static_cast<std::size_t>(taps * responses + biases), sampleRate);
}

bool loads(const json& file)
{
    try
    {
        neural::get_dsp(file, neural::DspLoadOptions{});
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// The file of the largest n in [low, high] that the loader accepts, for a
// make whose files ask for more as n grows.
template <typename Make>
json largestAccepted(Make make, int low, int high)
{
    while (low < high)
    {
        const int middle = low + (high - low + 1) / 2;
        if (loads(make(middle)))
            low = middle;
        else
            high = middle - 1;
    }
    return make(low);
}

// `layers` layers of this shape, each with the longest dilation the limits allow.
json wavenetAtTheLimit(WaveNetShape s, int layers)
{
    return largestAccepted(
        [&](int dilation) {
            s.dilations.assign(static_cast<std::size_t>(layers), dilation);
            return wavenetFile(s);
        },
        1, 1 << 18);
}

// The work the loader counts for a file: its work per sample times the prewarm
// and the samples run.
double countedWork(neural::DSP& model)
{
    const std::int64_t perSample = std::max<std::int64_t>(model.GetWorkPerSample(), 1);
    return static_cast<double>(perSample) * static_cast<double>(model.GetPrewarmSamples() + kSamples);
}

// Every weight of a file, its nested models' included.
std::size_t weightCount(const json& file)
{
    std::size_t count = 0;
    std::vector<const json*> pending{&file};
    while (!pending.empty())
    {
        const json* node = pending.back();
        pending.pop_back();
        if (!node->is_object())
            continue;
        for (auto item = node->begin(); item != node->end(); ++item)
        {
            if (item.key() == "weights" && item->is_array())
                count += item->size();
            else if (item->is_object())
                pending.push_back(&*item);
            else if (item->is_array())
                for (const json& element : *item)
                    pending.push_back(&element);
        }
    }
    return count;
}

// Load + Reset(48 kHz, largestBlock) + kSamples samples in blocks of up to
// 4096. A file refused at load or at Reset is reported with its error.
void runShape(benchmark::State& state, const std::string& text, int largestBlock)
{
    const int block = std::min(largestBlock, kSamples);
    std::vector<double> input(static_cast<std::size_t>(block));
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = 0.5 * static_cast<double>((i * 7919) % 200) / 200.0 - 0.25;
    double work = 0.0;
    for (auto _ : state)
    {
        std::unique_ptr<neural::DSP> model;
        try
        {
            model = neural::get_dsp(json::parse(text), neural::DspLoadOptions{});
        }
        catch (const std::exception& e)
        {
            state.SkipWithError((std::string("refused at load: ") + e.what()).substr(0, 300).c_str());
            return;
        }
        try
        {
            model->Reset(48000.0, largestBlock);
            // Every submodel of a container once, the first last.
            if (auto* container = dynamic_cast<neural::container::ContainerModel*>(model.get()))
                for (std::size_t i = container->NumSubmodels(); i-- > 0;)
                    container->SetSlimmableSize(static_cast<double>(i) /
                                                static_cast<double>(container->NumSubmodels()));
        }
        catch (const std::exception& e)
        {
            state.SkipWithError((std::string("refused at Reset: ") + e.what()).substr(0, 300).c_str());
            return;
        }
        std::vector<double*> in(static_cast<std::size_t>(model->in_channels), input.data());
        std::vector<std::vector<double>> out(static_cast<std::size_t>(model->out_channels),
                                             std::vector<double>(static_cast<std::size_t>(block)));
        std::vector<double*> outPtrs;
        for (auto& channel : out)
            outPtrs.push_back(channel.data());
        for (int done = 0; done < kSamples; done += block)
            model->process(in.data(), outPtrs.data(), block);
        benchmark::DoNotOptimize(out.front().data());
        work = countedWork(*model);
    }
    state.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["work"] = work;
    state.counters["ns_per_work"] = benchmark::Counter(work * static_cast<double>(state.iterations()) / 1e9,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Load + Reset + kSamples samples in blocks of `block`.
void runFile(benchmark::State& state, const json& file, int block)
{
    runShape(state, file.dump(), block);
    state.counters["weights"] = static_cast<double>(weightCount(file));
}

// The shape: 2048 channels with convolutions in 1024 groups; arg: layers.
void BM_GroupedWaveNet2048(benchmark::State& state)
{
    runFile(state, wavenetAtTheLimit(WaveNetShape{2048, 1024, 2048, 3, {}}, static_cast<int>(state.range(0))), kBlock);
}
// Two such layers are refused: their work per sample is beyond the bound.
BENCHMARK(BM_GroupedWaveNet2048)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// The smallest groups that are not depthwise, 2 x 2; args: channels, layers.
void BM_GroupedWaveNetSmallGroups(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    runFile(
        state,
        wavenetAtTheLimit(WaveNetShape{channels, channels / 2, channels / 2, 2, {}}, static_cast<int>(state.range(1))),
        kBlock);
}
BENCHMARK(BM_GroupedWaveNetSmallGroups)
    ->Args({2048, 1})
    ->Args({256, 8})
    ->Args({16, 64})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Many one-channel layers: per-layer and per-channel costs, not weights;
// args: layers, block size.
void BM_ManyTinyWaveNetLayers(benchmark::State& state)
{
    runFile(state, wavenetAtTheLimit(WaveNetShape{1, 1, 1, 2, {}}, static_cast<int>(state.range(0))),
            static_cast<int>(state.range(1)));
}
BENCHMARK(BM_ManyTinyWaveNetLayers)
    ->Args({100, kBlock})
    ->Args({1000, kBlock})
    ->Args({1000, 16})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// As many wide depthwise layers without taps as load: few weights, wide
// blocks; arg: block size.
void BM_WideDepthwiseWaveNet(benchmark::State& state)
{
    const json file = largestAccepted(
        [](int layers) {
            return wavenetFile(
                WaveNetShape{2048, 2048, 2048, 1, std::vector<int>(static_cast<std::size_t>(layers), 1)});
        },
        1, 256);
    runFile(state, file, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_WideDepthwiseWaveNet)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(1);

// A ConvNet of as many one-channel blocks as load; arg: block size (hosts
// other than the plug-in may ask for small blocks, which multiply the
// per-block costs).
void BM_ManyTinyConvNetBlocks(benchmark::State& state)
{
    const json file = largestAccepted(
        [](int blocks) {
            const json config{{"channels", 1},
                              {"dilations", std::vector<int>(static_cast<std::size_t>(blocks), 1)},
                              {"batchnorm", false},
                              {"activation", "Tanh"}};
            return modelFile("ConvNet", config, static_cast<std::size_t>(3 * blocks + 2));
        },
        1, 1 << 16);
    runFile(state, file, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_ManyTinyConvNetBlocks)->Arg(512)->Arg(64)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// A chain of as many copies of a small model as load: one-layer,
// one-channel WaveNets, or one-tap Linears.
json largestTinySequential(bool linears = false)
{
    const json child = linears ? linearFile(1, 1, 1, "direct", 48000.0) : wavenetFile(WaveNetShape{1, 1, 1, 2, {1}});
    return largestAccepted(
        [&child](int count) {
            return json{{"version", "0.7.0"},
                        {"architecture", "Sequential"},
                        {"config", {{"models", std::vector<json>(static_cast<std::size_t>(count), child)}}},
                        {"weights", json::array()}};
        },
        1, 1 << 14);
}

// Per-model costs; args: Linears (1) or WaveNets (0), block size.
void BM_SequentialOfTinyModels(benchmark::State& state)
{
    runFile(state, largestTinySequential(state.range(0) != 0), static_cast<int>(state.range(1)));
}
BENCHMARK(BM_SequentialOfTinyModels)
    ->Args({0, kBlock})
    ->Args({0, 1})
    ->Args({1, kBlock})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A slimmable WaveNet whose condition model is an LSTM with the longest prewarm.
void BM_SlimmableWithConditionModel(benchmark::State& state)
{
    const json file = largestAccepted(
        [](int hidden) {
            WaveNetShape s{8, 1, 1, 3, {1, 2, 4, 8}};
            json array = wavenetLayerArray(s);
            array["slimmable"] = {{"method", "slice_channels_uniform"}, {"kwargs", {{"allowed_channels", {4, 8}}}}};
            json config{{"layers", {array}}, {"head_scale", 1.0}, {"condition_dsp", lstmFile(hidden, 1, 384000.0)}};
            return modelFile("WaveNet", config, wavenetWeights(s), 384000.0);
        },
        1, 256);
    runFile(state, file, kBlock);
}
BENCHMARK(BM_SlimmableWithConditionModel)->Unit(benchmark::kMillisecond)->Iterations(1);

// An LSTM of as many layers as load at 384 kHz (half a second of prewarm);
// arg: hidden units per layer.
void BM_LstmLayers(benchmark::State& state)
{
    const int hidden = static_cast<int>(state.range(0));
    // Searching no further than the work bound keeps the probes' files small.
    const int most = static_cast<int>(neural::kMaxWorkPerSample / (8 * hidden * hidden + 6 * hidden) + 1);
    runFile(state, largestAccepted([hidden](int layers) { return lstmFile(hidden, layers, 384000.0); }, 1, most),
            kBlock);
}
BENCHMARK(BM_LstmLayers)->Arg(1)->Arg(4)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(1);

// Linear at the tap limits: the direct path on every tap of every pair (arg:
// pairs), and responses trained at 100 Hz that Reset resamples 480 times
// longer (args: outputs, direct).
void BM_LinearDirectAtTheLimit(benchmark::State& state)
{
    const int pairs = static_cast<int>(state.range(0));
    const int taps = static_cast<int>(neural::kMaxLinearPairTaps / pairs);
    runFile(state, linearFile(taps, pairs, pairs, "direct", 48000.0), kBlock);
}
BENCHMARK(BM_LinearDirectAtTheLimit)->Arg(2)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LinearResampledToTheLimit(benchmark::State& state)
{
    const int outputs = static_cast<int>(state.range(0));
    const int taps = static_cast<int>(neural::kMaxLinearPairTaps / outputs / 480 - 1);
    runFile(state, linearFile(taps, 1, outputs, state.range(1) != 0 ? "direct" : "auto", 100.0), kBlock);
}
// The partitioned convolution on as many channel pairs as load.
void BM_LinearFftManyPairs(benchmark::State& state)
{
    const int taps = static_cast<int>(neural::kMaxLinearPairTaps / neural::kMaxLinearChannels) - 1; // and biases
    runFile(state, linearFile(taps, 1, neural::kMaxLinearChannels, "fft", 48000.0), kBlock);
}
BENCHMARK(BM_LinearFftManyPairs)->Unit(benchmark::kMillisecond)->Iterations(1);

// A WaveNet whose post-stack head is a long chain of one-channel
// convolutions; arg: block size.
void BM_LongPostStackHead(benchmark::State& state)
{
    const json file = largestAccepted(
        [](int convs) {
            WaveNetShape s{1, 1, 1, 2, {1}};
            json config{{"layers", {wavenetLayerArray(s)}},
                        {"head_scale", 1.0},
                        {"head",
                         {{"channels", 1},
                          {"out_channels", 1},
                          {"kernel_sizes", std::vector<int>(static_cast<std::size_t>(convs), 1)},
                          {"activation", "Tanh"}}}};
            return modelFile("WaveNet", config, wavenetWeights(s) + 2 * static_cast<std::size_t>(convs));
        },
        1, 1 << 16);
    runFile(state, file, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_LongPostStackHead)->Arg(kBlock)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// A WaveNet of many gated one-channel layers; arg: block size.
void BM_ManyGatedLayers(benchmark::State& state)
{
    const json file = largestAccepted(
        [](int layers) {
            WaveNetShape s{1, 1, 1, 2, std::vector<int>(static_cast<std::size_t>(layers), 1)};
            json array = wavenetLayerArray(s);
            array["gated"] = true;
            // The convolution, its bias and the mixin have twice the rows.
            const std::size_t weights = wavenetWeights(s) + 4 * static_cast<std::size_t>(layers);
            return modelFile("WaveNet", json{{"layers", {array}}, {"head_scale", 1.0}}, weights);
        },
        1, 1 << 14);
    runFile(state, file, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_ManyGatedLayers)->Arg(kBlock)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(BM_LinearResampledToTheLimit)
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({512, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// --- shapes next to the bounds, at several largest blocks ---------------------

void runShape(benchmark::State& state, const json& file, int largestBlock)
{
    runShape(state, file.dump(), largestBlock);
}

// The text of a file with `levels` nested arrays under key (written as text:
// the JSON library writes and copies recursively).
std::string withNestedArrays(json file, const char* key, int levels)
{
    std::string text = file.dump();
    const std::string marker = std::string("\"") + key + "\":0";
    text.replace(text.find(marker), marker.size(),
                 std::string("\"") + key + "\":" + std::string(static_cast<std::size_t>(levels), '[') +
                     std::string(static_cast<std::size_t>(levels), ']'));
    return text;
}

// A valid one-tap Linear whose metadata is `levels` nested arrays.
std::string nestedMetadataFile(int levels)
{
    json file = linearFile(1, 1, 1, "direct", 48000.0);
    file["metadata"] = 0;
    return withNestedArrays(std::move(file), "metadata", levels);
}

// A WaveNet with a config key nothing reads, `levels` arrays deep.
std::string nestedUnreadKeyFile(int levels)
{
    json file = wavenetFile(WaveNetShape{1, 1, 1, 2, {1}});
    file["config"]["notes"] = 0;
    return withNestedArrays(std::move(file), "notes", levels);
}

// `levels` Sequentials (or containers) inside one another around a one-layer WaveNet.
json nestedModelsFile(int levels, bool containers)
{
    json file = wavenetFile(WaveNetShape{1, 1, 1, 2, {1}});
    for (int i = 0; i < levels; ++i)
    {
        const json config = containers ? json{{"submodels", {{{"max_value", 1.0}, {"model", std::move(file)}}}}}
                                       : json{{"models", {std::move(file)}}};
        file = json{{"version", "0.7.0"},
                    {"architecture", containers ? "SlimmableContainer" : "Sequential"},
                    {"config", config},
                    {"weights", json::array()}};
    }
    return file;
}

void BM_NestedMetadata(benchmark::State& state)
{
    runShape(state, nestedMetadataFile(static_cast<int>(state.range(0))), kBlock);
}
BENCHMARK(BM_NestedMetadata)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_NestedUnreadKey(benchmark::State& state)
{
    runShape(state, nestedUnreadKeyFile(static_cast<int>(state.range(0))), kBlock);
}
BENCHMARK(BM_NestedUnreadKey)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

// args: levels, containers (1) or Sequentials (0)
void BM_NestedModels(benchmark::State& state)
{
    runShape(state, nestedModelsFile(static_cast<int>(state.range(0)), state.range(1) != 0), kBlock);
}
BENCHMARK(BM_NestedModels)
    ->Args({8, 0})
    ->Args({8, 1})
    ->Args({9, 0})
    ->Args({1200, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// One-channel layers with all eight FiLM sites (shift on) and a head 1x1.
json filmWavenetFile(int layers, int dilation)
{
    WaveNetShape s{1, 1, 1, 2, std::vector<int>(static_cast<std::size_t>(layers), dilation)};
    json array = wavenetLayerArray(s);
    array["head1x1"] = {{"active", true}, {"out_channels", 1}, {"groups", 1}};
    for (const char* site : {"conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                             "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"})
        array[site] = {{"active", true}, {"shift", true}};
    // Per layer: the head 1x1 (2) and eight FiLM convolutions of 2 rows (4 each).
    const std::size_t weights = wavenetWeights(s) + 34 * static_cast<std::size_t>(layers);
    return modelFile("WaveNet", json{{"layers", {array}}, {"head_scale", 1.0}}, weights);
}

// args: largest block, dilation (1: as many layers as the work bound allows;
// larger: a long prewarm, as many layers as the prewarm work bound allows)
void BM_FilmWaveNet(benchmark::State& state)
{
    const int dilation = static_cast<int>(state.range(1));
    runShape(state, largestAccepted([dilation](int layers) { return filmWavenetFile(layers, dilation); }, 1, 1 << 14),
             static_cast<int>(state.range(0)));
}
BENCHMARK(BM_FilmWaveNet)
    ->Args({1, 1})
    ->Args({512, 1})
    ->Args({8192, 1})
    ->Args({65536, 1})
    ->Args({512, 64})
    ->Args({8192, 64})
    ->Args({65536, 64})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// As many one-channel layers as load; arg: largest block.
void BM_TinyLayersAtLargeBlocks(benchmark::State& state)
{
    runShape(
        state,
        largestAccepted(
            [](int layers) {
                return wavenetFile(WaveNetShape{1, 1, 1, 2, std::vector<int>(static_cast<std::size_t>(layers), 1)});
            },
            1, 1 << 14),
        static_cast<int>(state.range(0)));
}
BENCHMARK(BM_TinyLayersAtLargeBlocks)->Arg(512)->Arg(8192)->Arg(65536)->Unit(benchmark::kMillisecond)->Iterations(1);

// A dense WaveNet of 32 channels with as many layers as load: the reference
// for the time per counted multiply-add; arg: largest block.
json denseWavenetFile()
{
    return largestAccepted(
        [](int layers) {
            return wavenetFile(WaveNetShape{32, 1, 1, 3, std::vector<int>(static_cast<std::size_t>(layers), 1)});
        },
        1, 1 << 10);
}
void BM_DenseWaveNet(benchmark::State& state)
{
    runShape(state, denseWavenetFile(), static_cast<int>(state.range(0)));
}
BENCHMARK(BM_DenseWaveNet)->Arg(512)->Arg(8192)->Arg(65536)->Unit(benchmark::kMillisecond)->Iterations(1);

// The dense WaveNet with an inactive head 1x1 that declares a large width.
void BM_InactiveWideHead1x1(benchmark::State& state)
{
    json file = denseWavenetFile();
    file["config"]["layers"][0]["head1x1"] = {{"active", false}, {"out_channels", 20000}, {"groups", 1}};
    runShape(state, file, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_InactiveWideHead1x1)->Arg(512)->Arg(8192)->Arg(65536)->Unit(benchmark::kMillisecond)->Iterations(1);

// A Sequential of as many one-layer WaveNets as load, at large blocks: one
// junction buffer per child.
void BM_SequentialAtLargeBlocks(benchmark::State& state)
{
    runShape(state, largestTinySequential(), static_cast<int>(state.range(0)));
}
BENCHMARK(BM_SequentialAtLargeBlocks)->Arg(8192)->Arg(65536)->Unit(benchmark::kMillisecond)->Iterations(1);

// --- the shapes that kept gigabytes or took minutes, one process each -------
// Run each under /usr/bin/time -v (--benchmark_filter=<name>) for its peak
// memory; "refused" is the outcome wanted where the limits are passed.

json convnetFile(int inputs, std::vector<int> dilations)
{
    const std::size_t blocks = dilations.size();
    const json config{{"channels", 1},
                      {"dilations", std::move(dilations)},
                      {"batchnorm", false},
                      {"activation", "Tanh"},
                      {"in_channels", inputs}};
    return modelFile("ConvNet", config, static_cast<std::size_t>(2 * inputs + 1) + 3 * (blocks - 1) + 2);
}

json chainOf(std::vector<json> models)
{
    return json{{"version", "0.7.0"},
                {"architecture", "Sequential"},
                {"config", {{"models", std::move(models)}}},
                {"weights", json::array()}};
}

json containerOf(const std::vector<json>& models)
{
    json submodels = json::array();
    for (std::size_t i = 0; i < models.size(); ++i)
        submodels.push_back(
            {{"max_value", static_cast<double>(i + 1) / static_cast<double>(models.size())}, {"model", models[i]}});
    return json{{"version", "0.7.0"},
                {"architecture", "SlimmableContainer"},
                {"config", {{"submodels", std::move(submodels)}}},
                {"weights", json::array()}};
}

// The plug-in's captures' shape: 8 channels, 23 layers.
json fastWavenetFile()
{
    const int kernels[] = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6};
    const int dilations[] = {1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239};
    json activations = json::array();
    std::size_t weights = 8 + 16 * 8 + 2;
    for (int k : kernels)
    {
        activations.push_back({{"type", "LeakyReLU"}, {"negative_slope", 0.01}});
        weights += static_cast<std::size_t>(k * 64 + 8 + 8 + 64 + 8);
    }
    const json array{{"input_size", 1},
                     {"condition_size", 1},
                     {"channels", 8},
                     {"bottleneck", 8},
                     {"kernel_sizes", kernels},
                     {"dilations", dilations},
                     {"activation", std::move(activations)},
                     {"gated", false},
                     {"layer1x1", {{"active", true}, {"groups", 1}}},
                     {"head", {{"out_channels", 1}, {"kernel_size", 16}, {"bias", true}}}};
    return modelFile("WaveNet", json{{"layers", {array}}, {"head", nullptr}, {"head_scale", 0.01}}, weights);
}

// args: ConvNets (each with a 33 MB input history), container (1) or
// Sequential (0).
void BM_ManyLongConvNets(benchmark::State& state)
{
    const std::vector<json> convnets(static_cast<std::size_t>(state.range(0)), convnetFile(1, {262143}));
    runShape(state, state.range(1) != 0 ? containerOf(convnets) : chainOf(convnets), kBlock);
}
BENCHMARK(BM_ManyLongConvNets)->Args({100, 1})->Args({100, 0})->Unit(benchmark::kMillisecond)->Iterations(1);

// A ConvNet of 2048 inputs; arg: largest block.
void BM_WideInputConvNet(benchmark::State& state)
{
    runShape(state, convnetFile(2048, {1}), static_cast<int>(state.range(0)));
}
BENCHMARK(BM_WideInputConvNet)->Arg(512)->Arg(8192)->Arg(65536)->Unit(benchmark::kMillisecond)->Iterations(1);

// arg: largest block.
void BM_FastWaveNet(benchmark::State& state)
{
    runShape(state, fastWavenetFile(), static_cast<int>(state.range(0)));
}
BENCHMARK(BM_FastWaveNet)
    ->Arg(512)
    ->Arg(65536)
    ->Arg(262144)
    ->Arg(524288)
    ->Arg(1048576)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Eight of them in a container, every one selected once; arg: largest block.
void BM_FastWaveNetContainer(benchmark::State& state)
{
    runShape(state, containerOf(std::vector<json>(8, fastWavenetFile())), static_cast<int>(state.range(0)));
}
BENCHMARK(BM_FastWaveNetContainer)->Arg(65536)->Arg(524288)->Unit(benchmark::kMillisecond)->Iterations(1);

// Two WaveNets with 2048 channels between them; arg: largest block.
void BM_WideJunction(benchmark::State& state)
{
    const auto wide = [](int inputs, int outputs) {
        json array = wavenetLayerArray(WaveNetShape{1, 1, 1, 2, {1}});
        array["input_size"] = inputs;
        array["condition_size"] = inputs;
        array["head"]["out_channels"] = outputs;
        const std::size_t weights = static_cast<std::size_t>(inputs + 2 + 1 + inputs + 1 + 1 + 2 * outputs + 1);
        return modelFile("WaveNet", json{{"layers", {array}}, {"head_scale", 1.0}, {"in_channels", inputs}}, weights);
    };
    runShape(state, chainOf({wide(1, 2048), wide(2048, 1)}), static_cast<int>(state.range(0)));
}
BENCHMARK(BM_WideJunction)->Arg(512)->Arg(65536)->Unit(benchmark::kMillisecond)->Iterations(1);

// Eight Sequentials around a one-tap Linear with 10^7 entries under a key
// nothing reads, or as its weights; arg: as weights.
void BM_NestedAroundLargeKey(benchmark::State& state)
{
    json linear = linearFile(1, 1, 1, "direct", 48000.0);
    if (state.range(0) != 0)
        linear["weights"] = 0;
    else
        linear["config"]["notes"] = 0;
    json file = std::move(linear);
    for (int i = 0; i < 8; ++i)
        file = chainOf({std::move(file)});
    // Written as text: ten million zeros.
    std::string text = file.dump();
    const std::string marker = state.range(0) != 0 ? "\"weights\":0" : "\"notes\":0";
    std::string entries = "[0";
    for (int i = 1; i < 10000000; ++i)
        entries += ",0";
    entries += "]";
    text.replace(text.find(marker), marker.size(), marker.substr(0, marker.size() - 1) + entries);
    runShape(state, text, kBlock);
}
BENCHMARK(BM_NestedAroundLargeKey)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// A ConvNet of 4600 one-channel blocks at block 1.
void BM_DeepConvNetAtBlock1(benchmark::State& state)
{
    runShape(state, convnetFile(1, std::vector<int>(4600, 1)), 1);
}
BENCHMARK(BM_DeepConvNetAtBlock1)->Unit(benchmark::kMillisecond)->Iterations(1);

// 8000 one-tap Linears in a Sequential at block 1.
void BM_EightThousandLinearsAtBlock1(benchmark::State& state)
{
    runShape(state, chainOf(std::vector<json>(8000, linearFile(1, 1, 1, "direct", 48000.0))), 1);
}
BENCHMARK(BM_EightThousandLinearsAtBlock1)->Unit(benchmark::kMillisecond)->Iterations(1);

// An LSTM of 2^31 - 1 layers in a file of a few hundred bytes.
void BM_LstmHugeLayerCount(benchmark::State& state)
{
    const json config{{"num_layers", 2147483647}, {"input_size", 1}, {"hidden_size", 1}};
    runShape(state, modelFile("LSTM", config, 20), kBlock);
}
BENCHMARK(BM_LstmHugeLayerCount)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
