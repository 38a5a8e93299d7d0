#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "neural/dsp.h"
#include "neural/model.h"
#include "neural/slimmable.h"

// "SlimmableContainer": several complete models of increasing size, exactly
// one of which runs at a time; the size chosen through SlimmableModel picks it.
namespace neural::container {

struct Submodel
{
    double max_value;
    std::unique_ptr<DSP> model;
};

class ContainerModel : public DSP, public SlimmableModel
{
public:
    ContainerModel(std::vector<Submodel> submodels, double expected_sample_rate);

    void prewarm() override;
    void process(double** input, double** output, int num_frames) override;
    int GetPrewarmSamples() override;
    void Reset(double sample_rate, int max_buffer_size) override;
    void SetPrewarmOnReset(bool prewarm) override;
    // Also sizes the active submodel, so it never receives a longer block
    // than it was told about; the others are sized when they are selected.
    void SetMaxBufferSize(int size) override;
    // Every submodel at rest, and the one running with its blocks' buffers:
    // the largest total that switching can give.
    std::int64_t GetBlockMemoryBytes(int size, double sample_rate) override;
    // The largest submodel's: one runs at a time.
    std::int64_t GetWorkPerSample() override;

    // Resets the submodel the size selects before the audio thread sees it;
    // the one switched away from gives back its blocks' buffers once the
    // audio thread has left it (the calling thread waits at most a block).
    void SetSlimmableSize(double size) override;
    std::vector<double> GetSlimmableSizeBreakpoints() const override;

    std::size_t ActiveIndex() const { return active_index.load(); }
    std::size_t NumSubmodels() const { return submodels.size(); }
    DSP& SubmodelAt(std::size_t index) { return *submodels.at(index).model; }

private:
    static constexpr std::size_t kAudioIdle = static_cast<std::size_t>(-1);

    std::size_t index_for_size(double size) const;
    void wait_until_audio_leaves(std::size_t index) const;

    std::vector<Submodel> submodels;
    // The submodel published for the audio thread; written only under
    // switch_mutex, after the submodel has been reset.
    std::atomic<std::size_t> active_index;
    std::mutex switch_mutex;
    // The submodel the audio thread is inside, or kAudioIdle between blocks.
    // A control thread about to reset a submodel waits until the audio thread
    // is no longer inside it; the audio thread itself never waits.
    std::atomic<std::size_t> audio_index{kAudioIdle};
};

// Reads the config in place: a file's submodels are never copied, however
// deep they nest. The config must outlive this object (as it does in a load).
class ContainerConfig : public ModelConfig
{
public:
    // The file's rate reaches create() from the loader.
    explicit ContainerConfig(const nlohmann::json& config)
        : config(config)
    {
    }
    std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;

private:
    const nlohmann::json& config;
};

// The returned config refers to `config`, which must outlive it.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double expected_sample_rate);

} // namespace neural::container
