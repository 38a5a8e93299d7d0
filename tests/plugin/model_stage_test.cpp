/*
 * Checks how a model stage loads captures into slots, runs audio through them in place and
 * converts to and from 48 kHz when the host rate differs. One group of tests uses the embedded
 * captures that prepare() loads, the other a probe architecture registered with the neural loader,
 * whose delay, channel counts and failures come from JSON. Audio mostly goes through runSlot,
 * which cuts a signal into blocks, and the output is compared with a reference run or a computed
 * signal. Loads follow prepare(), which settles rate, block size and channel count. The last
 * parsed configuration and the destroyed-model count outlive single tests, so tests clear the
 * former or compare differences.
 */
#include "dsp/EmbeddedCaptures.h"
#include "dsp/ModelStage.h"
#include "support/alloc_counter.h"
#include "signal_support.h"

#include "neural/dsp.h"
#include "neural/model.h"
#include "neural/wavenet/a2_fast_model.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using chorusplovan::EmbeddedCapture;
using chorusplovan::ModelStage;
using nlohmann::json;

namespace {

constexpr double pi = 3.14159265358979323846;

// A tiny architecture for driving the stage without the real captures: a pure
// delay of "delay" samples over the sum of its inputs, with the channel
// counts, reset behaviour and prewarm flag taken from its configuration.
struct ResetRecord
{
    // Rate, block and the flag describe the latest Reset that did not throw, while prewarms adds
    // up over the model's whole life.
    double rate = 0;
    int block = 0;
    // Sampled inside Reset, because the stage puts the model's own setting back afterwards and a
    // look from outside would miss the forced value.
    bool prewarmOnResetDuringReset = false;
    int prewarms = 0;
};

// State is public so that a test can cast the const pointer from getModel() to this type and read
// what the stage did to the model.
class ProbeModel : public neural::DSP
{
public:
    // The ring holds one sample more than the delay, so a delay of 0 still has a cell to write and
    // becomes an identity. "throwOnReset" wins over "resetsAllowed": it sets the budget to 0, so
    // even the reset done while loading throws.
    ProbeModel(const json& config, double rate)
        : DSP(config.value("inputs", 1), config.value("outputs", 1), rate)
        , history(static_cast<std::size_t>(config.value("delay", 0)) + 1, 0.0)
        , resetsAllowed(config.value("throwOnReset", false) ? 0 : config.value("resetsAllowed", -1))
    {
        // Assigned in the body because the flag is a member of the base class, which an
        // initializer list here cannot name.
        prewarm_on_reset = config.value("prewarmOnReset", true);
    }

    void process(double** input, double** output, int numFrames) override
    {
        // Remembers the longest call so a test can compare it with the block size promised in
        // Reset.
        largestCall = std::max(largestCall, numFrames);
        for (int i = 0; i < numFrames; ++i)
        {
            // All inputs are summed before the output is written, so the inputs may share one
            // buffer with each other and with the output.
            double x = 0;
            for (int c = 0; c < in_channels; ++c)
                x += input[c][i];
            history[position] = x;
            // After the write, the next cell holds the oldest sample. With a delay of 2 the ring
            // has 3 cells: sample 5 goes to cell 2, the position wraps to 0, and cell 0 still
            // holds sample 3. With a delay of 0 the position stays at 0 and the sample just
            // written is read back.
            position = (position + 1) % history.size();
            output[0][i] = history[position]; // read before it is overwritten: in place is safe
        }
    }

    // Only counts the call and runs no audio, so the ring stays cleared after a reset and expected
    // outputs can start from zeros.
    void prewarm() override { ++record.prewarms; }

    void Reset(double rate, int block) override
    {
        // Throws before anything is changed, so a failed reset leaves the record and the history
        // as they were. A budget of 1 lets the load succeed and makes the next reset throw; a
        // negative budget is never counted down.
        if (resetsAllowed == 0)
            throw std::runtime_error("This model cannot be reset.");
        if (resetsAllowed > 0)
            --resetsAllowed;
        record.rate = rate;
        record.block = block;
        record.prewarmOnResetDuringReset = prewarm_on_reset;
        std::fill(history.begin(), history.end(), 0.0);
        position = 0;
        // The base class comes last: a prewarm it triggers then meets a cleared history, and the
        // flag has already been recorded.
        DSP::Reset(rate, block);
    }

    std::vector<double> history;
    std::size_t position = 0;
    // The count is shared by all probes in the process and is not set back between tests, so only
    // differences between two readings mean something.
    ~ProbeModel() override { ++destroyed; }

    int resetsAllowed; // negative: no limit
    ResetRecord record;
    int largestCall = 0; // frames
    static inline int destroyed = 0;
};

// Overwritten on every parse, so it holds just the latest one. A test that reads it sets it to
// null first, so that an earlier result cannot pass for a new one.
json lastProbeConfig; // what the loader handed to the probe's parser

// The loader's middle step: the parser builds this object from the JSON, and create() then turns
// it into the model.
class ProbeConfig : public neural::ModelConfig
{
public:
    ProbeConfig(json c, double r)
        : config(std::move(c))
        , rate(r)
    {
    }
    // Ignores both the weights and the rate passed here; the model gets the rate that the parser
    // was given.
    std::unique_ptr<neural::DSP> create(std::vector<float>, double) override
    {
        return std::make_unique<ProbeModel>(config, rate);
    }
    json config;
    double rate;
};

// Constructed during static initialization, so the name "StageProbe" is known to the loader before
// a test runs. The parser also stores the configuration it receives, which shows what the stage
// changed on the way.
const neural::ConfigParserHelper registerProbe("StageProbe", [](const json& config, double rate) {
    lastProbeConfig = config;
    return std::make_unique<ProbeConfig>(config, rate);
});

// ProbeModel uses no weights; these only fill the capture record. The default count of 3 in
// TestCapture has to match the length of this array.
const float probeWeights[3] = {0.1f, 0.2f, 0.3f};

// Keeps a capture's text alive alongside the record that points at it.
struct TestCapture
{
    // The record points into this object's own string, so json must be declared before capture, as
    // members are initialized in declaration order. For the same reason the object should stay
    // where it was built: a copy's record would still point at the first object's text.
    explicit TestCapture(std::string text, const float* weights = probeWeights, int count = 3)
        : json(std::move(text))
        , capture{"Test", json.c_str(), weights, count}
    {
    }
    std::string json;
    EmbeddedCapture capture;
};

TestCapture probeCapture(const json& config)
{
    // The two levels sit in the metadata next to the configuration, so the configuration the
    // parser sees contains just the test's own keys plus whatever the stage adds.
    json document = {{"version", "0.5.4"},
                     {"architecture", "StageProbe"},
                     {"config", config},
                     {"metadata", {{"input_level_dbu", 5.0}, {"output_level_dbu", 4.4}}}};
    // Returned as a temporary, which C++17 constructs directly in the caller's variable, so the
    // pointer inside the record stays right.
    return TestCapture(document.dump());
}

// Loads probe models built from `config` into a slot of a prepared stage.
void loadProbe(ModelStage& stage, ModelStage::Slot slot, const json& config)
{
    // Named so that the text outlives the loadCapture call; it is gone once this function returns.
    const auto capture = probeCapture(config);
    stage.loadCapture(slot, capture.capture);
}

// Runs a two-channel signal through one slot in blocks of the given sizes.
void runSlot(ModelStage& stage, ModelStage::Slot slot, std::vector<float>& left, std::vector<float>& right,
             const std::vector<int>& blockSizes)
{
    std::size_t pos = 0;
    // The sizes repeat until the signal is used up and the last block is cut to what remains: {5,
    // 64, 1} over 300 samples makes four rounds of 70, then 5, then 15. The list must not be empty
    // and its sizes must be at least 1, or the loop would divide by zero or stand still. The right
    // channel must be as long as the left.
    for (std::size_t b = 0; pos < left.size(); ++b)
    {
        const auto n = std::min(left.size() - pos, static_cast<std::size_t>(blockSizes[b % blockSizes.size()]));
        float* channels[] = {left.data() + pos, right.data() + pos};
        // The block refers to the vectors' own memory, so the output replaces the input; callers
        // keep a copy when they need both.
        juce::dsp::AudioBlock<float> block(channels, 2, n);
        stage.process(slot, block);
        pos += n;
    }
}

// The phase is zero at sample 0, so a delayed tone can be predicted exactly by evaluating the same
// sine at an earlier time.
std::vector<float> tone(double frequency, double rate, int length, double amplitude)
{
    std::vector<float> v(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
        v[static_cast<std::size_t>(i)] = static_cast<float>(amplitude * std::sin(2.0 * pi * frequency * i / rate));
    return v;
}

std::vector<int> randomBlockSizes(int count, int maxSize, unsigned seed)
{
    // The fixed seed makes a failure repeatable. Both ends of the range are included: full-size
    // blocks can occur and empty ones cannot.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> size(1, maxSize);
    std::vector<int> sizes(static_cast<std::size_t>(count));
    for (auto& s : sizes)
        s = size(rng);
    return sizes;
}

} // namespace

// ---------------------------------------------------------------------------
// The embedded captures through the real loader.

TEST(ModelStageCaptures, At48kHzTheCapturesRunDirectlyWithTheirLevels)
{
    ModelStage stage;
    // 0.2 Hz away from 48 kHz lies within the half hertz that still counts as 48 kHz, so no
    // converters are built and the block size stays 512.
    stage.prepare(48000.2, 512, 2);
    EXPECT_FALSE(stage.isResampling());
    EXPECT_EQ(stage.getMaxBlock48k(), 512);
    // No load was requested, so the models found in the other two slots come from prepare(), and
    // this slot has no embedded capture.
    EXPECT_EQ(stage.getNumModels(ModelStage::Primary), 0);

    struct Expected
    {
        ModelStage::Slot slot;
        float outputLevel;
    };
    for (const auto& e : {Expected{ModelStage::BufferedBypass, 4.4f}, Expected{ModelStage::DryOut, 4.3f}})
    {
        ASSERT_EQ(stage.getNumModels(e.slot), 2);
        EXPECT_EQ(stage.getNumChains(e.slot), 0);
        EXPECT_EQ(stage.getChainLatency(e.slot), 0.0);
        const auto* model = stage.getModel(e.slot, 0);
        ASSERT_NE(model, nullptr);
        EXPECT_NE(model, stage.getModel(e.slot, 1)) << "each channel has a model of its own";
        // The cast succeeds only for the eight-channel fast model, so it fails if the loader falls
        // back to another implementation of the same architecture.
        EXPECT_NE(dynamic_cast<const neural::wavenet::a2_fast::A2FastModel<8>*>(model), nullptr) << "fast path";
        EXPECT_EQ(model->in_channels, 1);
        EXPECT_EQ(model->out_channels, 1);
        EXPECT_EQ(model->expected_sample_rate, -1.0);
        EXPECT_TRUE(model->prewarm_on_reset);
        ASSERT_TRUE(model->input_level_dbu.has_value());
        EXPECT_FLOAT_EQ(*model->input_level_dbu, 5.0f);
        ASSERT_TRUE(model->output_level_dbu.has_value());
        EXPECT_FLOAT_EQ(*model->output_level_dbu, e.outputLevel);
        EXPECT_EQ(model->max_buffer_size, 512);
    }
}

// A small impulse stays in the captures' linear range; their responses are
// symmetric about the capture delay.
TEST(ModelStageCaptures, CaptureDelaysAre21And17Samples)
{
    ModelStage stage;
    stage.prepare(48000, 512, 2);
    struct Expected
    {
        ModelStage::Slot slot;
        double delay;
    };
    for (const auto& e : {Expected{ModelStage::BufferedBypass, 21.0}, Expected{ModelStage::DryOut, 17.0}})
    {
        SCOPED_TRACE(e.slot);
        // 256 samples leave room for the whole response around delays of 21 and 17, so the
        // centroid below is not cut short.
        std::vector<float> left(256, 0.0f), right(256, 0.0f);
        left[0] = 0.1f;
        runSlot(stage, e.slot, left, right, {256});
        double sum = 0, moment = 0;
        // The centroid of a symmetric response is its centre: values 1, 2, 1 at samples 20, 21, 22
        // give 84 / 4 = 21. It also reveals a shift by a fraction of a sample, which the position
        // of the peak alone would hide.
        for (std::size_t i = 0; i < left.size(); ++i)
        {
            sum += left[i];
            moment += left[i] * static_cast<double>(i);
        }
        const auto peak = std::max_element(left.begin(), left.end()) - left.begin();
        EXPECT_EQ(peak, static_cast<long>(e.delay));
        EXPECT_NEAR(moment / sum, e.delay, 0.05);
        for (float x : right)
            ASSERT_NEAR(x, 0.0f, 1e-6f) << "silence stays silent";
    }
}

// The stage runs each model in place on its scratch block; that must equal
// running a freshly loaded model with separate buffers.
TEST(ModelStageCaptures, InPlaceRunMatchesTheModelRunOnItsOwn)
{
    ModelStage stage;
    stage.prepare(48000, 512, 2);
    const auto input = signaltest::noise(3000, 17, 0.8f);
    auto left = input, right = input;
    // Random block sizes here against fixed blocks of 512 below: equality also shows that the way
    // the signal is cut does not alter the result.
    runSlot(stage, ModelStage::DryOut, left, right, randomBlockSizes(200, 512, 4));

    const auto* dryOut = chorusplovan::findEmbeddedCapture("DryOut");
    ASSERT_NE(dryOut, nullptr);
    auto data = chorusplovan::makeCaptureData(*dryOut);
    auto model = neural::get_dsp(data);
    // The same rate and block size the stage uses, so both models start from the same prewarmed
    // state.
    model->Reset(48000, 512);
    std::vector<double> in(input.begin(), input.end()), out(input.size());
    for (std::size_t pos = 0; pos < in.size(); pos += 512)
    {
        const int n = static_cast<int>(std::min<std::size_t>(512, in.size() - pos));
        double* inputs[] = {in.data() + pos};
        double* outputs[] = {out.data() + pos};
        model->process(inputs, outputs, n);
    }
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        // Exact equality is possible because both runs compute in double and are rounded to float
        // once, at the output. Both channels got the same input, so their separate models must
        // agree as well.
        ASSERT_EQ(left[i], static_cast<float>(out[i])) << i;
        ASSERT_EQ(right[i], left[i]) << i;
    }
}

TEST(ModelStageCaptures, At44100HzEveryChannelGetsAChain)
{
    ModelStage stage;
    stage.prepare(44100, 512, 2);
    EXPECT_TRUE(stage.isResampling());
    // The block bound matches ceil(512 * 48000 / rate) plus 8 spare samples: 557.3 rounds up to
    // 558, which gives 566.
    EXPECT_EQ(stage.getMaxBlock48k(), 566);
    for (auto slot : {ModelStage::BufferedBypass, ModelStage::DryOut})
    {
        ASSERT_EQ(stage.getNumModels(slot), 2);
        ASSERT_EQ(stage.getNumChains(slot), 2);
        EXPECT_EQ(stage.getModel(slot, 0)->max_buffer_size, 566);
        // The second channel's chain is examined, which shows that it is fully built and not just
        // the first one.
        const auto* chain = stage.getChain(slot, 1);
        EXPECT_EQ(chain->up.getHalfLength(), 44);
        EXPECT_EQ(chain->down.getHalfLength(), 48);
        EXPECT_EQ(chain->up.getMaxInput(), 512);
        EXPECT_EQ(chain->down.getMaxInput(), 566);
        EXPECT_EQ(chain->fifo.size(), 1280u);
        // The queue starts with 3 samples, so a block for which the converters deliver slightly
        // too little can still be filled. They count towards the latency.
        EXPECT_EQ(chain->fifoFill, 3);
        EXPECT_EQ(chain->upBuffer.size(), 566u);
        // Room for a full 48 kHz block converted back to the host rate: 566 / 1.0884 is just above
        // 520, so 521 plus 10 makes 531.
        EXPECT_EQ(chain->downBuffer.size(), static_cast<std::size_t>(std::ceil(566 / (48000.0 / 44100.0))) + 10);
        // The sum of three delays in host samples: 44 for the converter to 48 kHz, 48 * 44100 /
        // 48000 = 44.1 for the one back, and the queue's 3.
        EXPECT_NEAR(stage.getChainLatency(slot), 91.1, 1e-9);
    }
    EXPECT_EQ(stage.getNumChains(ModelStage::Primary), 0);
}

TEST(ModelStageCaptures, ProcessAndResetAllocateNothingAfterPreparation)
{
    // One rate without converters, one below and one above 48 kHz, so each path through process()
    // is measured.
    for (double rate : {48000.0, 44100.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        ModelStage stage;
        stage.prepare(rate, 512, 2);
        auto left = signaltest::noise(512, 1, 0.5f), right = signaltest::noise(512, 2, 0.5f);
        float* channels[] = {left.data(), right.data()};
        juce::dsp::AudioBlock<float> block(channels, 2, 512);
        juce::dsp::AudioBlock<float> shortBlock(channels, 2, 77);
        // Created after the vectors and the prepared stage, so their allocations stay out of the
        // count. Only what the audio thread would do follows.
        testsupport::ScopedAllocCounter counter;
        for (int i = 0; i < 4; ++i)
        {
            stage.process(ModelStage::BufferedBypass, block);
            stage.process(ModelStage::DryOut, shortBlock);
            stage.process(ModelStage::Primary, block);
        }
        // The audio thread resets the chain after a non-finite output.
        stage.reset();
        // The first block after a reset counts too, since anything rebuilt lazily would show up
        // here.
        stage.process(ModelStage::BufferedBypass, block);
        EXPECT_EQ(counter.allocations(), 0u);
        EXPECT_EQ(counter.locks(), 0u);
    }
}

TEST(ModelStageCaptures, ResetReturnsToThePreparedState)
{
    for (double rate : {48000.0, 44100.0})
    {
        SCOPED_TRACE(rate);
        ModelStage fresh, used;
        fresh.prepare(rate, 512, 2);
        used.prepare(rate, 512, 2);
        auto junkL = signaltest::noise(1500, 5, 1.5f), junkR = signaltest::noise(1500, 6, 1.5f);
        // Loud noise in odd-sized blocks leaves traces in the models, the converters and the
        // queue, all of which the reset has to wipe out.
        runSlot(used, ModelStage::BufferedBypass, junkL, junkR, {333});
        used.reset();

        const auto input = signaltest::noise(2000, 7, 0.7f);
        auto a = input, b = input, c = input, d = input;
        runSlot(used, ModelStage::BufferedBypass, a, b, {512, 100});
        runSlot(fresh, ModelStage::BufferedBypass, c, d, {512, 100});
        // Compared bit for bit: a leftover sample or a queue with a different fill would shift or
        // change the output.
        EXPECT_EQ(a, c);
        EXPECT_EQ(b, d);
    }
}

TEST(ModelStageCaptures, ARestartedChannelGoesOnAsIfFedSilenceAndTheOthersAreLeftAlone)
{
    for (double rate : {48000.0, 44100.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        // restarted: noise, then channel 0 restarted; kept: the same noise, no
        // restart; silent: silence where the others had noise.
        ModelStage restarted, kept, silent;
        for (auto* stage : {&restarted, &kept, &silent})
            stage->prepare(rate, 512, 2);
        // All three stages get the same sequence of blocks, so their converters and queues stay in
        // step and the outputs can be compared exactly.
        const std::vector<int> blocks{333, 64, 512};
        auto noiseL = signaltest::noise(3000, 5, 0.8f), noiseR = signaltest::noise(3000, 6, 0.8f);
        auto zerosL = std::vector<float>(3000, 0.0f), zerosR = zerosL;
        auto keptL = noiseL, keptR = noiseR;
        runSlot(restarted, ModelStage::DryOut, noiseL, noiseR, blocks);
        runSlot(kept, ModelStage::DryOut, keptL, keptR, blocks);
        runSlot(silent, ModelStage::DryOut, zerosL, zerosR, blocks);
        // The 1 is not a channel index: the checks below expect channel 0 to be restarted and
        // channel 1 to be left alone.
        restarted.restartSlot(ModelStage::DryOut, 1);

        // The number of samples for which input from before the restart may still affect the
        // output. The new signal is 4000 samples longer, so that many are compared after the old
        // input has faded from the restarted channel.
        const auto memory = static_cast<std::size_t>(restarted.getMemorySamples(ModelStage::DryOut));
        ASSERT_GT(memory, 0u);
        const auto input = signaltest::noise(static_cast<int>(memory) + 4000, 7, 0.7f);
        auto restartedL = input, restartedR = input, keptAfterL = input, keptAfterR = input, silentL = input,
             silentR = input;
        runSlot(restarted, ModelStage::DryOut, restartedL, restartedR, blocks);
        runSlot(kept, ModelStage::DryOut, keptAfterL, keptAfterR, blocks);
        runSlot(silent, ModelStage::DryOut, silentL, silentR, blocks);

        EXPECT_EQ(restartedR, keptAfterR) << "a channel that was not restarted goes on as it was";
        // Guards against a restart that does nothing, which the check on the other channel would
        // not notice.
        EXPECT_NE(restartedL, keptAfterL);
        // Up to this point the two may differ. From here on the restarted channel must equal one
        // that had heard only silence, bit for bit.
        for (std::size_t i = memory; i < input.size(); ++i)
            ASSERT_EQ(restartedL[i], silentL[i]) << "sample " << i << ", memory " << memory;
    }
}

// ---------------------------------------------------------------------------
// The stage's own mechanics, driven by the probe architecture.

TEST(ModelStage, ModelsAreResetAt48kHzWithPrewarmForced)
{
    for (double rate : {48000.0, 44100.0})
    {
        ModelStage stage;
        stage.prepare(rate, 700, 2);
        // The flag is off in the configuration, so seeing it on during Reset proves the stage
        // forced it. With the default of true the two could not be told apart.
        loadProbe(stage, ModelStage::DryOut, {{"prewarmOnReset", false}});
        ASSERT_EQ(stage.getNumModels(ModelStage::DryOut), 2);
        for (int channel = 0; channel < 2; ++channel)
        {
            const auto* probe = dynamic_cast<const ProbeModel*>(stage.getModel(ModelStage::DryOut, channel));
            ASSERT_NE(probe, nullptr);
            EXPECT_EQ(probe->record.rate, 48000.0);
            EXPECT_EQ(probe->record.block, stage.getMaxBlock48k());
            EXPECT_TRUE(probe->record.prewarmOnResetDuringReset);
            // Exactly one prewarm per load; a second one would only cost time, but here it would
            // show.
            EXPECT_EQ(probe->record.prewarms, 1);
            EXPECT_FALSE(probe->prewarm_on_reset) << "the model's own setting comes back";
        }
        // A later reset forces the prewarm again even though the model's own flag is off by now,
        // so the count rises to 2.
        stage.reset();
        EXPECT_EQ(dynamic_cast<const ProbeModel*>(stage.getModel(ModelStage::DryOut, 0))->record.prewarms, 2);
    }
}

// The configuration handed to the loader gets what the fast model needs, and
// nothing that is already there is touched.
TEST(ModelStage, ConfigurationIsPatchedBeforeLoading)
{
    const json leaky = {{"type", "LeakyReLU"}, {"negative_slope", 0.01}};
    struct Case
    {
        const char* what;
        json layer;
        json expected;
    };
    // The rules behind the cases: a missing bottleneck takes the value of channels, a missing
    // layer1x1 is made active with one group, and the string "LeakyReLU" becomes one object per
    // dilation. Dilations {1, 2, 4} therefore give three objects, a scalar 5 gives one. Other
    // strings and existing keys are kept.
    const Case cases[] = {
        {"missing keys are added",
         {{"channels", 8}, {"dilations", {1, 2, 4}}, {"activation", "LeakyReLU"}},
         {{"channels", 8},
          {"dilations", {1, 2, 4}},
          {"bottleneck", 8},
          {"layer1x1", {{"active", true}, {"groups", 1}}},
          {"activation", {leaky, leaky, leaky}}}},
        {"existing keys stay",
         {{"channels", 8},
          {"dilations", {1, 2}},
          {"bottleneck", 4},
          {"layer1x1", {{"active", false}}},
          {"activation", "Tanh"}},
         {{"channels", 8},
          {"dilations", {1, 2}},
          {"bottleneck", 4},
          {"layer1x1", {{"active", false}}},
          {"activation", "Tanh"}}},
        {"an activation that is not a string stays",
         {{"channels", 3}, {"dilations", {1}}, {"activation", {{"type", "LeakyReLU"}}}},
         {{"channels", 3},
          {"dilations", {1}},
          {"activation", {{"type", "LeakyReLU"}}},
          {"bottleneck", 3},
          {"layer1x1", {{"active", true}, {"groups", 1}}}}},
        {"a scalar dilations value counts as one layer",
         {{"channels", 2}, {"dilations", 5}, {"activation", "LeakyReLU"}},
         {{"channels", 2},
          {"dilations", 5},
          {"bottleneck", 2},
          {"layer1x1", {{"active", true}, {"groups", 1}}},
          {"activation", {leaky}}}},
        {"an element without dilations is not a layer array",
         {{"channels", 8}, {"activation", "LeakyReLU"}},
         {{"channels", 8}, {"activation", "LeakyReLU"}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ModelStage stage;
        stage.prepare(48000, 512, 1);
        lastProbeConfig = nullptr;
        // The 7 stands among the layers as an entry that is not an object. It must come through
        // unchanged and must not make the patching fail.
        loadProbe(stage, ModelStage::BufferedBypass, {{"layers", {c.layer, 7}}, {"head_scale", 0.01}});
        ASSERT_EQ(stage.getNumModels(ModelStage::BufferedBypass), 1);
        EXPECT_EQ(lastProbeConfig, json({{"layers", {c.expected, 7}}, {"head_scale", 0.01}}));
        const auto& slope = lastProbeConfig["layers"][0]["activation"];
        // Only cases whose activation was expanded hold an array here, so "Tanh" and the object
        // form are skipped. JSON comparison treats 1 and 1.0 as equal, hence the separate look at
        // the number's type.
        if (slope.is_array() && !slope.empty() && slope[0].contains("negative_slope"))
        {
            EXPECT_TRUE(slope[0]["negative_slope"].is_number_float());
        }
    }
}

// The audio thread resets the stage after a non-finite output. A model that
// fails there turns its slot into a pass-through without freeing anything on
// that thread; the next load on the control thread replaces it.
TEST(ModelStage, AModelFailingItsResetOnTheAudioThreadIsParkedNotFreed)
{
    for (double rate : {48000.0, 44100.0})
    {
        SCOPED_TRACE(rate);
        ModelStage stage;
        stage.prepare(rate, 512, 2);
        // The load uses up the one permitted reset, so the models start out working and the
        // stage.reset() below throws inside them.
        loadProbe(stage, ModelStage::DryOut, {{"delay", 2}, {"resetsAllowed", 1}});
        ASSERT_EQ(stage.getNumModels(ModelStage::DryOut), 2);

        auto left = signaltest::noise(512, 3, 0.5f), right = signaltest::noise(512, 4, 0.5f);
        const auto leftIn = left, rightIn = right;
        float* channels[] = {left.data(), right.data()};
        juce::dsp::AudioBlock<float> block(channels, 2, 512);
        // The model's own throw allocates its exception; what the stage must
        // not do is destroy the models there.
        const int destroyedBefore = ProbeModel::destroyed;
        stage.reset();
        EXPECT_EQ(ProbeModel::destroyed, destroyedBefore);
        {
            // Opened only after the reset, so the allocation made by the model's exception is not
            // counted.
            testsupport::ScopedAllocCounter counter;
            stage.process(ModelStage::DryOut, block);
            EXPECT_EQ(counter.allocations(), 0u);
            EXPECT_EQ(counter.deallocations(), 0u);
        }
        // A model still running would have delayed the signal by 2 samples, so equality shows a
        // real pass-through.
        EXPECT_EQ(left, leftIn);
        EXPECT_EQ(right, rightIn);
        EXPECT_EQ(stage.getNumModels(ModelStage::DryOut), 0);
        EXPECT_EQ(stage.getNumChains(ModelStage::DryOut), 0);
        EXPECT_EQ(stage.getChainLatency(ModelStage::DryOut), 0.0);

        // Loading happens on the control thread, where the two parked models may be destroyed; the
        // count rises by exactly the two channels.
        loadProbe(stage, ModelStage::DryOut, {{"delay", 2}});
        EXPECT_EQ(ProbeModel::destroyed, destroyedBefore + 2);
        EXPECT_EQ(stage.getNumModels(ModelStage::DryOut), 2);
        EXPECT_EQ(stage.getNumChains(ModelStage::DryOut), rate == 48000.0 ? 0 : 2);
    }
}

TEST(ModelStage, BadCapturesLeaveTheirSlotAPassThroughWithoutChains)
{
    struct Case
    {
        const char* what;
        std::string text;
    };
    const json okConfig = json::object();
    auto withArchitecture = [](const char* architecture, json config) {
        return json({{"version", "0.5.4"}, {"architecture", architecture}, {"config", config}}).dump();
    };
    // The cases fail at different stages: channel counts the stage refuses, a model that throws in
    // Reset, text that does not parse, and documents the loader rejects. The stage accepts one or
    // two inputs and one output.
    const Case cases[] = {
        {"two outputs", probeCapture({{"outputs", 2}}).json},
        {"three inputs", probeCapture({{"inputs", 3}}).json},
        {"reset throws", probeCapture({{"throwOnReset", true}}).json},
        {"not JSON", "{ \"version\": "},
        {"not an object", "[1, 2, 3]"},
        {"refused version", json({{"version", "0.9.0"}, {"architecture", "StageProbe"}, {"config", okConfig}}).dump()},
        {"unknown architecture", withArchitecture("NoSuchThing", okConfig)},
        {"missing config", json({{"version", "0.5.4"}, {"architecture", "StageProbe"}}).dump()},
        {"broken WaveNet configuration", withArchitecture("WaveNet", {{"layers", "none"}})},
    };
    for (double rate : {48000.0, 44100.0})
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(rate));
            ModelStage stage;
            stage.prepare(rate, 512, 2);
            // Both slots start with working models, so the bad capture has to remove what was
            // there before, not just fail to fill an empty slot.
            loadProbe(stage, ModelStage::BufferedBypass, {{"delay", 2}});
            loadProbe(stage, ModelStage::DryOut, {{"delay", 2}});
            ASSERT_EQ(stage.getNumModels(ModelStage::DryOut), 2);
            ASSERT_EQ(stage.getNumChains(ModelStage::DryOut), rate == 48000.0 ? 0 : 2);
            // Keeping the pointer, not just the count, shows that the other slot's model was not
            // rebuilt by the failed load.
            const auto buffered = stage.getModel(ModelStage::BufferedBypass, 0);

            TestCapture capture(c.text);
            EXPECT_NO_THROW(stage.loadCapture(ModelStage::DryOut, capture.capture));
            EXPECT_EQ(stage.getNumModels(ModelStage::DryOut), 0);
            EXPECT_EQ(stage.getNumChains(ModelStage::DryOut), 0);
            EXPECT_EQ(stage.getChainLatency(ModelStage::DryOut), 0.0);
            EXPECT_EQ(stage.getModel(ModelStage::BufferedBypass, 0), buffered) << "the other slot is unaffected";
            EXPECT_EQ(stage.getNumChains(ModelStage::BufferedBypass), rate == 48000.0 ? 0 : 2);

            const auto input = signaltest::noise(300, 3, 0.5f);
            auto left = input, right = input;
            runSlot(stage, ModelStage::DryOut, left, right, {300});
            // The earlier model's delay of 2 would be visible here if it were still in use.
            EXPECT_EQ(left, input);
            EXPECT_EQ(right, input);
        }
    }
}

TEST(ModelStage, UnknownNamesAndAnUnpreparedStageChangeNothing)
{
    ModelStage unprepared;
    const auto input = signaltest::noise(100, 9, 0.5f);
    auto left = input, right = input;
    // Without prepare() there are no models or buffers, so process() has to leave the block as it
    // is.
    runSlot(unprepared, ModelStage::BufferedBypass, left, right, {100});
    EXPECT_EQ(left, input);

    ModelStage stage;
    stage.prepare(44100, 512, 2);
    loadProbe(stage, ModelStage::DryOut, json::object());
    loadProbe(stage, ModelStage::BufferedBypass, json::object());
    stage.loadEmbedded(ModelStage::Primary, "Primary");
    EXPECT_EQ(stage.getNumModels(ModelStage::Primary), 0);
    EXPECT_EQ(stage.getNumChains(ModelStage::Primary), 0);
    // An unknown name does not keep the previous models: the probe loaded into this slot above is
    // removed, while the other slot keeps its two.
    stage.loadEmbedded(ModelStage::DryOut, "dryout");
    EXPECT_EQ(stage.getNumModels(ModelStage::DryOut), 0) << "names compare exactly";
    EXPECT_EQ(stage.getNumChains(ModelStage::DryOut), 0);
    EXPECT_EQ(stage.getNumModels(ModelStage::BufferedBypass), 2);
}

// An identity model isolates the chain: the output is the input delayed by the
// two converters and the queue's prefill, whatever the block sizes, so any
// queue underrun (zeros) or overflow (lost samples) shows as an error.
TEST(ModelStage, ChainDelaysByItsLatencyAndNeverUnderrunsOrOverflows)
{
    struct Case
    {
        double rate;
        int maxChunk;
        double latency;
        int maxBlock48k;
    };
    // Latencies follow round(rate / 1000) + 48 * rate / 48000 + 3, in host samples; block bounds
    // follow ceil(512 * 48000 / rate) + 8. At 96 kHz the bound is 256 + 8 = 264 although chunks
    // may be 600 long, because slices stop at 512.
    const Case cases[] = {
        // A chunk longer than 512 samples runs in slices of 512.
        {44100, 512, 91.1, 566},
        {44100, 1024, 91.1, 566},
        {22050, 512, 22 + 48 * 22050.0 / 48000 + 3, 1123},
        {88200, 512, 88 + 48 * 88200.0 / 48000 + 3, 287},
        {96000, 600, 96 + 96 + 3, 264},
        {44100.5, 512, 44 + 48 * 44100.5 / 48000 + 3, 566},
        {44500, 512, 45 + 48 * 44500.0 / 48000 + 3, 561}, // 44.5 rounds up to 45
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        ModelStage stage;
        stage.prepare(c.rate, c.maxChunk, 2);
        loadProbe(stage, ModelStage::BufferedBypass, json::object());
        ASSERT_EQ(stage.getNumChains(ModelStage::BufferedBypass), 2);
        EXPECT_EQ(stage.getMaxBlock48k(), c.maxBlock48k);
        EXPECT_NEAR(stage.getChainLatency(ModelStage::BufferedBypass), c.latency, 1e-9);

        const double frequency = 431.0;
        const int length = static_cast<int>(c.rate * 0.75);
        auto left = tone(frequency, c.rate, length, 0.5);
        // A different frequency and level on the right, so swapped or mixed channels would show as
        // an error.
        auto right = tone(frequency * 2.3, c.rate, length, 0.25);
        std::size_t pos = 0;
        // The longest signal has 72000 samples and each block at least one, so 100000 sizes are
        // always enough and the loop ends at the break.
        for (int size : randomBlockSizes(100000, c.maxChunk, static_cast<unsigned>(c.rate)))
        {
            if (pos >= left.size())
                break;
            const auto n = std::min(left.size() - pos, static_cast<std::size_t>(size));
            float* channels[] = {left.data() + pos, right.data() + pos};
            juce::dsp::AudioBlock<float> block(channels, 2, n);
            stage.process(ModelStage::BufferedBypass, block);
            pos += n;
            const auto* chain = stage.getChain(ModelStage::BufferedBypass, 0);
            // Checked after each block, since a brief excursion could be over by the end of the
            // signal. The fill starts at 3 and may only wander a little around it.
            ASSERT_GE(chain->fifoFill, 0);
            ASSERT_LE(chain->fifoFill, 8) << "the queue only absorbs jitter";
        }

        double worst = 0;
        // Starts 200 samples after the latency, once the filters no longer see the abrupt start of
        // the tone.
        for (int i = static_cast<int>(c.latency) + 200; i < length; ++i)
        {
            // The latency can be fractional, such as 91.1 samples, so the output is compared with
            // the sine at a shifted time and not with shifted input samples.
            const double t = (i - c.latency) / c.rate;
            worst =
                std::max(worst, std::abs(left[static_cast<std::size_t>(i)] - 0.5 * std::sin(2.0 * pi * frequency * t)));
            worst = std::max(
                worst, std::abs(right[static_cast<std::size_t>(i)] - 0.25 * std::sin(2.0 * pi * frequency * 2.3 * t)));
        }
        EXPECT_LT(worst, 1e-3);
    }
}

TEST(ModelStage, ResamplesOnlyMoreThanHalfAHertzFrom48kHz)
{
    struct Case
    {
        double rate;
        bool resampling;
        int maxBlock48k;
    };
    // Exactly half a hertz still counts as 48 kHz. Just above it, 511.99 rounds up to 512 and
    // gives 520 with the spare 8; just below, 512.006 rounds up to 513 and gives 521.
    const Case cases[] = {
        {48000.5, false, 512},
        {47999.5, false, 512},
        {48000.6, true, 520},
        {47999.4, true, 521},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        ModelStage stage;
        stage.prepare(c.rate, 512, 2);
        loadProbe(stage, ModelStage::DryOut, json::object());
        EXPECT_EQ(stage.isResampling(), c.resampling);
        EXPECT_EQ(stage.getMaxBlock48k(), c.maxBlock48k);
        EXPECT_EQ(stage.getNumChains(ModelStage::DryOut), c.resampling ? 2 : 0);
    }
}

// Around an identity model the chain passes the audio band and removes what a
// 48 kHz model cannot hold, so the filters must sit below the lower of the two
// rates' Nyquist limits.
TEST(ModelStage, ChainPassesTheAudioBandAndRejectsWhat48kHzCannotHold)
{
    struct Case
    {
        double rate;
        double passHz;
        double stopHz;
    };
    // The stop tones lie above 24 kHz, the limit of a 48 kHz model, but below half the host rate,
    // so the host can really produce them.
    const Case cases[] = {{96000, 20000, 26000}, {88200, 20000, 27000}, {192000, 18000, 30000}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        for (const bool stop : {false, true})
        {
            // A new stage for each tone, so no filter state carries over from the pass tone to the
            // stop tone.
            ModelStage stage;
            stage.prepare(c.rate, 512, 1);
            loadProbe(stage, ModelStage::BufferedBypass, json::object());
            ASSERT_EQ(stage.getNumChains(ModelStage::BufferedBypass), 1);
            const double frequency = stop ? c.stopHz : c.passHz;
            auto left = tone(frequency, c.rate, static_cast<int>(c.rate * 0.1), 0.5);
            std::vector<float> right(left.size(), 0.0f);
            runSlot(stage, ModelStage::BufferedBypass, left, right, {512});

            // Leaves out the delay and the filters' settling, which would otherwise lower the pass
            // level and raise the stop level.
            const auto from = static_cast<std::size_t>(stage.getChainLatency(ModelStage::BufferedBypass)) + 400;
            double energy = 0;
            for (std::size_t i = from; i < left.size(); ++i)
                energy += static_cast<double>(left[i]) * left[i];
            // The root of twice the mean square is a sine's amplitude: at 0.5 the mean square is
            // 0.125, doubled 0.25, root 0.5, which is 0 dB. All remaining energy is counted, so a
            // stop tone folded to another frequency, such as 26 kHz to 22 kHz, counts as well.
            const double level =
                20.0 * std::log10(std::sqrt(2.0 * energy / static_cast<double>(left.size() - from)) / 0.5);
            if (stop)
                EXPECT_LT(level, -70.0) << frequency << " Hz";
            else
                EXPECT_NEAR(level, 0.0, 0.01) << frequency << " Hz";
        }
    }
}

TEST(ModelStage, ChannelsKeepSeparateModelsAndExtraChannelsPassThrough)
{
    for (double rate : {48000.0, 44100.0})
    {
        SCOPED_TRACE(rate);
        ModelStage stage;
        // Prepared for one channel while runSlot hands over two, so the second has neither a model
        // nor a chain.
        stage.prepare(rate, 512, 1);
        loadProbe(stage, ModelStage::DryOut, {{"delay", 7}});
        ASSERT_EQ(stage.getNumModels(ModelStage::DryOut), 1);
        const auto input = signaltest::noise(400, 2, 0.5f);
        auto left = input, right = input;
        runSlot(stage, ModelStage::DryOut, left, right, {100});
        EXPECT_EQ(right, input) << "no model for the second channel";
        EXPECT_NE(left, input);
    }

    ModelStage stage;
    stage.prepare(48000, 512, 2);
    loadProbe(stage, ModelStage::DryOut, {{"delay", 7}});
    auto left = signaltest::noise(300, 3, 0.5f), right = signaltest::noise(300, 4, 0.5f);
    const auto inLeft = left, inRight = right;
    // Blocks of 5 and 1 are shorter than the delay of 7, so the delayed samples have to survive
    // from one call to the next.
    runSlot(stage, ModelStage::DryOut, left, right, {5, 64, 1});
    for (std::size_t i = 0; i < 300; ++i)
    {
        // The first 7 outputs are the cleared history, then output 7 is input 0. A float passes
        // through double and back unchanged, so the values match exactly.
        ASSERT_EQ(left[i], i < 7 ? 0.0f : inLeft[i - 7]) << i;
        ASSERT_EQ(right[i], i < 7 ? 0.0f : inRight[i - 7]) << i;
    }
}

TEST(ModelStage, TwoInputModelsGetTheSignalOnBothInputs)
{
    ModelStage stage;
    stage.prepare(48000, 512, 2);
    loadProbe(stage, ModelStage::BufferedBypass, {{"inputs", 2}});
    ASSERT_EQ(stage.getNumModels(ModelStage::BufferedBypass), 2);
    const auto input = signaltest::noise(64, 8, 0.5f);
    auto left = input, right = input;
    runSlot(stage, ModelStage::BufferedBypass, left, right, {64});
    // Adding a float to itself is exact, so equality holds without a tolerance. A model fed on one
    // input only would return the input itself.
    for (std::size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ(left[i], 2.0f * input[i]);
}

// Blocks longer than promised are run in promised-size pieces instead of
// writing past the buffers.
TEST(ModelStage, OverlongBlocksAreRunInPieces)
{
    for (double rate : {48000.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        ModelStage once, pieces;
        for (auto* s : {&once, &pieces})
        {
            s->prepare(rate, 512, 2);
            loadProbe(*s, ModelStage::BufferedBypass, {{"delay", 3}});
        }
        const auto input = signaltest::noise(1800, 1, 0.5f);
        auto a = input, b = input, c = input, d = input;
        // One call of 1800 samples against a promise of 512: the stage has to cut it into 512,
        // 512, 512 and 264, just as the second run does from outside.
        runSlot(once, ModelStage::BufferedBypass, a, b, {1800});
        runSlot(pieces, ModelStage::BufferedBypass, c, d, {512});
        EXPECT_EQ(a, c);
        EXPECT_EQ(b, d);
    }
}

// A host rendering offline hands over long chunks. They run through models,
// converters and buffers of the size a chunk of 512 gets, slice by slice,
// and come out as the same signal in chunks of 512 does.
TEST(ModelStage, LongChunksRunThroughBuffersSizedForShortOnes)
{
    for (double rate : {48000.0, 44100.0, 96000.0, 22050.0})
        for (int chunk : {4096, 65536})
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz, chunk " << chunk);
            ModelStage shortStage, longStage;
            shortStage.prepare(rate, 512, 2);
            longStage.prepare(rate, chunk, 2);
            for (auto* stage : {&shortStage, &longStage})
                loadProbe(*stage, ModelStage::DryOut, {{"delay", 5}});
            EXPECT_EQ(longStage.getMaxChunk(), chunk);
            EXPECT_EQ(longStage.getSliceLength(), 512);
            EXPECT_EQ(longStage.getMaxBlock48k(), shortStage.getMaxBlock48k());
            const auto* probe = dynamic_cast<const ProbeModel*>(longStage.getModel(ModelStage::DryOut, 0));
            ASSERT_NE(probe, nullptr);
            EXPECT_EQ(probe->record.block, shortStage.getMaxBlock48k());
            ASSERT_EQ(longStage.getNumChains(ModelStage::DryOut), shortStage.getNumChains(ModelStage::DryOut));
            // The pointer is null at 48 kHz, where no chains exist, and the buffer comparison is
            // skipped.
            if (const auto* chain = longStage.getChain(ModelStage::DryOut, 1))
            {
                const auto* shortChain = shortStage.getChain(ModelStage::DryOut, 1);
                EXPECT_EQ(chain->up.getMaxInput(), shortChain->up.getMaxInput());
                EXPECT_EQ(chain->down.getMaxInput(), shortChain->down.getMaxInput());
                EXPECT_EQ(chain->upBuffer.size(), shortChain->upBuffer.size());
                EXPECT_EQ(chain->modelBuffer.size(), shortChain->modelBuffer.size());
                EXPECT_EQ(chain->downBuffer.size(), shortChain->downBuffer.size());
                EXPECT_EQ(chain->fifo.size(), shortChain->fifo.size());
            }

            // Two full chunks and a rest of 777, so a last chunk that is neither full nor a
            // multiple of the slice length is covered too.
            const auto input = signaltest::noise(2 * chunk + 777, 9, 0.5f);
            auto a = input, b = input, c = input, d = input;
            runSlot(shortStage, ModelStage::DryOut, a, b, {512});
            // Built before the counter starts; a braced list in the call would create its vector
            // while allocations are being counted.
            const std::vector<int> longChunks{chunk};
            testsupport::ScopedAllocCounter counter;
            runSlot(longStage, ModelStage::DryOut, c, d, longChunks);
            EXPECT_EQ(counter.allocations(), 0u);
            EXPECT_EQ(a, c);
            EXPECT_EQ(b, d);
            // Shows directly that the model was never given more samples than its Reset had
            // announced, which equal outputs alone would not prove.
            EXPECT_LE(probe->largestCall, probe->record.block);
        }
}
