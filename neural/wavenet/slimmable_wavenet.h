#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "neural/dsp.h"
#include "neural/model.h"
#include "neural/slimmable.h"
#include "neural/wavenet/params.h"

// A WaveNet trained so that narrower versions of it (fewer channels per layer
// array) still work when their weights are cut out of the full tensors. The
// full weights are kept; a narrower general WaveNet is built on request on the
// control thread and handed to the audio thread at a block boundary.
namespace neural::slimmable_wavenet {

class SlimmableWavenet : public DSP, public SlimmableModel
{
public:
    struct StagedSlimModel
    {
        std::shared_ptr<DSP> model;
        std::vector<int> channels;
    };

    SlimmableWavenet(std::vector<wavenet::LayerArrayParams> layer_array_params,
                     std::vector<std::vector<int>> allowed_channels, int in_channels, float head_scale, bool with_head,
                     nlohmann::json condition_dsp, std::vector<float> full_weights, double expected_sample_rate);
    ~SlimmableWavenet() override;

    void prewarm() override;
    void process(double** input, double** output, int num_frames) override;
    int GetPrewarmSamples() override { return 0; }
    void Reset(double sample_rate, int max_buffer_size) override;
    void SetPrewarmOnReset(bool prewarm) override;
    // Reaches the active and the staged model, and the block size models
    // built later are prepared for.
    void SetMaxBufferSize(int size) override;
    // The running model's and the staged one's: a switch never holds more
    // than two, and checks the two before it prepares the new one.
    std::int64_t GetBlockMemoryBytes(int size, double sample_rate) override;
    // The full-width model's.
    std::int64_t GetWorkPerSample() override { return full_work; }

    void SetSlimmableSize(double size) override;
    std::vector<double> GetSlimmableSizeBreakpoints() const override;

    // A WaveNet whose layer array k has channels[k] channels, its weights cut
    // out of the full ones.
    std::unique_ptr<DSP> _create_wavenet_for_channels(const std::vector<int>& channels) const;

    // Control side: the widths last requested (running, or waiting for the
    // audio thread) and the model waiting for the audio thread, or null.
    std::vector<int> RequestedChannels() const;
    const DSP* PendingModel() const;

    // Consumes one pointwise tensor (out rows of in values, then out bias
    // values when `bias`) and appends its leading keep_out rows and keep_in
    // columns (and the first keep_out bias values) to `destination`.
    static void extract_conv1x1(std::vector<float>::const_iterator& it, std::vector<float>::const_iterator end, int in,
                                int out, int keep_in, int keep_out, bool bias, std::vector<float>& destination);

private:
    std::vector<int> channels_for_size(double size) const;
    std::vector<int> full_channels() const;
    void prepare_new_model(DSP& model) const;
    void collect_retired();
    void park_retired(StagedSlimModel* record);
    // Under control_mutex: the bytes of the active and the staged model.
    std::int64_t held_bytes(int size, double sample_rate);
    void note_held_bytes(int size, double sample_rate);

    std::vector<wavenet::LayerArrayParams> layer_array_params;
    std::vector<std::vector<int>> allowed_channels;
    int wavenet_in_channels;
    float head_scale;
    bool with_head;
    nlohmann::json condition_dsp;
    std::vector<float> full_weights;

    // Audio side: the model `process` runs and its widths.
    std::shared_ptr<DSP> active_model;
    std::vector<int> active_channels;

    // Hand-over slot, owned by whoever holds the pointer. The control thread
    // stores a reset model; `process` exchanges it out and adopts it. A plain
    // atomic pointer keeps the audio side free of locks (atomic shared-pointer
    // operations take a lock inside the standard library).
    std::atomic<StagedSlimModel*> staged{nullptr};
    // Records of adopted models, each now holding the model it replaced;
    // released by the control thread so the audio thread frees nothing.
    // Between two control calls at most two models can be adopted (one staged
    // before the first call's collection and one staged by that call), so two
    // slots always leave the audio thread a free one.
    std::atomic<StagedSlimModel*> retired[2] = {nullptr, nullptr};

    // Control side, under control_mutex: the widths last requested (what runs
    // once the pending model is adopted) and the widths running until then.
    mutable std::mutex control_mutex;
    std::vector<int> requested_channels;
    std::vector<int> superseded_channels;
    // The block buffers of those two models, at the block size they run at.
    std::int64_t requested_bytes = 0;
    std::int64_t superseded_bytes = 0;
    std::int64_t full_work = 0;

    int reset_max_buffer_size = 0;
    double reset_sample_rate = 0.0;
};

// Reads the config in place; it must outlive this object (as it does in a
// load).
class SlimmableWavenetConfig : public ModelConfig
{
public:
    SlimmableWavenetConfig(const nlohmann::json& config, double expected_sample_rate)
        : config(config)
        , expected_sample_rate(expected_sample_rate)
    {
    }
    std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;

private:
    const nlohmann::json& config;
    double expected_sample_rate;
};

} // namespace neural::slimmable_wavenet
