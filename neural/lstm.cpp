/*
 * Turns a JSON config and a flat weight list into a recurrent network and runs it one frame at a
 * time. The parser checks the sizes, then the constructor checks the weight count and hands one
 * iterator through the layers and on to the head, so the order of reads fixes the order of the
 * list. While running, each layer feeds its hidden state to the next within the same frame. Hidden
 * and cell states persist between process calls, so splitting a signal into different block
 * lengths does not change the result.
 */
#include "neural/lstm.h"

#include "neural/model_limits.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>

namespace neural::lstm {

namespace {

// For very negative v the exponential overflows to infinity and the quotient becomes 0, so the
// result stays within 0 to 1.
float sigmoid(float v)
{
    return 1.0f / (std::exp(-v) + 1.0f);
}

// Goes element by element because Eigen stores this matrix column by column while the list runs
// along rows. There is no bounds check; the LSTM constructor compares the total count first.
void read_row_major(Eigen::MatrixXf& m, std::vector<float>::iterator& weights)
{
    for (Eigen::Index r = 0; r < m.rows(); ++r)
        for (Eigen::Index c = 0; c < m.cols(); ++c)
            m(r, c) = *(weights++);
}

// Taking a Ref lets the caller fill part of a larger vector in place, as the cell does with the
// tail of xh.
void read_vector(Eigen::Ref<Eigen::VectorXf> v, std::vector<float>::iterator& weights)
{
    for (Eigen::Index i = 0; i < v.size(); ++i)
        v(i) = *(weights++);
}

// Constructing this object is what registers the parser; a second registration under the same name
// throws.
const ConfigParserHelper lstmRegistration("LSTM", create_config);

} // namespace

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*sample_rate*/)
{
    auto c = std::make_unique<LSTMConfig>();
    // The three sizes are required, as at() throws on a missing key, while the channel counts fall
    // back to 1.
    c->num_layers = config.at("num_layers").get<int>();
    c->input_size = config.at("input_size").get<int>();
    c->hidden_size = config.at("hidden_size").get<int>();
    c->in_channels = config.value("in_channels", 1);
    c->out_channels = config.value("out_channels", 1);

    if (c->num_layers < 0)
        throw std::runtime_error("LSTM num_layers must not be negative, got " + std::to_string(c->num_layers) + ".");
    if (c->input_size < 1)
        throw std::runtime_error("LSTM input_size must be at least 1, got " + std::to_string(c->input_size) + ".");
    if (c->hidden_size < 1)
        throw std::runtime_error("LSTM hidden_size must be at least 1, got " + std::to_string(c->hidden_size) + ".");
    // Each audio input channel fills one entry of the first layer's input.
    if (c->in_channels > c->input_size)
        throw std::runtime_error("LSTM in_channels (" + std::to_string(c->in_channels) +
                                 ") must not exceed input_size (" + std::to_string(c->input_size) + ").");
    return c;
}

double weight_count(const LSTMConfig& config)
{
    // Summed in closed form: the layer count may be anything a file writes,
    // and a refusal must not take longer than reading the file.
    const double h = config.hidden_size;
    double total = 0.0;
    if (config.num_layers > 0)
        total =
            LSTMCell::weight_count(config.input_size, config.hidden_size) +
            static_cast<double>(config.num_layers - 1) * LSTMCell::weight_count(config.hidden_size, config.hidden_size);
    // The head counts even with no layers, because the constructor reads it regardless. One layer
    // with input 1, hidden size 2 and one output needs 36 + 3 = 39 weights.
    return total + static_cast<double>(config.out_channels) * (h + 1.0);
}

std::unique_ptr<DSP> LSTMConfig::create(std::vector<float> weights, double expected_sample_rate)
{
    return std::make_unique<LSTM>(*this, weights, expected_sample_rate);
}

double LSTMCell::weight_count(int input_size, int hidden_size)
{
    const double i = input_size;
    const double h = hidden_size;
    // Gate matrix, gate biases, then the initial hidden and cell states: for I = 1 and H = 2 that
    // is 24 + 8 + 4 = 36. Must match what the constructor reads.
    return 4.0 * h * (i + h) + 4.0 * h + 2.0 * h;
}

LSTMCell::LSTMCell(int input_size_, int hidden_size_, std::vector<float>::iterator& weights)
    : weight(4 * hidden_size_, input_size_ + hidden_size_)
    , bias(4 * hidden_size_)
    , xh(Eigen::VectorXf::Zero(input_size_ + hidden_size_))
    , ifgo(Eigen::VectorXf::Zero(4 * hidden_size_))
    , cell_state(hidden_size_)
    , input_size(input_size_)
    , hidden_size(hidden_size_)
{
    // Reordering these reads would still consume the same number of values, so no check would
    // notice the scrambled weights.
    read_row_major(weight, weights);
    read_vector(bias, weights);
    read_vector(xh.tail(hidden_size), weights);
    read_vector(cell_state, weights);
}

Eigen::Ref<const Eigen::VectorXf> LSTMCell::get_hidden_state() const
{
    // A view into xh rather than a copy, so its contents change with the next process_ call.
    return xh.tail(hidden_size);
}

void LSTMCell::process_(const Eigen::Ref<const Eigen::VectorXf>& input)
{
    const int h = hidden_size;
    // Only the head is replaced; the tail still holds the previous step's hidden state, which the
    // product below needs.
    xh.head(input_size) = input;
    ifgo.noalias() = weight * xh;
    ifgo += bias;
    // Each unit takes one row from each of four blocks of h: with h = 2, unit 1 uses rows 1, 3, 5
    // and 7.
    for (int k = 0; k < h; ++k)
    {
        const float inputGate = sigmoid(ifgo(k));
        const float forgetGate = sigmoid(ifgo(h + k));
        const float candidate = std::tanh(ifgo(2 * h + k));
        const float outputGate = sigmoid(ifgo(3 * h + k));
        cell_state(k) = forgetGate * cell_state(k) + candidate * inputGate;
        // The gates were computed from the previous hidden state above, so it
        // may be overwritten in place now.
        xh(input_size + k) = std::tanh(cell_state(k)) * outputGate;
    }
}

LSTM::LSTM(const LSTMConfig& config, std::vector<float>& weights, double expected_sample_rate)
    : DSP(config.in_channels, config.out_channels, expected_sample_rate)
{
    const double needed = weight_count(config);
    if (needed > static_cast<double>(weights.size()))
    {
        // Fixed notation with no decimals prints a huge count as whole digits instead of an
        // exponent.
        std::ostringstream message;
        message << std::fixed << std::setprecision(0) << "LSTM needs " << needed << " weights but the model file has "
                << weights.size() << ".";
        throw std::runtime_error(message.str());
    }

    num_weights = static_cast<std::int64_t>(weights.size());
    // Entries beyond in_channels keep this zero, since process writes only the first in_channels.
    input_vector = Eigen::VectorXf::Zero(config.input_size);
    output_vector = Eigen::VectorXf::Zero(config.out_channels);

    auto it = weights.begin();
    layers.reserve(static_cast<size_t>(config.num_layers));
    for (int layer = 0; layer < config.num_layers; ++layer)
        layers.emplace_back(layer == 0 ? config.input_size : config.hidden_size, config.hidden_size, it);

    head_weight.resize(config.out_channels, config.hidden_size);
    head_bias.resize(config.out_channels);
    read_row_major(head_weight, it);
    read_vector(head_bias, it);
}

void LSTM::_process_sample()
{
    if (layers.empty())
    {
        // Entries beyond the common channels were zeroed at construction and
        // are never written.
        const int common = std::min(in_channels, out_channels);
        output_vector.head(common) = input_vector.head(common);
        return;
    }
    // Front to back order matters: each later layer must see the state its predecessor has just
    // computed for this frame.
    layers.front().process_(input_vector);
    for (size_t i = 1; i < layers.size(); ++i)
        layers[i].process_(layers[i - 1].get_hidden_state());
    output_vector.noalias() = head_weight * layers.back().get_hidden_state();
    output_vector += head_bias;
}

void LSTM::process(double** input, double** output, const int num_frames)
{
    for (int t = 0; t < num_frames; ++t)
    {
        // All inputs of a frame are read before any output is written, so both may use the same
        // buffers.
        for (int c = 0; c < in_channels; ++c)
            input_vector(c) = static_cast<float>(input[c][t]);
        _process_sample();
        for (int c = 0; c < out_channels; ++c)
            output[c][t] = static_cast<double>(output_vector(c));
    }
}

std::int64_t LSTM::GetWorkPerSample()
{
    // The column count of the head equals the hidden size. Surplus weights in the list raise this
    // figure too.
    return num_weights +
           static_cast<std::int64_t>(layers.size()) * (kRecurrentStepWork + kRecurrentUnitWork * head_weight.cols());
}

int LSTM::GetPrewarmSamples()
{
    // Half a second at the rate the model was trained at.
    const double samples = expected_sample_rate * 0.5;
    // Written as a negation so that NaN also ends here, along with zero and negative rates; 48000
    // passes and gives 24000.
    if (!(samples >= 2.0))
        return 1;
    if (samples >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(samples);
}

} // namespace neural::lstm
