/*
 * Holds the fast model, A2FastModel for 8 or 3 channels, to the results of the general WaveNet and
 * of a plain reference computation. Models are built from a patched capture configuration that the
 * shape test accepts, or from the unpatched one that takes the general path, with the same random
 * weights for both. Further tests cover block splitting, the cached warm-up after a reset, weight
 * counts, allocations while processing, and which configurations count as the fast shape. The
 * choice of kernel set is global state: it is set before a model is loaded and put back to wide
 * afterwards.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "neural/model_limits.h"
#include "neural/wavenet/a2_fast.h"
#include "neural/wavenet/a2_fast_kernels_select.h"
#include "neural/wavenet/a2_fast_model.h"
#include "neural/wavenet/wavenet.h"
#include "neural/wavenet_test_support.h"
#include "support/alloc_counter.h"

using namespace wavenet_test;
using neural::wavenet::WaveNet;
using neural::wavenet::a2_fast::A2FastModel;
using neural::wavenet::a2_fast::is_a2_shape;

namespace {

// The fast model is a template with a separate type per channel count, so both instantiations have
// to be tried.
bool is_fast(neural::DSP* m)
{
    return dynamic_cast<A2FastModel<8>*>(m) != nullptr || dynamic_cast<A2FastModel<3>*>(m) != nullptr;
}

// Returns the message of a failed load. The text also tells which path was taken, because the fast
// and general models word their weight errors differently.
std::string load_error(const json& config, const std::vector<float>& weights)
{
    try
    {
        load(config, weights);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(no error)";
}

struct AgreementCase
{
    int channels;
    std::vector<int> blocks;
    bool wide; // allow the wide kernels where the processor has them
};

// Runs `body` once with each kernel set this processor can run.
void for_each_kernel_set(const std::function<void(bool wide)>& body)
{
    // On a processor without the wide kernels the second pass merely permits them, so both passes
    // may run the same code.
    for (bool wide : {false, true})
    {
        // Has to be set before the body loads its models, since a model keeps the kernels chosen
        // at load.
        neural::wavenet::a2_fast::kernels::allow_wide_kernels(wide);
        body(wide);
    }
    // Restores the default for the tests that follow in the same process.
    neural::wavenet::a2_fast::kernels::allow_wide_kernels(true);
}

const char* kernel_name(neural::DSP* m)
{
    if (auto* m8 = dynamic_cast<A2FastModel<8>*>(m))
        return m8->kernel_name();
    if (auto* m3 = dynamic_cast<A2FastModel<3>*>(m))
        return m3->kernel_name();
    // An empty name for a general model makes a comparison with a real kernel name fail.
    return "";
}

class FastAgreement : public ::testing::TestWithParam<AgreementCase>
{
};

} // namespace

TEST_P(FastAgreement, FastGeneralAndPlainReferenceAgree)
{
    const AgreementCase& c = GetParam();
    // The seed depends on the channel count, 15 for 8 channels and 10 for 3, and is fixed so that
    // failures can be repeated.
    const auto weights = random_capture_weights(c.channels, 7u + c.channels);
    neural::wavenet::a2_fast::kernels::allow_wide_kernels(c.wide);
    auto fast = load(capture_config(c.channels, true), weights);
    // Switched back straight after the load. The name check below still expects the narrow
    // kernels, so the model must not look at this setting again later.
    neural::wavenet::a2_fast::kernels::allow_wide_kernels(true);
    // With wide kernels allowed, the name depends on the processor, so it is checked in the
    // restricted case alone.
    if (!c.wide)
    {
        EXPECT_STREQ(kernel_name(fast.get()), "8-wide");
    }
    // The unpatched configuration is refused by the shape test, which sends the same weights
    // through the general model.
    auto general = load(capture_config(c.channels, false), weights);
    // Without these two checks the test could compare one implementation with itself and pass for
    // the wrong reason.
    ASSERT_TRUE(is_fast(fast.get()));
    ASSERT_NE(dynamic_cast<WaveNet*>(general.get()), nullptr);

    // Reset takes the largest block to come, not the first: for blocks 1, 3, 4, 512, 100 that is
    // 512.
    int max_block = 0;
    for (int b : c.blocks)
        max_block = std::max(max_block, b);
    for (auto* m : {fast.get(), general.get()})
    {
        // Must come before Reset, which is where the warm-up would run.
        m->SetPrewarmOnReset(false);
        m->Reset(48000, max_block);
    }

    const auto x = random_signal(2600, 3u);
    const auto reference = PlainCaptureReference(c.channels, weights).run(x);
    const auto y_fast = run_blocks(*fast, x, c.blocks);
    const auto y_general = run_blocks(*general, x, c.blocks);
    ASSERT_GT(max_abs(reference), 1e-3); // the weights keep the signal alive
    EXPECT_LT(relative_error(y_fast, reference), 1e-4);
    EXPECT_LT(relative_error(y_general, reference), 1e-4);
    // Two results that each lie within 1e-4 of the reference could still be about 2e-4 apart, so
    // comparing them directly is the tighter check.
    EXPECT_LT(relative_error(y_fast, y_general), 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Blocks, FastAgreement,
                         ::testing::Values(AgreementCase{8, {512}, true}, AgreementCase{8, {1, 3, 4, 512, 100}, true},
                                           AgreementCase{3, {512}, true}, AgreementCase{3, {1, 3, 4, 512, 100}, true},
                                           AgreementCase{8, {64, 7}, true}, AgreementCase{3, {2, 33}, true},
                                           // Rings barely longer than the lookback, blocks shorter than
                                           // a vector, blocks that wrap the rings at odd positions.
                                           AgreementCase{8, {5, 1, 3, 2}, true}, AgreementCase{3, {5, 1, 3}, true},
                                           AgreementCase{8, {5, 1, 3, 2}, false}, AgreementCase{8, {37, 9, 24}, false},
                                           AgreementCase{3, {37, 9, 24}, false}, AgreementCase{8, {512}, false},
                                           AgreementCase{8, {1, 3, 4, 512, 100}, false}, AgreementCase{3, {512}, false},
                                           AgreementCase{3, {1, 3, 4, 512, 100}, false}));

TEST(A2Fast, BlockSplitMatchesOneBlock)
{
    for_each_kernel_set([](bool) {
        for (int ch : {8, 3})
        {
            const auto weights = random_capture_weights(ch, 11u);
            auto whole = load(capture_config(ch, true), weights);
            auto split = load(capture_config(ch, true), weights);
            whole->Reset(48000, 4096);
            // 512 is the largest size in the split list below. That list adds up to 741 samples,
            // so the 4096 samples go through it more than five times, at shifting positions.
            split->Reset(48000, 512);
            const auto x = random_signal(4096, 5u);
            const auto a = run_blocks(*whole, x, {4096});
            // Blocks that end after one, two or three vectors of a tile, and
            // rings of other lengths: every frame takes the same operations, so
            // the output is the same to the bit.
            const auto b = run_blocks(*split, x, {1, 3, 4, 512, 100, 17, 40, 64});
            // Exact equality, not a tolerance: an optimisation that handles leftover frames with
            // differently rounded operations would fail here.
            EXPECT_EQ(b, a) << ch << " channels";
        }
    });
}

TEST(A2Fast, SilenceAfterResetIsConstantFromFirstSampleAndCachedResetMatchesFullPrewarm)
{
    for (int ch : {8, 3})
    {
        const auto weights = random_capture_weights(ch, 21u);
        auto model = load(capture_config(ch, true), weights);
        // The number of silent samples needed before the output settles. The general model reports
        // the same figure in the weight count test.
        EXPECT_EQ(model->GetPrewarmSamples(), 6347);

        const std::vector<double> silence(700, 0.0);
        const auto x = random_signal(3000, 9u);

        model->Reset(48000, 256); // first time: full prewarm
        const auto quiet1 = run_blocks(*model, silence, {256});
        // Leaves the signal's history in the model, so the next Reset has to replace a used state
        // and not just an untouched one.
        const auto after1 = run_blocks(*model, x, {256});

        model->Reset(48000, 256); // from the cache
        const auto quiet2 = run_blocks(*model, silence, {256});
        const auto after2 = run_blocks(*model, x, {256});

        // Were the state not settled by Reset, the first silent samples would drift. The tolerance
        // is relative for outputs above 1 in size and absolute below that.
        for (const auto* quiet : {&quiet1, &quiet2})
            for (double v : *quiet)
                ASSERT_NEAR(v, (*quiet)[0], 1e-6 * std::max(1.0, std::fabs((*quiet)[0]))) << ch;
        EXPECT_NEAR(quiet2[0], quiet1[0], 1e-6 * std::max(1.0, std::fabs(quiet1[0])));
        // The stretch after the silence has to match as well, which catches history that was
        // restored wrongly but does not show while the input is zero.
        EXPECT_LT(relative_error(after2, after1), 1e-5);
    }
}

namespace {

// Counts the blocks the model processes, to see whether a reset runs silence.
class CountingFastModel : public A2FastModel<8>
{
public:
    using A2FastModel<8>::A2FastModel;
    // Counts calls, not frames. The warm-up inside Reset reaches this override too, which is what
    // makes it visible to the test below.
    void process(double** input, double** output, int num_frames) override
    {
        ++blocks;
        A2FastModel<8>::process(input, output, num_frames);
    }
    int blocks = 0;
};

} // namespace

TEST(A2Fast, OnlyTheFirstResetRunsSilenceAndTheCacheFitsAnyBlockSize)
{
    const auto weights = random_capture_weights(8, 23u);
    // Built directly instead of through load, because the loader would create the plain model and
    // not the counting subclass.
    CountingFastModel model(weights, 48000.0);
    model.Reset(48000, 256);
    // 24 blocks cover 6144 frames, which is too few, and 25 cover 6400.
    EXPECT_EQ(model.blocks, 25); // 6347 frames in whole blocks of 256
    model.Reset(48000, 64);
    model.Reset(48000, 64);
    // Running the silence again in blocks of 64 would have added 100 calls per reset, so an
    // unchanged count proves that the cache was used at the new size.
    EXPECT_EQ(model.blocks, 25);

    // Restored at another block size, the state equals a full warm-up at that size.
    auto fresh = load(capture_config(8, true), weights);
    // This model has no earlier reset to draw on, so it warms up in blocks of 64.
    fresh->Reset(48000, 64);
    const auto x = random_signal(2000, 12u);
    const auto expected = run_blocks(*fresh, x, {64});
    EXPECT_LT(relative_error(run_blocks(model, x, {64}), expected), 1e-5);
    // 2000 / 64 gives 31 full blocks, and one more takes the remaining 16 frames, so the total is
    // 57.
    EXPECT_EQ(model.blocks, 25 + 2000 / 64 + 1);
}

TEST(A2Fast, WeightCountsAreChecked)
{
    const auto weights = random_capture_weights(8, 1u);
    // The messages below quote numbers derived from this size, so a wrong count stops the test
    // here.
    ASSERT_EQ(weights.size(), 12146u);
    ASSERT_EQ(random_capture_weights(3, 1u).size(), 1871u);

    auto short_by_one = weights;
    short_by_one.pop_back();
    auto long_by_one = weights;
    long_by_one.push_back(0.0f);
    EXPECT_EQ(load_error(capture_config(8, true), short_by_one), "A2FastModel: weight stream exhausted");
    // The fast model counts in bytes: one surplus float is 4 bytes.
    EXPECT_EQ(load_error(capture_config(8, true), long_by_one), "A2FastModel: weight stream has 4 trailing bytes");
    // The general path counts whole weights, and 12145 is one fewer than the 12146 it needs.
    EXPECT_EQ(load_error(capture_config(8, false), short_by_one),
              "Weight mismatch: provided 12145 weights, but the model expects more.");
    EXPECT_EQ(load_error(capture_config(8, false), long_by_one),
              "Weight mismatch: assigned 12146 weights, but 12147 were provided.");

    auto general = load(capture_config(8, false), weights);
    EXPECT_EQ(general->GetPrewarmSamples(), 6347);
}

TEST(A2Fast, LastWeightIsTheScaleNotTheConfigValue)
{
    auto weights = random_capture_weights(8, 4u);
    json config = capture_config(8, true);
    auto a = load(config, weights);
    // Changed after the first load, so only the second model sees this value. If it were used as
    // the scale, the factor of exactly 2 expected below could not hold.
    config["head_scale"] = 123.0;
    // Doubling the final weight alone must double the output, which shows that it multiplies the
    // finished signal.
    weights.back() *= 2.0f;
    auto b = load(config, weights);
    a->Reset(48000, 128);
    b->Reset(48000, 128);
    const auto x = random_signal(128, 2u);
    const auto ya = run_blocks(*a, x, {128});
    const auto yb = run_blocks(*b, x, {128});
    for (size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(yb[i], 2.0 * ya[i], 1e-6 * std::max(1.0, std::fabs(ya[i])));
}

TEST(A2Fast, ProcessAllocatesNothingUpToTheMaximum)
{
    for_each_kernel_set([](bool) {
        for (int ch : {8, 3})
        {
            // Loading, Reset and the two signal buffers all allocate, so they come before the
            // counter starts.
            auto model = load(capture_config(ch, true), random_capture_weights(ch, 5u));
            model->Reset(48000, 512);
            auto x = random_signal(512, 1u);
            std::vector<double> y(512);
            // process takes an array of channel pointers. With one channel, the address of a
            // single pointer serves as that array.
            double* in = x.data();
            double* out = y.data();
            testsupport::ScopedAllocCounter counter;
            // Starts at the promised maximum, then goes through sizes shorter than a vector, odd
            // ones and both 511 and 512, so a buffer made on demand for a short remainder would be
            // noticed.
            for (int n : {512, 1, 3, 4, 100, 511, 512})
                model->process(&in, &out, n);
            EXPECT_EQ(counter.allocations(), 0u);
            EXPECT_EQ(counter.locks(), 0u);
        }
    });
}

TEST(A2Fast, ResetAtTheSameSizeAllocatesNothing)
{
    // The plug-in resets its captures on the audio thread after a
    // non-finite output: the buffers are refilled, not made again.
    for (int largest : {512, 65536})
    {
        auto model = load(capture_config(8, true), random_capture_weights(8, 6u));
        // The first Reset may allocate its buffers and fill the warm-up cache, so it runs before
        // counting begins.
        model->Reset(48000, largest);
        testsupport::ScopedAllocCounter counter;
        // Same rate and same block size as before. This reset has to reuse both the buffers and
        // the cached state, without taking a lock.
        model->Reset(48000, largest);
        EXPECT_EQ(counter.allocations(), 0u) << largest;
        EXPECT_EQ(counter.locks(), 0u) << largest;
    }
}

TEST(A2Fast, LongBlocksRunInSlicesWithTheOutputOfShortOnesInTheSameMemory)
{
    // A host's largest block, however long, costs the memory of a slice:
    // longer blocks run in slices, to the bit as if the host had cut them.
    for (int ch : {8, 3})
    {
        const auto weights = random_capture_weights(ch, 13u);
        auto sliced = load(capture_config(ch, true), weights);
        auto cut = load(capture_config(ch, true), weights);
        // The promised block is far longer than the signal used here, so this value matters for
        // the memory comparison, while the 5000 frames below test the output.
        sliced->Reset(48000, 524288);
        cut->Reset(48000, neural::kMaxSliceFrames);
        EXPECT_EQ(sliced->GetBlockMemoryBytes(524288, neural::DSP::kSameRate),
                  cut->GetBlockMemoryBytes(neural::kMaxSliceFrames, neural::DSP::kSameRate))
            << ch << " channels";

        const auto x = random_signal(5000, 9u);
        std::vector<double> y(x.size());
        // process wants non-const pointers although x is const. The input must stay unchanged,
        // since x is fed to the second model afterwards.
        double* in = const_cast<double*>(x.data());
        double* out = y.data();
        {
            // The inner scope ends the counting before run_blocks, whose own buffers are no
            // concern of this test.
            testsupport::ScopedAllocCounter counter;
            sliced->process(&in, &out, static_cast<int>(x.size()));
            EXPECT_EQ(counter.allocations(), 0u) << ch << " channels";
        }
        // Compared without tolerance, so slicing must carry the history across slice borders
        // exactly as separate calls do.
        EXPECT_EQ(y, run_blocks(*cut, x, {neural::kMaxSliceFrames})) << ch << " channels";
    }
}

TEST(A2Fast, LargerBlockThanPromisedGrowsTheBuffers)
{
    auto model = load(capture_config(8, true), random_capture_weights(8, 5u));
    model->SetPrewarmOnReset(false);
    // Promises 64 frames, yet a single block of 1000 follows below.
    model->Reset(48000, 64);
    auto fresh = load(capture_config(8, true), random_capture_weights(8, 5u));
    fresh->SetPrewarmOnReset(false);
    fresh->Reset(48000, 1000);
    const auto x = random_signal(1000, 8u);
    const auto y = run_blocks(*model, x, {1000});
    // The promise is raised to the size actually seen, so a later block of 1000 finds room. This
    // growth is the exception to processing without allocation, which holds up to the promised
    // size.
    EXPECT_EQ(model->max_buffer_size, 1000);
    EXPECT_LT(relative_error(y, run_blocks(*fresh, x, {1000})), 1e-6);
}

// Each row changes the patched capture configuration; the shape test must agree.
TEST(A2Fast, ShapeTestMutations)
{
    struct Row
    {
        const char* what;
        std::function<void(json& layer, json& config)> mutate;
        // Whether the fast model may take the configuration. A refused one is not necessarily
        // invalid: it may still suit the general path.
        bool accepted;
    };
    // Pairs of rows mark the edges. A slope of 0.01000005 is 5e-8 off and passes, while 0.0100002
    // is 2e-7 off and fails; 23 gating entries pass and 22 fail. Wrongly accepting a row would run
    // a network other than the one described, so doubtful forms are refused.
    const std::vector<Row> rows = {
        {"as patched", [](json&, json&) {}, true},
        {"channels and bottleneck 16",
         [](json& l, json&) {
             // Channels and bottleneck agree here, so the refusal is about the width itself.
             l["channels"] = 16;
             l["bottleneck"] = 16;
         },
         false},
        {"bottleneck missing", [](json& l, json&) { l.erase("bottleneck"); }, false},
        {"one dilation changed", [](json& l, json&) { l["dilations"][5] = 100; }, false},
        {"kernel sizes as floats",
         [](json& l, json&) {
             // Keeps the values and changes the JSON type from integer to float, so the row fails
             // on type alone.
             for (auto& k : l["kernel_sizes"])
                 k = k.get<int>() * 1.0;
         },
         false},
        {"gating_mode single string", [](json& l, json&) { l["gating_mode"] = "none"; }, false},
        {"gating_mode 23 none", [](json& l, json&) { l["gating_mode"] = std::vector<std::string>(23, "none"); }, true},
        {"gating_mode 22 none", [](json& l, json&) { l["gating_mode"] = std::vector<std::string>(22, "none"); }, false},
        {"one slope 0.02", [](json& l, json&) { l["activation"][3]["negative_slope"] = 0.02; }, false},
        {"head1x1 active",
         [](json& l, json&) {
             l["head1x1"] = {{"active", true}};
         },
         false},
        {"gated true", [](json& l, json&) { l["gated"] = true; }, false},
        {"gated as a number", [](json& l, json&) { l["gated"] = 1; }, true},
        {"film {active:false}",
         [](json& l, json&) {
             l["conv_post_film"] = {{"active", false}};
         },
         true},
        {"film false", [](json& l, json&) { l["head1x1_post_film"] = false; }, true},
        {"film {} is active as in the parser", [](json& l, json&) { l["activation_pre_film"] = json::object(); },
         false},
        {"film 0", [](json& l, json&) { l["conv_pre_film"] = 0; }, false},
        {"film off", [](json& l, json&) { l["conv_pre_film"] = "off"; }, false},
        {"secondary 23 nulls", [](json& l, json&) { l["secondary_activation"] = json(std::vector<json>(23)); }, true},
        {"layer1x1 groups 2", [](json& l, json&) { l["layer1x1"]["groups"] = 2; }, false},
        {"head kernel 15", [](json& l, json&) { l["head"]["kernel_size"] = 15; }, false},
        {"slimmable object", [](json& l, json&) { l["slimmable"] = json::object(); }, false},
        {"top-level head", [](json&, json& c) { c["head"] = json::object(); }, false},
        {"head_scale as a string", [](json&, json& c) { c["head_scale"] = "0.01"; }, false},
        {"in_channels 2", [](json&, json& c) { c["in_channels"] = 2; }, false},
        {"in_channels 1.7 reads as 1", [](json&, json& c) { c["in_channels"] = 1.7; }, true},
        {"two layer arrays", [](json&, json& c) { c["layers"].push_back(c["layers"][0]); }, false},
        {"condition model",
         [](json&, json& c) {
             // Naming a condition model is enough to be refused, so this stub needs no weights or
             // layers. The next row shows that a null does not count as one.
             c["condition_dsp"] = {{"architecture", "WaveNet"}};
         },
         false},
        {"condition model null", [](json&, json& c) { c["condition_dsp"] = nullptr; }, true},
        {"head_scale missing", [](json&, json& c) { c.erase("head_scale"); }, false},
        {"head_scale an integer", [](json&, json& c) { c["head_scale"] = 1; }, true},
        {"input_size 2", [](json& l, json&) { l["input_size"] = 2; }, false},
        {"condition_size 2", [](json& l, json&) { l["condition_size"] = 2; }, false},
        {"channels 3, bottleneck 8", [](json& l, json&) { l["channels"] = 3; }, false},
        {"channels and bottleneck 4",
         [](json& l, json&) {
             // A width between the two supported ones, again with a matching bottleneck.
             l["channels"] = 4;
             l["bottleneck"] = 4;
         },
         false},
        {"one activation ReLU", [](json& l, json&) { l["activation"][22]["type"] = "ReLU"; }, false},
        {"one slope missing", [](json& l, json&) { l["activation"][0].erase("negative_slope"); }, false},
        {"slope within single-precision tolerance",
         [](json& l, json&) { l["activation"][7]["negative_slope"] = 0.01000005; }, true},
        {"slope just outside the tolerance", [](json& l, json&) { l["activation"][7]["negative_slope"] = 0.0100002; },
         false},
        {"gating_mode null", [](json& l, json&) { l["gating_mode"] = nullptr; }, true},
        {"gating_mode with one gated",
         [](json& l, json&) {
             l["gating_mode"] = std::vector<std::string>(23, "none");
             // The list has the right length, so the single gated layer is the reason for the
             // refusal.
             l["gating_mode"][4] = "gated";
         },
         false},
        {"gated as a string is ignored", [](json& l, json&) { l["gated"] = "yes"; }, true},
        {"secondary with one activation",
         [](json& l, json&) {
             // Default-built json values are null, so this is a list of 23 nulls, which passes by
             // itself in an earlier row. The entry set next is what spoils it.
             l["secondary_activation"] = json(std::vector<json>(23));
             l["secondary_activation"][2] = "Sigmoid";
         },
         false},
        {"secondary 22 nulls", [](json& l, json&) { l["secondary_activation"] = json(std::vector<json>(22)); }, false},
        {"secondary a single string", [](json& l, json&) { l["secondary_activation"] = "Sigmoid"; }, false},
        {"head1x1 inactive",
         [](json& l, json&) {
             l["head1x1"] = {{"active", false}};
         },
         true},
        {"head1x1 a number is ignored", [](json& l, json&) { l["head1x1"] = 1; }, true},
        {"layer1x1 missing", [](json& l, json&) { l.erase("layer1x1"); }, false},
        {"layer1x1 inactive", [](json& l, json&) { l["layer1x1"]["active"] = false; }, false},
        {"layer1x1 without groups", [](json& l, json&) { l["layer1x1"].erase("groups"); }, true},
        {"head missing", [](json& l, json&) { l.erase("head"); }, false},
        {"head without bias", [](json& l, json&) { l["head"]["bias"] = false; }, false},
        {"head with two outputs", [](json& l, json&) { l["head"]["out_channels"] = 2; }, false},
        {"head dilation 2", [](json& l, json&) { l["head"]["head_dilation"] = 2; }, false},
        {"film true", [](json& l, json&) { l["layer1x1_post_film"] = true; }, false},
        {"film null", [](json& l, json&) { l["input_mixin_pre_film"] = nullptr; }, true},
        {"film active object",
         [](json& l, json&) {
             // The counterpart of the {active:false} row: an object is judged by its flag, and an
             // object without one counts as active.
             l["head1x1_post_film"] = {{"active", true}};
         },
         false},
        {"groups_input 2", [](json& l, json&) { l["groups_input"] = 2; }, false},
        {"groups_input_mixin 2", [](json& l, json&) { l["groups_input_mixin"] = 2; }, false},
        {"slimmable null", [](json& l, json&) { l["slimmable"] = nullptr; }, true},
    };
    for (const Row& row : rows)
    {
        // The mutations are not undone, so each row starts from its own copy.
        json config = capture_config(8, true);
        row.mutate(config["layers"][0], config);
        // A value that no accepted shape can report, so a forgotten assignment shows up. It is
        // checked for accepted rows alone.
        int channels = -1;
        EXPECT_EQ(is_a2_shape(config, channels), row.accepted) << row.what;
        if (row.accepted)
        {
            EXPECT_EQ(channels, 8) << row.what;
        }
    }
    int channels = -1;
    // The same width without the patch is refused, which the other tests rely on to get a general
    // model.
    EXPECT_FALSE(is_a2_shape(capture_config(8, false), channels));
    EXPECT_TRUE(is_a2_shape(capture_config(3, true), channels));
    EXPECT_EQ(channels, 3);
}

// A FiLM object without "active" switches the point on in the general parser, so
// such a file must take the general path and compute the modulated network.
TEST(A2Fast, EmptyFilmObjectTakesTheGeneralPath)
{
    json config = capture_config(3, true);
    config["layers"][0]["activation_post_film"] = json::object();
    // Each of the 23 layers needs 6 weights and 6 biases, 12 values, which makes 276 extra.
    const int films = 23 * (3 * 2 + 3 * 2); // per layer: condition(1) -> 2*3 rows, with bias
    auto weights = random_capture_weights(3, 2u);
    // The general path checks the exact count, so 1871 + 276 = 2147 values must be supplied. Their
    // order in the stream plays no part here, because the test looks at the class of the model and
    // not at its output.
    weights.insert(weights.end(), films, 0.1f);
    auto model = load(config, weights);
    EXPECT_FALSE(is_fast(model.get()));
    EXPECT_NE(dynamic_cast<WaveNet*>(model.get()), nullptr);
}
