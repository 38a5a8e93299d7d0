/*
 * Loads small model files built in memory as JSON and checks how a container picks the submodel to
 * run from a size, prepares it before it runs, and refuses malformed files. The probe submodels
 * apply a known gain and keep counters, so a test reads what happened either from one output
 * sample or from those counters. The usual order is load, Reset, pick a size, process; some tests
 * leave steps out to check the state right after loading. Rows of a case table share one
 * container, so their order also decides which switches take place.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "neural/container.h"
#include "neural/model.h"
#include "neural/probe_model.h"
#include "support/alloc_counter.h"

namespace {

using nlohmann::json;
using probe::load_error;
using probe::probe_file;
using probe::ProbeModel;

// A sample_rate of -1.0 means the key is left out of the file, not written as -1, so the loader
// sees a file that states no rate.
json container_file(json submodels, double sample_rate = -1.0)
{
    json file = {{"version", "0.7.0"},
                 {"architecture", "SlimmableContainer"},
                 {"config", {{"submodels", submodels}}},
                 {"weights", json::array()}};
    if (sample_rate != -1.0)
        file["sample_rate"] = sample_rate;
    return file;
}

json entry(double max_value, json model)
{
    return {{"max_value", max_value}, {"model", model}};
}

// Submodel i multiplies by i + 1, so the output tells which one ran.
json graded_container(const std::vector<double>& thresholds)
{
    // Starting from an explicit array keeps an empty threshold list an empty array; a default json
    // value would be null.
    json submodels = json::array();
    // Thresholds {0.25, 0.5, 1.0} give the gains 1, 2 and 3.
    for (std::size_t i = 0; i < thresholds.size(); ++i)
        submodels.push_back(entry(thresholds[i], probe_file({static_cast<float>(i + 1)})));
    return container_file(submodels);
}

// The cast to a reference throws std::bad_cast when the loaded model is no container, so the test
// fails there instead of going on with a null pointer.
neural::container::ContainerModel& as_container(neural::DSP& model)
{
    return dynamic_cast<neural::container::ContainerModel&>(model);
}

// Works where the entry at index is a probe; for another kind of submodel the cast throws
// std::bad_cast. The result refers into the container, so it must not outlive the model.
ProbeModel& submodel(neural::DSP& model, std::size_t index)
{
    return dynamic_cast<ProbeModel&>(as_container(model).SubmodelAt(index));
}

// With an input of 1.0 the output is the gain itself. process takes one pointer per channel, so
// for a mono model the address of a single pointer will do.
double gain_of_one_sample(neural::DSP& model)
{
    double in = 1.0, out = 0.0;
    double* ip = &in;
    double* op = &out;
    model.process(&ip, &op, 1);
    return out;
}

TEST(SlimmableContainer, SizeSelectsTheFirstSubmodelAboveIt)
{
    auto model = neural::get_dsp(graded_container({0.25, 0.5, 1.0}));
    auto& container = as_container(*model);
    EXPECT_EQ(container.ActiveIndex(), 2u) << "the largest runs after loading";
    // The last threshold, 1.0, is not reported: three submodels have two points at which the
    // choice changes.
    EXPECT_EQ(container.GetSlimmableSizeBreakpoints(), (std::vector<double>{0.25, 0.5}));
    model->Reset(48000.0, 16);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A submodel is chosen for sizes strictly below its threshold: 0.2499 gives 0, but 0.25
    // already gives 1. Sizes at or above the last threshold stay on the last submodel, and so does
    // NaN, which is not less than anything. The rows run on one container, so the later ones also
    // switch back down.
    const struct
    {
        double size;
        std::size_t index;
    } cases[] = {
        {0.0, 0},  {0.1, 0}, {0.2499, 0}, {0.25, 1}, {0.3, 1}, {0.4999, 1}, {0.5, 2},  {0.75, 2},
        {0.99, 2}, {1.0, 2}, {1.5, 2},    {7.0, 2},  {nan, 2}, {-3.0, 0},   {0.25, 1}, {0.0, 0},
    };
    for (const auto& c : cases)
    {
        container.SetSlimmableSize(c.size);
        EXPECT_EQ(container.ActiveIndex(), c.index) << "size " << c.size;
        // Checks the audio as well as the index, since a container could report the new index
        // while the old submodel still runs.
        EXPECT_EQ(gain_of_one_sample(*model), static_cast<double>(c.index + 1)) << "size " << c.size;
    }
}

TEST(SlimmableContainer, TwoSubmodelsSplitAtTheirThreshold)
{
    auto model = neural::get_dsp(graded_container({0.5, 1.0}));
    auto& container = as_container(*model);
    EXPECT_EQ(container.GetSlimmableSizeBreakpoints(), (std::vector<double>{0.5}));
    // The final row drops from submodel 1 back to 0, as the container keeps its state between
    // rows.
    const struct
    {
        double size;
        std::size_t index;
    } cases[] = {{0.2, 0}, {0.5, 1}, {0.99, 1}, {1.0, 1}, {7.0, 1}, {0.49, 0}};
    for (const auto& c : cases)
    {
        container.SetSlimmableSize(c.size);
        EXPECT_EQ(container.ActiveIndex(), c.index) << "size " << c.size;
    }
}

TEST(SlimmableContainer, RefusesBadFilesWithTheirMessages)
{
    const json mono = probe_file({1.0f});
    const json stereo_out = probe_file({1.0f, 1.0f}, {{"in_channels", 1}, {"out_channels", 2}});
    const json stereo_in = probe_file({1.0f}, {{"in_channels", 2}, {"out_channels", 1}});
    // container_file writes a submodels key in every file, so these two cases replace the whole
    // config afterwards.
    json no_submodels = container_file(json::array());
    no_submodels["config"] = json::object();
    json config_array = container_file(json::array());
    config_array["config"] = json::array();

    const struct
    {
        const char* what;
        json file;
        std::string message;
    } cases[] = {
        {"no submodels key", no_submodels, "SlimmableContainer: 'submodels' must be a non-empty array"},
        {"config not an object", config_array, "SlimmableContainer: 'submodels' must be a non-empty array"},
        {"empty submodels", container_file(json::array()), "SlimmableContainer: 'submodels' must be a non-empty array"},
        {"submodels an object", container_file(json::object({{"a", 1}})),
         "SlimmableContainer: 'submodels' must be a non-empty array"},
        {"equal thresholds", container_file({entry(0.5, mono), entry(0.5, mono)}),
         "ContainerModel: submodels must be sorted by ascending max_value"},
        {"descending thresholds", container_file({entry(1.0, mono), entry(0.5, mono)}),
         "ContainerModel: submodels must be sorted by ascending max_value"},
        {"last below one", container_file({entry(0.9, mono)}),
         "ContainerModel: last submodel max_value must be >= 1.0"},
        {"submodel at another rate",
         container_file({entry(0.5, mono), entry(1.0, probe_file({1.0f}, json::object(), 44100.0))}, 48000.0),
         "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100)"},
        {"two outputs", container_file({entry(0.5, mono), entry(1.0, stereo_out)}),
         "ContainerModel: submodel 1 must have 1 input and 1 output channel (it has 1 input and 2 output channels)"},
        {"two inputs", container_file({entry(1.0, stereo_in)}),
         "ContainerModel: submodel 0 must have 1 input and 1 output channel (it has 2 input and 1 output channels)"},
        {"unknown submodel architecture",
         container_file({entry(1.0, {{"version", "0.7.0"},
                                     {"architecture", "Nope"},
                                     {"config", json::object()},
                                     {"weights", json::array()}})}),
         "No config parser registered for architecture: Nope"},
    };
    // The full text is compared, so a change to a loader's wording, or to how it prints a number,
    // has to be made in the table too.
    for (const auto& c : cases)
        EXPECT_EQ(load_error(c.file), c.message) << c.what;

    // Malformed entries surface as the JSON library's own errors.
    EXPECT_THROW(neural::get_dsp(container_file({3})), json::type_error);
    // An absent key gives out_of_range and a value of the wrong type gives type_error, so a
    // missing max_value can be told from one that holds a string.
    EXPECT_THROW(neural::get_dsp(container_file({{{"model", mono}}})), json::out_of_range);
    EXPECT_THROW(neural::get_dsp(container_file({{{"max_value", 1.0}}})), json::out_of_range);
    EXPECT_THROW(neural::get_dsp(container_file({{{"max_value", "big"}, {"model", mono}}})), json::type_error);
}

TEST(SlimmableContainer, SubmodelWithoutRateFitsAnyContainerRate)
{
    // The submodel's file states no rate, so there is nothing to clash with the container's 48000,
    // unlike the 44100 submodel in the table of refused files.
    auto model = neural::get_dsp(container_file({entry(1.0, probe_file({1.0f}))}, 48000.0));
    EXPECT_EQ(model->expected_sample_rate, 48000.0);
    EXPECT_EQ(model->in_channels, 1);
    EXPECT_EQ(model->out_channels, 1);
}

TEST(SlimmableContainer, SwitchResetsTheTargetBeforeItRuns)
{
    auto model = neural::get_dsp(graded_container({0.5, 1.0}));
    auto& container = as_container(*model);
    model->Reset(44100.0, 512);
    // Submodel 1 is active after loading, so it is the one that Reset reaches.
    EXPECT_EQ(submodel(*model, 1).resets.load(), 1);
    EXPECT_EQ(submodel(*model, 0).resets.load(), 0) << "only the active submodel is reset";

    // Submodel 0 missed the Reset, so the switch has to pass on its values, 44100 and 512.
    // Otherwise it would run without having been prepared.
    container.SetSlimmableSize(0.1);
    ProbeModel& small = submodel(*model, 0);
    EXPECT_EQ(small.resets.load(), 1);
    EXPECT_EQ(*small.external_sample_rate, 44100.0);
    EXPECT_EQ(small.max_buffer_size, 512);

    // The current selection again: no lock, no reset.
    {
        // The inner scope limits the count to this one call. Sizes 0.1 and 0.2 both lie below 0.5,
        // so the selection stays at 0.
        testsupport::ScopedAllocCounter counter;
        container.SetSlimmableSize(0.2);
        EXPECT_EQ(counter.locks(), 0u);
    }
    EXPECT_EQ(small.resets.load(), 1);

    // Before any Reset a switch prepares the target at the container's own rate.
    auto fresh = neural::get_dsp(container_file(
        {entry(0.5, probe_file({1.0f}, json::object(), 48000.0)), entry(1.0, probe_file({1.0f}))}, 48000.0));
    as_container(*fresh).SetSlimmableSize(0.0);
    EXPECT_EQ(*submodel(*fresh, 0).external_sample_rate, 48000.0);
}

TEST(SlimmableContainer, PrewarmFlagReachesEverySubmodel)
{
    auto model = neural::get_dsp(container_file({entry(0.5, probe_file({1.0f}, {{"prewarm_samples", 100}})),
                                                 entry(1.0, probe_file({1.0f}, {{"prewarm_samples", 10}}))}));
    auto& container = as_container(*model);
    // The value follows the active submodel: 10 for the last one after loading, 100 once size 0.0
    // has selected the first.
    EXPECT_EQ(model->GetPrewarmSamples(), 10);
    model->SetPrewarmOnReset(false);
    model->Reset(48000.0, 64);
    container.SetSlimmableSize(0.0);
    EXPECT_EQ(model->GetPrewarmSamples(), 100);
    // Submodel 0 was inactive when the flag was cleared, yet it must hold the flag too, or the
    // switch to it would have prewarmed it.
    for (std::size_t i = 0; i < 2; ++i)
    {
        EXPECT_FALSE(submodel(*model, i).prewarm_on_reset);
        EXPECT_EQ(submodel(*model, i).prewarms.load(), 0) << "submodel " << i;
    }

    model->SetPrewarmOnReset(true);
    // With the flag set again, the switch back to submodel 1 prewarms it once. No audio was
    // processed in this test, so its frame count is the prewarm alone.
    container.SetSlimmableSize(1.0);
    EXPECT_EQ(submodel(*model, 1).prewarms.load(), 1);
    // One chunk, no longer than the prewarm itself.
    EXPECT_EQ(submodel(*model, 1).processed_frames.load(), 10);
}

TEST(SlimmableContainer, LargerBlockSizeReachesTheRunningSubmodel)
{
    auto model = neural::get_dsp(graded_container({0.5, 1.0}));
    auto& container = as_container(*model);
    model->Reset(48000.0, 64);
    // Raises the limit after Reset had set it to 64. Submodel 1 is active at this point and
    // submodel 0 is selected later; both have to end up prepared for 256.
    model->SetMaxBufferSize(256);
    std::vector<double> in(256, 1.0), out(256, 0.0);
    double* ip = in.data();
    double* op = out.data();
    model->process(&ip, &op, 256);
    container.SetSlimmableSize(0.0);
    model->process(&ip, &op, 256);
    for (std::size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(submodel(*model, i).max_buffer_size, 256) << "submodel " << i;
        EXPECT_EQ(submodel(*model, i).oversized_blocks.load(), 0) << "submodel " << i;
    }
}

TEST(SlimmableContainer, SubmodelThatThrowsInProcessCanBeSelectedAgain)
{
    // A Sequential refuses a block longer than it was prepared for.
    const json chain = {{"version", "0.7.0"},
                        {"architecture", "Sequential"},
                        {"config", {{"models", {probe_file({2.0f})}}}},
                        {"weights", json::array()}};
    // The chain is the last entry, hence active after loading, and so gets the block of 32 frames
    // although Reset prepared it for 16.
    auto model = neural::get_dsp(container_file({entry(0.5, probe_file({1.0f})), entry(1.0, chain)}));
    auto& container = as_container(*model);
    model->Reset(48000.0, 16);
    std::vector<double> in(32, 1.0), out(32, 0.0);
    double* ip = in.data();
    double* op = out.data();
    EXPECT_THROW(model->process(&ip, &op, 32), std::runtime_error);

    // Switching away and back must not wait for a block that ended by throwing.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // The switches run on a thread of their own, so that a hang can be noticed. It is detached
    // because joining a stuck thread would hang as well, and it holds its own share of the flag so
    // that the flag lives as long as either side needs it.
    std::thread([&container, finished] {
        container.SetSlimmableSize(0.0);
        container.SetSlimmableSize(1.0);
        finished->store(true);
    }).detach();
    // Waits at most about 5 seconds: 500 rounds of 10 ms.
    for (int i = 0; i < 500 && !finished->load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!finished->load())
    {
        ADD_FAILURE() << "switching back to the submodel hangs";
        // Returning would destroy the model while the stuck thread still uses it, so the process
        // ends at once without running destructors.
        std::_Exit(1);
    }
    // The chain's gain of 2 shows that it is selected and works again after the exception; one
    // frame fits the prepared 16.
    EXPECT_EQ(gain_of_one_sample(*model), 2.0);
}

TEST(SlimmableContainer, ProcessNeitherAllocatesNorLocks)
{
    auto model = neural::get_dsp(graded_container({0.5, 1.0}));
    model->Reset(48000.0, 128);
    std::vector<double> in(128, 0.5), out(128, 0.0);
    double* ip = in.data();
    double* op = out.data();
    // Starts after Reset and after the buffers exist, since those steps may allocate.
    testsupport::ScopedAllocCounter counter;
    model->process(&ip, &op, 128);
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.locks(), 0u);
}

} // namespace
