#pragma once

#include "neural/dsp.h"
#include "neural/linear_fft.h"
#include "neural/model.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace neural {

namespace linear {
class LinearConfig;
}

// A learned multichannel FIR filter with optional output biases. Runs at any
// sample rate: Reset resamples the impulse responses to the processing rate.
// Short filters are convolved directly, long ones by a non-uniform partitioned
// FFT convolution whose work is spread over the samples of each block.
class Linear : public Buffer
{
public:
    Linear(const linear::LinearConfig& config, std::vector<float> weights, double expected_sample_rate);
    ~Linear() override;

    void process(double** input, double** output, int num_frames) override;
    bool SupportsArbitrarySampleRate() override;
    void Reset(double sample_rate, int max_buffer_size) override;
    void SetMaxBufferSize(int maxBufferSize) override;
    std::int64_t GetBlockMemoryBytes(int maxBufferSize, double sample_rate) override;
    std::int64_t GetWorkPerSample() override;
    void _update_buffers_(double** input, int num_frames) override;

    LinearImplementation GetActiveImplementation() const { return activeImplementation; }
    // The partitioned convolution's state; null while the direct path runs.
    const LinearFFTState* GetFFTState() const { return fftState.get(); }
    // The impulse responses at the current processing rate.
    const std::vector<std::vector<float>>& GetResponses() const { return responses; }

private:
    std::vector<std::vector<float>> kernels;     // whole responses, reversed
    std::vector<std::vector<float>> headKernels; // first N0 taps, reversed
    std::vector<float> biases;                   // one per output channel
    std::vector<std::vector<float>> trainedResponses;
    std::vector<std::vector<float>> responses;
    LinearImplementation requestedImplementation;
    LinearImplementation activeImplementation = LinearImplementation::Direct;
    std::int64_t num_weights = 0;
    std::unique_ptr<LinearFFTState> fftState;

    int _pair_count() const;
    int _pair_input(int pair) const { return in_channels == 1 ? 0 : pair; }
    int _pair_response(int pair) const { return responses.size() == 1 ? 0 : pair; }
    int _pair_output(int pair) const { return out_channels == 1 ? 0 : pair; }

    void _configure_weights();
    // The length of the responses at a processing rate, before any limit.
    double _run_length(double sampleRate) const;
    // Sizes what blocks of up to maxBufferSize frames need with responses of
    // length taps: the histories, the output scratch and the implementation's
    // state (built when the sizer allocates).
    void _size_buffers(BufferSizer& sizer, std::int64_t length, int maxBufferSize);
    void _size_implementation(BufferSizer& sizer, std::int64_t length);
    void _configure_fft_state(BufferSizer& sizer, std::int64_t length);

    void _process_direct(double** output, int num_frames);
    void _process_fft(double** output, int num_frames);
    // Moves a tier's pending job on by frames samples of its schedule.
    void _advance_fft_job(LinearFFTState::Tier& tier, int pair, int frames);
    // Transforms a tier's completed input block (its last sample is lastSample) and queues its job.
    void _start_fft_job(LinearFFTState::Tier& tier, int pair, std::int64_t lastSample);
    // Redoes a job's sum when its plain products overflowed into NaN.
    void _accumulate_with_infinities(LinearFFTState::Tier& tier, int pair);
};

namespace linear {

class LinearConfig : public ModelConfig
{
public:
    int receptive_field = 0;
    bool bias = false;
    int in_channels = 1;
    int out_channels = 1;
    LinearImplementation implementation = LinearImplementation::Auto;

    std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;
};

// Parser registered under "Linear".
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double expected_sample_rate);

// The implementation named in a configuration ("auto", "direct", "fft", ...), in any case.
LinearImplementation parse_implementation(const std::string& text);

} // namespace linear
} // namespace neural
