// A control thread changes the size of a slimmable model while an audio
// thread processes it. Run under ThreadSanitizer as well (tests/tsan), where
// any unsynchronised access between the two threads fails the run.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "neural/container.h"
#include "neural/model.h"
#include "neural/probe_model.h"

namespace {

using nlohmann::json;

constexpr int kBlock = 32;

// Processes blocks on the calling thread while `control` runs over and over on
// another one, until at least `blocks` blocks and `steps` control steps have
// run; `check` sees every block's input and output.
template <typename Control, typename Check>
void race(neural::DSP& model, int blocks, int steps, Control control, Check check)
{
    std::atomic<bool> done{false};
    std::atomic<int> steps_done{0};
    std::thread controller([&] {
        for (int step = 0; !done.load(); ++step) {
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
    for (int b = 0; b < 100 * blocks && (b < blocks || steps_done.load() < steps); ++b) {
        for (int t = 0; t < kBlock; ++t)
            in[static_cast<std::size_t>(t)] = std::sin(0.01 * (b * kBlock + t)) + 1.5;
        model.process(&ip, &op, kBlock);
        check(in, out);
    }
    done.store(true);
    controller.join();
}

TEST(SlimmableStress, ContainerSwitchesOnlyAtBlockBoundaries)
{
    json submodels = json::array();
    const double thresholds[] = {0.3, 0.6, 1.0};
    for (int i = 0; i < 3; ++i)
        submodels.push_back(
            {{"max_value", thresholds[i]}, {"model", probe::probe_file({static_cast<float>(i + 1)})}});
    auto model = neural::get_dsp({{"version", "0.7.0"}, {"architecture", "SlimmableContainer"},
                                  {"config", {{"submodels", submodels}}}, {"weights", json::array()}});
    auto& container = dynamic_cast<neural::container::ContainerModel&>(*model);
    model->Reset(48000.0, kBlock);

    // Back and forth, so a submodel is often selected again while the audio
    // thread may still be inside it.
    const double sizes[] = {0.1, 0.9, 0.1, 0.5, 0.9, 0.5};
    int mixed_blocks = 0;
    race(
        *model, 4000, 200, [&](int step) { container.SetSlimmableSize(sizes[step % 6]); },
        [&](const std::vector<double>& in, const std::vector<double>& out) {
            const double gain = out[0] / in[0];
            for (int t = 1; t < kBlock; ++t)
                if (std::abs(out[static_cast<std::size_t>(t)] - gain * in[static_cast<std::size_t>(t)]) > 1e-9)
                    ++mixed_blocks;
        });

    EXPECT_EQ(mixed_blocks, 0) << "a block ran through more than one submodel";
    int resets = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        auto& probe = dynamic_cast<probe::ProbeModel&>(container.SubmodelAt(i));
        EXPECT_EQ(probe.overlapping_calls.load(), 0) << "submodel " << i << " was reset while processing";
        EXPECT_EQ(probe.oversized_blocks.load(), 0) << "submodel " << i;
        resets += probe.resets.load();
    }
    EXPECT_GT(resets, 10) << "the control thread hardly switched; the test proves little";
}

} // namespace
