// A control thread changes the size of a slimmable model while an audio
// thread processes it. Run under ThreadSanitizer as well (tests/tsan), where
// any unsynchronised access between the two threads fails the run.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "neural/container.h"
#include "neural/wavenet/slimmable_wavenet.h"
#include "neural/model.h"
#include "neural/probe_model.h"

// The ThreadSanitizer build brings its own allocator and leaves the counting
// one out.
#if defined(__SANITIZE_THREAD__)
#define PLOVAN_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLOVAN_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef PLOVAN_COUNT_ALLOCATIONS
#define PLOVAN_COUNT_ALLOCATIONS 1
#include "support/alloc_counter.h"
#endif

namespace {

using nlohmann::json;

// Short blocks: the audio thread adopts models at many different points of
// the control thread's work.
constexpr int kBlock = 4;

// Processes blocks on the calling thread while `control` runs over and over on
// another one, until at least `blocks` blocks and `steps` control steps have
// run; `check` sees every block's input and output. Returns the heap
// operations and locks the audio thread made inside `process` (0 where they
// are not counted).
template <typename Control, typename Check>
std::size_t race(neural::DSP& model, int blocks, int steps, Control control, Check check)
{
    std::size_t audio_heap_and_locks = 0;
    std::atomic<bool> done{false};
    std::atomic<int> steps_done{0};
    std::thread controller([&] {
        for (int step = 0; !done.load(); ++step)
        {
            control(step);
            steps_done.store(step + 1);
        }
    });
    while (steps_done.load() == 0)
        std::this_thread::yield();

    std::vector<double> in(kBlock), out(kBlock);
    double* ip = in.data();
    double* op = out.data();
    // The upper bound only keeps a stalled controller from hanging the test.
    for (int b = 0; b < 100 * blocks && (b < blocks || steps_done.load() < steps); ++b)
    {
        for (int t = 0; t < kBlock; ++t)
            in[static_cast<std::size_t>(t)] = std::sin(0.01 * (b * kBlock + t)) + 1.5;
        {
#if PLOVAN_COUNT_ALLOCATIONS
            testsupport::ScopedAllocCounter counter;
#endif
            model.process(&ip, &op, kBlock);
#if PLOVAN_COUNT_ALLOCATIONS
            audio_heap_and_locks += counter.allocations() + counter.deallocations() + counter.locks();
#endif
        }
        check(in, out);
    }
    done.store(true);
    controller.join();
    return audio_heap_and_locks;
}

TEST(SlimmableStress, ContainerSwitchesOnlyAtBlockBoundaries)
{
    json submodels = json::array();
    const double thresholds[] = {0.3, 0.6, 1.0};
    for (int i = 0; i < 3; ++i)
        submodels.push_back({{"max_value", thresholds[i]}, {"model", probe::probe_file({static_cast<float>(i + 1)})}});
    auto model = neural::get_dsp({{"version", "0.7.0"},
                                  {"architecture", "SlimmableContainer"},
                                  {"config", {{"submodels", submodels}}},
                                  {"weights", json::array()}});
    auto& container = dynamic_cast<neural::container::ContainerModel&>(*model);
    model->Reset(48000.0, kBlock);

    // Back and forth, so a submodel is often selected again while the audio
    // thread may still be inside it.
    const double sizes[] = {0.1, 0.9, 0.1, 0.5, 0.9, 0.5};
    int mixed_blocks = 0;
    const std::size_t audio_heap_and_locks = race(
        *model, 4000, 200, [&](int step) { container.SetSlimmableSize(sizes[step % 6]); },
        [&](const std::vector<double>& in, const std::vector<double>& out) {
            const double gain = out[0] / in[0];
            for (int t = 1; t < kBlock; ++t)
                if (std::abs(out[static_cast<std::size_t>(t)] - gain * in[static_cast<std::size_t>(t)]) > 1e-9)
                    ++mixed_blocks;
        });

    EXPECT_EQ(mixed_blocks, 0) << "a block ran through more than one submodel";
    EXPECT_EQ(audio_heap_and_locks, 0u);
    int resets = 0;
    for (std::size_t i = 0; i < 3; ++i)
    {
        auto& probe = dynamic_cast<probe::ProbeModel&>(container.SubmodelAt(i));
        EXPECT_EQ(probe.overlapping_calls.load(), 0) << "submodel " << i << " was reset while processing";
        EXPECT_EQ(probe.oversized_blocks.load(), 0) << "submodel " << i;
        resets += probe.resets.load();
    }
    EXPECT_GT(resets, 10) << "the control thread hardly switched; the test proves little";
}

TEST(SlimmableStress, SlimmableWavenetHandsModelsOverWithoutRaces)
{
    const json layer = {
        {"input_size", 1},
        {"condition_size", 1},
        {"channels", 8},
        {"head", {{"out_channels", 1}, {"kernel_size", 1}, {"bias", true}}},
        {"kernel_size", 3},
        {"dilations", {1, 2}},
        {"activation", "Tanh"},
        {"slimmable", {{"method", "slice_channels_uniform"}, {"kwargs", {{"allowed_channels", {2, 4, 8}}}}}}};
    // rechannel 8; per layer convolution 3 x 8 x 8 + 8, mixin 8, layer 1x1
    // 8 x 8 + 8; head 8 + 1; head scale 1.
    std::vector<float> weights(8 + 2 * (200 + 8 + 72) + 9 + 1);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-0.3f, 0.3f);
    for (auto& w : weights)
        w = dist(rng);
    auto model = neural::get_dsp({{"version", "0.7.0"},
                                  {"architecture", "WaveNet"},
                                  {"config", {{"layers", {layer}}, {"head_scale", 1.0}}},
                                  {"weights", weights}});
    auto& slim = dynamic_cast<neural::slimmable_wavenet::SlimmableWavenet&>(*model);
    model->Reset(48000.0, kBlock);

    // Some steps repeat the running width or go back to it before the audio
    // thread has adopted the pending model, so cancelling is raced as well.
    const double sizes[] = {0.1, 0.5, 0.5, 0.9, 0.1, 0.9, 0.5, 0.1};
    int bad_samples = 0;
    std::size_t audio_heap_and_locks = 0;
    // An adoption that lands between two steps of the control thread is rare
    // per round; more rounds where the audio thread's heap use is counted.
    const int rounds = PLOVAN_COUNT_ALLOCATIONS ? 10 : 1;
    for (int round = 0; round < rounds; ++round)
        audio_heap_and_locks += race(
            *model, 3000, 300, [&](int step) { slim.SetSlimmableSize(sizes[step % 8]); },
            [&](const std::vector<double>&, const std::vector<double>& out) {
                for (double v : out)
                    if (!std::isfinite(v) || std::abs(v) > 100.0)
                        ++bad_samples;
            });
    EXPECT_EQ(bad_samples, 0);
    EXPECT_EQ(audio_heap_and_locks, 0u) << "the audio thread allocated, freed or locked";
}

} // namespace
