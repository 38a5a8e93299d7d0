#include "neural/linear.h"

#include "neural/buffer_sizer.h"
#include "neural/linear_resample.h"
#include "neural/model_limits.h"

#include <Eigen/Core>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace neural {
namespace {

constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();

// Sizes the history may be asked for: the receptive field plus 32 blocks must
// stay addressable with an int.
bool history_fits(std::int64_t receptiveField, std::int64_t maxBufferSize)
{
    return receptiveField + 32 * maxBufferSize <= kIntMax;
}

// The history kept: the receptive field and one block at the least, with
// slack of one receptive field, so that a rewind (a copy of the receptive
// field) costs at most one sample per sample processed; 32 blocks or 32
// receptive fields of slack would be memory no convolution reads.
std::int64_t history_size(std::int64_t receptiveField, std::int64_t blockSize)
{
    return receptiveField + std::max(receptiveField, blockSize);
}

std::int64_t response_count(int inChannels, int outChannels)
{
    return inChannels == outChannels ? 1 : std::max(inChannels, outChannels);
}

std::int64_t bias_count(int inChannels, int outChannels)
{
    return inChannels == outChannels ? 1 : outChannels;
}

// Checks everything the Buffer part depends on before it is built, so a bad
// file can never make it allocate a history sized from nonsense.
int checked_receptive_field(const linear::LinearConfig& c, std::size_t weightCount)
{
    if (c.in_channels < 1 || c.out_channels < 1)
        throw std::runtime_error("Channel counts must be positive");
    if (c.in_channels > kMaxLinearChannels || c.out_channels > kMaxLinearChannels)
        throw std::runtime_error("Linear channel counts must be at most " + std::to_string(kMaxLinearChannels) +
                                 " (in_channels " + std::to_string(c.in_channels) + ", out_channels " +
                                 std::to_string(c.out_channels) + ")");
    if (c.receptive_field < 1)
        throw std::runtime_error("Linear receptive field must be at least 1");
    if (!(c.out_channels == 1 || c.in_channels == 1 || c.in_channels == c.out_channels))
        throw std::runtime_error("Linear requires equal channel counts or one input/output channel");
    const std::string tooLong =
        linear_taps_error(c.receptive_field, std::max<std::int64_t>(c.in_channels, c.out_channels));
    if (!tooLong.empty())
        throw std::runtime_error(tooLong);
    const std::int64_t expected =
        static_cast<std::int64_t>(c.receptive_field) * response_count(c.in_channels, c.out_channels) +
        (c.bias ? bias_count(c.in_channels, c.out_channels) : 0);
    if (static_cast<std::uint64_t>(expected) != weightCount)
        throw std::runtime_error("Linear parameter count does not match impulse responses and output biases");
    if (!history_fits(c.receptive_field, c.receptive_field))
        throw std::length_error("Linear input buffer is too large");
    return c.receptive_field;
}

std::vector<float> reversed(const float* taps, std::size_t count)
{
    return std::vector<float>(std::make_reverse_iterator(taps + count), std::make_reverse_iterator(taps));
}

// Reads an integer key; a float is accepted only when it holds a whole number
// that fits, so a malformed file cannot smuggle in a truncated or wrapped count.
int read_int(const nlohmann::json& config, const char* key, int fallback, bool required)
{
    if (!config.contains(key))
    {
        if (required)
            throw std::runtime_error(std::string("Linear configuration is missing \"") + key + "\".");
        return fallback;
    }
    const nlohmann::json& value = config.at(key);
    double number = 0.0;
    if (value.is_number_unsigned())
        number = static_cast<double>(value.get<std::uint64_t>());
    else if (value.is_number_integer())
        number = static_cast<double>(value.get<std::int64_t>());
    else
        number = value.get<double>(); // JSON type error for anything but a number
    if (!(number == std::floor(number)) || number < std::numeric_limits<int>::min() || number > kIntMax)
        throw std::runtime_error(std::string("Linear configuration value \"") + key + "\" must be a 32-bit integer.");
    return static_cast<int>(number);
}

const ConfigParserHelper registerLinear("Linear", linear::create_config);

} // namespace

const LinearFFTDispatchRow _LINEAR_FFT_DISPATCH[7] = {
    {1024, LinearImplementation::Direct, 128, 256},
    {2048, LinearImplementation::PartitionedFft, 128, 512},
    {4096, LinearImplementation::PartitionedFft, 128, 1024},
    {8192, LinearImplementation::PartitionedFft, 128, 2048},
    {48000, LinearImplementation::PartitionedFft, 64, 4096},
    {240000, LinearImplementation::PartitionedFft, 64, 8192},
    {2147483647, LinearImplementation::PartitionedFft, 64, 8192},
};

const LinearFFTDispatchRow& linear_fft_dispatch_row(int receptiveField)
{
    for (const auto& row : _LINEAR_FFT_DISPATCH)
        if (row.maxReceptiveField >= receptiveField)
            return row;
    return _LINEAR_FFT_DISPATCH[6];
}

Linear::Linear(const linear::LinearConfig& config, std::vector<float> weights, double expected_sample_rate)
    : Buffer(config.in_channels, config.out_channels, checked_receptive_field(config, weights.size()), 0,
             expected_sample_rate)
    , requestedImplementation(config.implementation)
    , num_weights(static_cast<std::int64_t>(weights.size()))
{
    const auto taps = static_cast<std::size_t>(config.receptive_field);
    const auto responseTotal = static_cast<std::size_t>(response_count(config.in_channels, config.out_channels));
    for (std::size_t r = 0; r < responseTotal; ++r)
        responses.emplace_back(weights.begin() + static_cast<std::ptrdiff_t>(r * taps),
                               weights.begin() + static_cast<std::ptrdiff_t>((r + 1) * taps));
    trainedResponses = responses;
    _configure_weights();

    biases.assign(static_cast<std::size_t>(out_channels), 0.0f);
    if (config.bias)
    {
        const std::size_t first = responseTotal * taps;
        if (bias_count(config.in_channels, config.out_channels) == 1)
            std::fill(biases.begin(), biases.end(), weights[first]);
        else
            std::copy(weights.begin() + static_cast<std::ptrdiff_t>(first), weights.end(), biases.begin());
    }

    // Many channel pairs can share one response, so a few taps in the file
    // may ask for histories and spectra for each pair: counted with the
    // file's other models before they are built.
    reserve_built_memory("Linear", GetBlockMemoryBytes(0, kSameRate));
    _set_receptive_field(receptive_field, receptive_field);
    BufferSizer sizer = BufferSizer::allocating();
    _size_implementation(sizer, receptive_field);
}

Linear::~Linear() = default;

int Linear::_pair_count() const
{
    return std::max(in_channels, out_channels);
}

bool Linear::SupportsArbitrarySampleRate()
{
    return std::isfinite(expected_sample_rate) && expected_sample_rate > 0.0;
}

void Linear::_configure_weights()
{
    kernels.clear();
    for (const auto& response : responses)
        kernels.push_back(reversed(response.data(), response.size()));
}

void Linear::_size_implementation(BufferSizer& sizer, std::int64_t length)
{
    LinearImplementation chosen = requestedImplementation;
    if (chosen == LinearImplementation::Auto)
        chosen = linear_fft_dispatch_row(static_cast<int>(length)).automatic;
    if (chosen == LinearImplementation::PartitionedFft)
        _configure_fft_state(sizer, length);
    else if (sizer.allocates())
    {
        fftState.reset();
        headKernels.clear();
    }
    if (sizer.allocates())
        activeImplementation = chosen;
}

void Linear::_size_buffers(BufferSizer& sizer, std::int64_t length, int maxBufferSize)
{
    // The responses at the processing rate and their reversed copies.
    const auto responseCount = static_cast<std::int64_t>(trainedResponses.size());
    sizer.add(2 * responseCount * length * static_cast<std::int64_t>(sizeof(float)));
    size_histories_(sizer, history_size(length, maxBufferSize), maxBufferSize);
    _size_implementation(sizer, length);
}

double Linear::_run_length(double sampleRate) const
{
    const double trainedLength = static_cast<double>(trainedResponses.front().size());
    const bool resample = expected_sample_rate != -1.0 && expected_sample_rate != sampleRate;
    return resample ? std::ceil(trainedLength * (sampleRate / expected_sample_rate)) : trainedLength;
}

std::int64_t Linear::GetBlockMemoryBytes(int maxBufferSize, double sampleRate)
{
    // A rate a Reset refuses, or responses longer than it accepts, are
    // refused by that Reset with their own error; they count what it allows.
    std::int64_t length = receptive_field;
    if (sampleRate != kSameRate && std::isfinite(sampleRate) && sampleRate > 0.0)
        length = static_cast<std::int64_t>(std::min(_run_length(sampleRate), static_cast<double>(kMaxLinearTaps)));
    BufferSizer sizer = BufferSizer::counting();
    _size_buffers(sizer, length, maxBufferSize);
    return sizer.bytes();
}

std::int64_t Linear::GetWorkPerSample()
{
    // Every tap of every pair, on every sample (one response may serve them
    // all), and at least the file's weights.
    return std::max(num_weights, static_cast<std::int64_t>(trainedResponses.front().size()) * _pair_count());
}

void Linear::SetMaxBufferSize(int maxBufferSize)
{
    if (maxBufferSize < 0 || !history_fits(receptive_field, maxBufferSize))
        throw std::length_error("Linear input buffer is too large");
    check_block_memory_(maxBufferSize);
    max_buffer_size = maxBufferSize;
    BufferSizer sizer = BufferSizer::allocating();
    _size_buffers(sizer, receptive_field, maxBufferSize);
}

void Linear::Reset(double sample_rate, int maxBufferSize)
{
    if (!(std::isfinite(sample_rate) && sample_rate > 0.0))
        throw std::invalid_argument("Linear processing sample rate must be finite and positive");
    if (expected_sample_rate != -1.0 && !(std::isfinite(expected_sample_rate) && expected_sample_rate > 0.0))
        throw std::invalid_argument("Linear training sample rate must be finite and positive, or unknown (-1)");
    if (maxBufferSize < 0)
        throw std::invalid_argument("Linear maximum buffer size must be non-negative");

    // The resampled length, and what it takes, are checked before anything
    // is resampled: a model trained at 100 Hz run at 48 kHz asks for 480
    // times its taps.
    const bool resample = expected_sample_rate != -1.0 && expected_sample_rate != sample_rate;
    const std::string tooLong = linear_taps_error(_run_length(sample_rate), _pair_count());
    if (!tooLong.empty())
        throw std::length_error(tooLong);
    if (!history_fits(static_cast<std::int64_t>(_run_length(sample_rate)), maxBufferSize))
        throw std::length_error("Linear input buffer is too large");
    check_block_memory(GetBlockMemoryBytes(maxBufferSize, sample_rate), maxBufferSize);

    std::vector<std::vector<float>> resampled = trainedResponses;
    if (resample)
        for (auto& response : resampled)
            response = resample_impulse_response(response, expected_sample_rate, sample_rate);

    const auto newLength = static_cast<std::int64_t>(resampled.front().size());
    if (!history_fits(newLength, maxBufferSize))
        throw std::length_error("Linear input buffer is too large");

    responses = std::move(resampled);
    receptive_field = static_cast<int>(newLength);
    _configure_weights();

    external_sample_rate = sample_rate;
    SetMaxBufferSize(maxBufferSize);
    if (prewarm_on_reset)
        prewarm();
}

void Linear::_update_buffers_(double** input, int num_frames)
{
    // As the Buffer's, but the history need only hold the receptive field and
    // the block: it grows (allocating) only for a block beyond the promised size.
    const std::int64_t needed = receptive_field + static_cast<std::int64_t>(num_frames);
    for (auto& history : input_buffers)
        if (static_cast<std::int64_t>(history.size()) < needed)
            history.assign(static_cast<std::size_t>(history_size(receptive_field, num_frames)), 0.0f);
    if (input_buffer_offset + num_frames > static_cast<std::int64_t>(input_buffers[0].size()))
        _rewind_buffers_();
    for (int c = 0; c < in_channels; ++c)
    {
        float* history = input_buffers[static_cast<std::size_t>(c)].data() + input_buffer_offset;
        for (int i = 0; i < num_frames; ++i)
            history[i] = static_cast<float>(input[c][i]);
    }
}

void Linear::process(double** input, double** output, int num_frames)
{
    if (num_frames < 1)
        return;
    _update_buffers_(input, num_frames);
    if (activeImplementation == LinearImplementation::PartitionedFft && fftState)
        _process_fft(output, num_frames);
    else
        _process_direct(output, num_frames);
    input_buffer_offset += num_frames;
}

void Linear::_process_direct(double** output, int num_frames)
{
    for (int o = 0; o < out_channels; ++o)
        std::fill(output[o], output[o] + num_frames, static_cast<double>(biases[static_cast<std::size_t>(o)]));

    const Eigen::Index taps = receptive_field;
    for (int pair = 0; pair < _pair_count(); ++pair)
    {
        const float* history = input_buffers[static_cast<std::size_t>(_pair_input(pair))].data();
        const auto& kernelTaps = kernels[static_cast<std::size_t>(_pair_response(pair))];
        const Eigen::Map<const Eigen::VectorXf> kernel(kernelTaps.data(), taps);
        double* out = output[_pair_output(pair)];
        const std::int64_t first = input_buffer_offset - receptive_field + 1;
        for (int i = 0; i < num_frames; ++i)
        {
            const Eigen::Map<const Eigen::VectorXf> window(history + first + i, taps);
            out[i] += static_cast<double>(kernel.dot(window));
        }
    }
}

namespace linear {

LinearImplementation parse_implementation(const std::string& text)
{
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "auto")
        return LinearImplementation::Auto;
    if (lower == "direct" || lower == "legacy" || lower == "old")
        return LinearImplementation::Direct;
    if (lower == "fft" || lower == "partitioned_fft" || lower == "partitioned-fft")
        return LinearImplementation::PartitionedFft;
    throw std::runtime_error("Unsupported Linear implementation: " + text);
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*expected_sample_rate*/)
{
    auto parsed = std::make_unique<LinearConfig>();
    parsed->receptive_field = read_int(config, "receptive_field", 0, true);
    if (!config.contains("bias"))
        throw std::runtime_error("Linear configuration is missing \"bias\".");
    parsed->bias = config.at("bias").get<bool>();
    parsed->in_channels = read_int(config, "in_channels", 1, false);
    parsed->out_channels = read_int(config, "out_channels", 1, false);
    parsed->implementation = parse_implementation(config.value("implementation", std::string("auto")));
    return parsed;
}

std::unique_ptr<DSP> LinearConfig::create(std::vector<float> weights, double expected_sample_rate)
{
    return std::make_unique<Linear>(*this, std::move(weights), expected_sample_rate);
}

} // namespace linear
} // namespace neural
