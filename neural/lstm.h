#pragma once

#include "neural/dsp.h"
#include "neural/model.h"

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

// A stack of LSTM layers run one frame at a time, followed by a linear head
// from the last hidden state to the output channels.
namespace neural::lstm {

struct LSTMConfig : public ModelConfig
{
    int num_layers = 0;
    int input_size = 0;
    int hidden_size = 0;
    int in_channels = 1;
    int out_channels = 1;

    std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;
};

// Registered parser for "LSTM". Refuses negative layer counts, sizes below 1
// and more audio input channels than the first layer has inputs.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);

// Number of weights a configuration consumes. Computed in double so that absurd
// sizes cannot overflow; exact for every count a real weight list can reach.
double weight_count(const LSTMConfig& config);

// One layer. The gate rows are ordered input, forget, cell candidate, output.
class LSTMCell
{
public:
    // Reads weight (row-major), bias, initial hidden state and initial cell
    // state from the iterator, advancing it.
    LSTMCell(int input_size, int hidden_size, std::vector<float>::iterator& weights);

    void process_(const Eigen::Ref<const Eigen::VectorXf>& input);

    // The hidden state after the last step (the tail of xh).
    Eigen::Ref<const Eigen::VectorXf> get_hidden_state() const;
    const Eigen::VectorXf& get_cell_state() const { return cell_state; }

    static double weight_count(int input_size, int hidden_size);

private:
    Eigen::MatrixXf weight; // 4H x (I + H)
    Eigen::VectorXf bias;   // 4H
    Eigen::VectorXf xh;     // current input followed by the hidden state
    Eigen::VectorXf ifgo;   // gate pre-activations
    Eigen::VectorXf cell_state;
    int input_size;
    int hidden_size;
};

class LSTM : public DSP
{
public:
    // The weight list must hold at least weight_count() values (checked by
    // LSTMConfig::create before this runs); extra values are ignored.
    LSTM(const LSTMConfig& config, std::vector<float>& weights, double expected_sample_rate);

    void process(double** input, double** output, const int num_frames) override;
    int GetPrewarmSamples() override;
    std::int64_t GetWorkPerSample() override;

protected:
    void _process_sample();

    Eigen::MatrixXf head_weight;
    Eigen::VectorXf head_bias;
    std::vector<LSTMCell> layers;
    Eigen::VectorXf input_vector;
    Eigen::VectorXf output_vector;
    std::int64_t num_weights = 0;
};

} // namespace neural::lstm
