/*
 * Provides a model that multiplies summed inputs by gains while counting how its owner calls it.
 * The loader reaches it through the name Probe: the registered parser makes a ProbeConfig, whose
 * create builds the ProbeModel. While process runs it raises a shared marker that Reset and
 * SetMaxBufferSize look at, so overlapping calls are counted rather than thrown, and tests read
 * the counters afterwards. SetMaxBufferSize must come before process, since it sets the block
 * length that process measures against.
 */
#pragma once

// A tiny registered architecture for tests of the model containers: it
// records how it is driven and fails loudly when it is driven wrongly.
//
// "config": {"in_channels": 1, "out_channels": 1, "prewarm_samples": 0,
//            "throw_on_reset": false}
// "weights": one gain per output channel; output c = gain[c] x (sum of the
// inputs).

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "neural/dsp.h"
#include "neural/model.h"

namespace probe {

class ProbeModel : public neural::DSP
{
public:
    ProbeModel(int in, int out, int prewarm_samples, bool throw_on_reset, std::vector<float> gains,
               double expected_sample_rate)
        : DSP(in, out, expected_sample_rate)
        , prewarm_samples(prewarm_samples)
        , throw_on_reset(throw_on_reset)
        , gains(std::move(gains))
    {
        // Needs this->, because the parameter of the same name has already been moved from.
        if (static_cast<int>(this->gains.size()) != out)
            throw std::runtime_error("probe: one gain per output channel");
    }

    void process(double** input, double** output, int num_frames) override
    {
        // fetch_add returns the value before the addition: 0 means this call is alone, 1 that
        // another is still running. The block is processed either way.
        if (inside.fetch_add(1) != 0)
            overlapping_calls.fetch_add(1);
        // After SetMaxBufferSize(64) a block of 65 counts as oversized. Before the first call
        // scratch is empty, so a block of even one frame counts.
        if (num_frames > static_cast<int>(scratch.size()))
            oversized_blocks.fetch_add(1);
        for (int t = 0; t < num_frames; ++t)
        {
            // The inputs of a frame are summed before its outputs are written, so both may share
            // buffers. Inputs 1 and 2 with gains 0.5 and -2 give 1.5 and -6.
            double sum = 0.0;
            for (int c = 0; c < in_channels; ++c)
                sum += input[c][t];
            // Plain (non-atomic) state: a data race detector sees any
            // overlap with SetMaxBufferSize or Reset.
            if (t < static_cast<int>(scratch.size()))
                scratch[static_cast<std::size_t>(t)] = sum;
            for (int c = 0; c < out_channels; ++c)
                output[c][t] = gains[static_cast<std::size_t>(c)] * sum;
        }
        processed_frames.fetch_add(num_frames);
        inside.fetch_sub(1);
    }

    void Reset(double sample_rate, int max_buffer_size_) override
    {
        if (inside.load() != 0)
            overlapping_calls.fetch_add(1);
        // Counted before the throw, so a refused reset still shows in resets, while the base class
        // is left untouched.
        resets.fetch_add(1);
        if (throw_on_reset)
            throw std::runtime_error("probe: reset refused");
        DSP::Reset(sample_rate, max_buffer_size_);
    }

    void prewarm() override
    {
        prewarms.fetch_add(1);
        DSP::prewarm();
    }

    void SetMaxBufferSize(int size) override
    {
        if (inside.load() != 0)
            overlapping_calls.fetch_add(1);
        DSP::SetMaxBufferSize(size);
        // A negative size becomes 0 here; cast directly to size_t it would ask for a vast array.
        scratch.assign(static_cast<std::size_t>(size > 0 ? size : 0), 0.0);
    }

    int GetPrewarmSamples() override { return prewarm_samples; }

    const int prewarm_samples;
    const bool throw_on_reset;
    std::vector<float> gains;
    std::vector<double> scratch;
    // Atomic so that a test thread may read the counts while another thread is processing.
    std::atomic<int> inside{0};
    std::atomic<int> overlapping_calls{0};
    std::atomic<int> oversized_blocks{0};
    std::atomic<int> resets{0};
    std::atomic<int> prewarms{0};
    std::atomic<long long> processed_frames{0};
};

class ProbeConfig : public neural::ModelConfig
{
public:
    explicit ProbeConfig(const nlohmann::json& config)
        : config(config)
    {
    }
    std::unique_ptr<neural::DSP> create(std::vector<float> weights, double expected_sample_rate) override
    {
        // Defaults apply to missing keys only; a value of the wrong JSON type throws and refuses
        // the file.
        return std::make_unique<ProbeModel>(config.value("in_channels", 1), config.value("out_channels", 1),
                                            config.value("prewarm_samples", 0), config.value("throw_on_reset", false),
                                            std::move(weights), expected_sample_rate);
    }

private:
    // A copy, because the parser gets its JSON by reference and create runs after the parser has
    // returned.
    nlohmann::json config;
};

// Being inline, this is one object however many source files include the header, so the name is
// registered once; a second registration would throw.
inline const neural::ConfigParserHelper kProbeRegistration("Probe", [](const nlohmann::json& config, double) {
    return std::make_unique<ProbeConfig>(config);
});

// A complete model file of the probe architecture.
inline nlohmann::json probe_file(std::vector<float> gains, nlohmann::json config = nlohmann::json::object(),
                                 double sample_rate = -1.0)
{
    nlohmann::json file = {{"version", "0.7.0"}, {"architecture", "Probe"}, {"config", config}, {"weights", gains}};
    // With -1.0 the key is left out altogether, so the loader meets a file that names no rate.
    if (sample_rate != -1.0)
        file["sample_rate"] = sample_rate;
    return file;
}

// The message a model file is refused with, or "(loaded)".
inline std::string load_error(const nlohmann::json& file)
{
    try
    {
        neural::get_dsp(file);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(loaded)";
}

} // namespace probe
