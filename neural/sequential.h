#pragma once

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "neural/dsp.h"
#include "neural/model.h"

// "Sequential": complete models in series; child i's output feeds child i + 1.
namespace neural::sequential {

class SequentialModel : public DSP
{
public:
    SequentialModel(std::vector<std::unique_ptr<DSP>> models, double expected_sample_rate);

    void prewarm() override;
    void process(double** input, double** output, int num_frames) override;
    int GetPrewarmSamples() override;
    void Reset(double sample_rate, int max_buffer_size) override;
    void SetPrewarmOnReset(bool prewarm) override;
    // The children's and the junctions', one per channel between two
    // children; the children's at the rate they are reset at.
    std::int64_t GetBlockMemoryBytes(int size, double sample_rate) override;
    std::int64_t GetWorkPerSample() override;

    int NumModels() const { return static_cast<int>(models.size()); }
    DSP& Model(int index) { return *models.at(static_cast<std::size_t>(index)); }

protected:
    // The junction buffers and every child, so no child is ever handed a
    // block longer than it was told about.
    void size_buffers_(BufferSizer& sizer, int size) override;

private:
    void _size_stage_buffers(BufferSizer& sizer, int size);
    void restore_child_prewarm_states(const std::vector<bool>& states);

    std::vector<std::unique_ptr<DSP>> models;
    std::vector<std::vector<std::vector<double>>> stage_buffers;
    std::vector<std::vector<double*>> stage_pointers;
};

// Reads the config in place: a file's children are never copied, however
// deep they nest. The config must outlive this object (as it does in a load).
class SequentialConfig : public ModelConfig
{
public:
    explicit SequentialConfig(const nlohmann::json& config)
        : config(config)
    {
    }
    std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;

private:
    const nlohmann::json& config;
};

// The returned config refers to `config`, which must outlive it.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double expected_sample_rate);

} // namespace neural::sequential
