/*
 * Checks a chain of models loaded from one file, where the outputs of each child feed the inputs
 * of the next. The helpers write the JSON for such a chain from small probe models, whose counters
 * and flags show afterwards what the chain did to them. Most tests load through get_dsp, call
 * Reset to prepare the chain and then run signal through it. They cover refused files, overall
 * gain, prewarming, block sizes, a failed reset, heap use and nesting.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "neural/model.h"
#include "neural/sequential.h"
#include "neural/model_signal.h"
#include "neural/probe_model.h"
#include "support/alloc_counter.h"

namespace {

using nlohmann::json;
using probe::load_error;
using probe::probe_file;
using probe::ProbeModel;

// The weights default to an empty array because a chain with weights of its own is refused; the
// refusal case passes some.
json sequential_file(json models, json weights = json::array())
{
    return {
        {"version", "0.7.0"}, {"architecture", "Sequential"}, {"config", {{"models", models}}}, {"weights", weights}};
}

// The prewarm length is this child's own share. The chain adds the shares up, so children with 100
// and 50 give 150.
json channels(int in, int out, int prewarm = 0)
{
    return {{"in_channels", in}, {"out_channels", out}, {"prewarm_samples", prewarm}};
}

// The cast to a reference throws std::bad_cast when the loader returned another model type, so
// there is no null result to check.
neural::sequential::SequentialModel& as_sequential(neural::DSP& model)
{
    return dynamic_cast<neural::sequential::SequentialModel&>(model);
}

ProbeModel& child(neural::DSP& model, int index)
{
    return dynamic_cast<ProbeModel&>(as_sequential(model).Model(index));
}

TEST(Sequential, RefusesBadFilesWithTheirMessages)
{
    const json mono = probe_file({1.0f});
    const json mono_48k = probe_file({1.0f}, json::object(), 48000.0);
    const json mono_44k = probe_file({1.0f}, json::object(), 44100.0);
    const json split = probe_file({1.0f, 1.0f}, channels(1, 2));
    json without_weights = mono;
    without_weights.erase("weights");

    // The child says 48000 and the file 44100. The file's rate counts as the expected one, so the
    // message names 44100 first and the child's rate second.
    json own_rate = sequential_file({mono_48k});
    own_rate["sample_rate"] = 44100;

    const struct
    {
        const char* what;
        json file;
        std::string message;
    } cases[] = {
        {"own weights", sequential_file({mono}, {0.5}),
         "Sequential: top-level weights must be empty; weights belong to the child models"},
        {"config not an object",
         {{"version", "0.7.0"}, {"architecture", "Sequential"}, {"config", json::array()}, {"weights", json::array()}},
         "Sequential: config must contain a 'models' array"},
        {"no models",
         {{"version", "0.7.0"}, {"architecture", "Sequential"}, {"config", json::object()}, {"weights", json::array()}},
         "Sequential: config must contain a 'models' array"},
        {"empty models", sequential_file(json::array()), "Sequential: 'models' must be a non-empty array"},
        {"models not an array", sequential_file(json::object({{"a", mono}})),
         "Sequential: 'models' must be a non-empty array"},
        {"child without weights", sequential_file({mono, without_weights}),
         "Sequential: each child must be a complete model with version, architecture, config, and weights"},
        {"child not an object", sequential_file({mono, 3}),
         "Sequential: each child must be a complete model with version, architecture, config, and weights"},
        {"third child at another rate", sequential_file({mono, mono_48k, mono_44k}),
         "SequentialModel: submodel sample rate mismatch (expected 48000, got 44100)"},
        {"file rate against child rate", own_rate,
         "SequentialModel: submodel sample rate mismatch (expected 44100, got 48000)"},
        {"two outputs into one input", sequential_file({split, mono}),
         "SequentialModel: channel mismatch between submodels 0 and 1 (2 output channels versus 1 input channels)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(load_error(c.file), c.message) << c.what;
}

TEST(Sequential, ChainRateFollowsTheChildrenThatHaveOne)
{
    const json unrated = probe_file({1.0f});
    const json rated = probe_file({1.0f}, json::object(), 48000.0);
    EXPECT_EQ(neural::get_dsp(sequential_file({unrated, rated}))->expected_sample_rate, 48000.0);
    // When neither the file nor a child gives a rate, the chain reports -1.0 instead of making one
    // up.
    EXPECT_EQ(neural::get_dsp(sequential_file({unrated, unrated}))->expected_sample_rate, -1.0);
    json file = sequential_file({unrated, rated});
    file["sample_rate"] = 48000;
    EXPECT_EQ(neural::get_dsp(file)->expected_sample_rate, 48000.0);
}

TEST(Sequential, ChainsChildrenThroughTheirChannels)
{
    std::mt19937 rng(7);
    const auto input = modeltest::randomSignal(1, 300, rng);
    struct Case
    {
        const char* what;
        json models;
        double gain; // the chain's overall gain, worked out by hand
    };
    // A probe adds up its inputs and scales the sum once per output. In 1 -> 2 -> 2 -> 1, x
    // becomes x and 2x; their sum 3x becomes 1.5x and 6x; their sum 7.5x times -1 gives -7.5x.
    const Case cases[] = {
        {"one child writes the output", {probe_file({3.0f})}, 3.0},
        {"1 -> 2 -> 1", {probe_file({2.0f, 3.0f}, channels(1, 2)), probe_file({5.0f}, channels(2, 1))}, 25.0},
        {"1 -> 2 -> 2 -> 1",
         {probe_file({1.0f, 2.0f}, channels(1, 2)), probe_file({0.5f, 2.0f}, channels(2, 2)),
          probe_file({-1.0f}, channels(2, 1))},
         -7.5},
        {"1 -> 1 -> 1", {probe_file({0.5f}), probe_file({-4.0f})}, -2.0},
    };
    for (const auto& c : cases)
    {
        auto model = neural::get_dsp(sequential_file(c.models));
        EXPECT_EQ(model->in_channels, 1) << c.what;
        EXPECT_EQ(model->out_channels, 1) << c.what;
        model->Reset(48000.0, 64);
        const auto output = modeltest::stream(*model, input, {64});
        for (std::size_t t = 0; t < input[0].size(); ++t)
            ASSERT_DOUBLE_EQ(output[0][t], c.gain * input[0][t]) << c.what << " at " << t;
    }
}

TEST(Sequential, ProcessRejectsBadFrameCountsBeforeAnyChildRuns)
{
    auto model = neural::get_dsp(sequential_file({probe_file({1.0f}), probe_file({1.0f})}));
    model->Reset(48000.0, 32);
    // The buffers hold 64 samples, more than the 33 asked for, so a chain that failed to refuse
    // would still stay inside them. The 7.0 marks output that nobody wrote.
    std::vector<double> in(64, 1.0), out(64, 7.0);
    double* ip = in.data();
    double* op = out.data();
    // EXPECT_THROW checks the type alone, so the inner catch compares the message and throws the
    // exception again for it to see.
    EXPECT_THROW(
        {
            try
            {
                model->process(&ip, &op, 33);
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_STREQ(e.what(), "SequentialModel: num_frames exceeds the maximum buffer size provided to Reset");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_THROW(model->process(&ip, &op, -1), std::runtime_error);
    // These probes have no prewarm, so Reset leaves the count at 0 and a frame seen here would
    // come from a refused call.
    EXPECT_EQ(child(*model, 0).processed_frames.load(), 0);
    for (double v : out)
        EXPECT_EQ(v, 7.0);
}

TEST(Sequential, ResetPrewarmsTheWholeChainOnce)
{
    auto model = neural::get_dsp(
        sequential_file({probe_file({1.0f}, channels(1, 1, 100)), probe_file({1.0f}, channels(1, 1, 50))}));
    EXPECT_EQ(model->GetPrewarmSamples(), 150);
    model->Reset(48000.0, 64);
    // The chain's prewarm passes through both children, so each sees all 192 frames. A child that
    // also prewarmed by itself would count more.
    for (int i = 0; i < 2; ++i)
    {
        ProbeModel& probe = child(*model, i);
        EXPECT_EQ(probe.prewarms.load(), 0) << "child " << i << " prewarmed on its own";
        EXPECT_EQ(probe.processed_frames.load(), 192) << "child " << i; // three whole blocks of 64
        EXPECT_TRUE(probe.prewarm_on_reset) << "child " << i;
        EXPECT_EQ(probe.max_buffer_size, 64);
        EXPECT_EQ(*probe.external_sample_rate, 48000.0);
    }

    model->SetPrewarmOnReset(false);
    EXPECT_FALSE(child(*model, 0).prewarm_on_reset);
    EXPECT_FALSE(child(*model, 1).prewarm_on_reset);
    model->Reset(44100.0, 64);
    // Still the 192 frames of the first Reset: with the flag off, the second one ran no prewarm.
    EXPECT_EQ(child(*model, 0).processed_frames.load(), 192);
}

TEST(Sequential, PrewarmSamplesSaturate)
{
    // Built without the loader, which refuses prewarms this long.
    std::vector<std::unique_ptr<neural::DSP>> children;
    // Two prewarms of 2,000,000,000 add up to 4,000,000,000, beyond the 2,147,483,647 of a 32-bit
    // int. The sum has to stop there, as signed overflow is undefined.
    for (int i = 0; i < 2; ++i)
        children.push_back(std::make_unique<ProbeModel>(1, 1, 2000000000, false, std::vector<float>{1.0f}, -1.0));
    neural::sequential::SequentialModel model(std::move(children), -1.0);
    EXPECT_EQ(model.GetPrewarmSamples(), INT_MAX);
}

TEST(Sequential, FailedChildResetLeavesEveryPrewarmFlagAsItWas)
{
    json refusing = channels(1, 1);
    refusing["throw_on_reset"] = true;
    auto model = neural::get_dsp(
        sequential_file({probe_file({1.0f}), probe_file({1.0f}), probe_file({1.0f}, refusing), probe_file({1.0f})}));
    // The flags are mixed so that setting all children back to one common value would be noticed.
    // They are set child by child because the chain's own setter gives every child the same value.
    // Child 2 throws, with children on both sides of it.
    const bool flags[] = {true, false, true, false};
    for (int i = 0; i < 4; ++i)
        child(*model, i).SetPrewarmOnReset(flags[i]);

    EXPECT_THROW(model->Reset(48000.0, 64), std::runtime_error);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(child(*model, i).prewarm_on_reset, flags[i]) << "child " << i;
}

TEST(Sequential, LargerBlockSizeReachesEveryChild)
{
    auto model = neural::get_dsp(
        sequential_file({probe_file({2.0f, 1.0f}, channels(1, 2)), probe_file({1.0f}, channels(2, 1))}));
    model->Reset(48000.0, 64);
    model->SetMaxBufferSize(256);
    std::mt19937 rng(7);
    const auto input = modeltest::randomSignal(1, 256, rng);
    const auto output = modeltest::stream(*model, input, {256});
    // The last sample of the block lies well past the old limit of 64. The gain is (2 + 1) x 1 =
    // 3.
    EXPECT_DOUBLE_EQ(output[0][255], 3.0 * input[0][255]);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(child(*model, i).max_buffer_size, 256);
        EXPECT_EQ(child(*model, i).oversized_blocks.load(), 0);
    }

    // A prewarm before any Reset sizes the whole chain for its own blocks.
    auto fresh = neural::get_dsp(
        sequential_file({probe_file({1.0f}, channels(1, 1, 10)), probe_file({1.0f}, channels(1, 1, 10))}));
    fresh->prewarm();
    EXPECT_EQ(fresh->max_buffer_size, 4096);
    // The prewarm is 10 + 10 = 20 samples and fits in one block, which is not padded to 4096.
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(child(*fresh, i).max_buffer_size, 4096);
        EXPECT_EQ(child(*fresh, i).oversized_blocks.load(), 0);
        EXPECT_EQ(child(*fresh, i).processed_frames.load(), 20); // the chain's prewarm, in one chunk
    }
}

TEST(Sequential, ProcessNeitherAllocatesNorLocks)
{
    auto model = neural::get_dsp(
        sequential_file({probe_file({2.0f, 1.0f}, channels(1, 2)), probe_file({1.0f}, channels(2, 1))}));
    model->Reset(48000.0, 128);
    // The vectors are made before the counter starts, so their own heap use is not counted.
    std::vector<double> in(128, 0.25), out(128, 0.0);
    double* ip = in.data();
    double* op = out.data();
    testsupport::ScopedAllocCounter counter;
    model->process(&ip, &op, 128);
    // A shorter block after a full one must also make do with the buffers from Reset.
    model->process(&ip, &op, 17);
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.locks(), 0u);
}

TEST(Sequential, ChildMayItselfBeASequential)
{
    // The inner chain is a complete model file and so fits in the models array like a probe. The
    // gains multiply to 2 x 3 x 0.5 = 3.
    const json inner = sequential_file({probe_file({2.0f}), probe_file({3.0f})});
    auto model = neural::get_dsp(sequential_file({inner, probe_file({0.5f})}));
    model->Reset(48000.0, 16);
    std::mt19937 rng(7);
    const auto input = modeltest::randomSignal(1, 16, rng);
    const auto output = modeltest::stream(*model, input, {16});
    for (std::size_t t = 0; t < input[0].size(); ++t)
        EXPECT_DOUBLE_EQ(output[0][t], 3.0 * input[0][t]);
}

} // namespace
