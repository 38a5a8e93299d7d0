#pragma once

#include "dsp/StreamResampler.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace neural {
class DSP;
}

namespace chorusplovan {

struct EmbeddedCapture;

// The pedal's neural captures inside the chain. Each slot holds one model per
// channel. The captures were trained at 48 kHz and always run there: at any
// other host rate every channel gets a resampler pair around its model and a
// short output queue that absorbs the converters' block-to-block jitter.
//
// The models, the converters and the stage's buffers are sized for slices of
// at most `maxSlice` host samples, and longer chunks run through them slice by
// slice: the stage keeps the memory of a short block whatever the host's, and
// its working set stays in the nearer caches.
class ModelStage
{
public:
    enum Slot : int
    {
        Primary = 0,
        BufferedBypass = 1,
        DryOut = 2
    };
    static constexpr int numSlots = 3;
    static constexpr double modelRate = 48000.0;
    static constexpr int downHalfLength = 48;
    static constexpr int queuePrefill = 3;
    // Host samples per slice: the processor's smallest chunk, so that the
    // chunk of a host block of up to 512 samples reaches the models whole.
    static constexpr int maxSlice = 512;

    // One channel's way to 48 kHz and back.
    struct ResampleChain
    {
        StreamResampler up;             // host rate -> 48 kHz
        StreamResampler down;           // 48 kHz -> host rate
        std::vector<float> upBuffer;    // 48 kHz input of the model
        std::vector<float> modelBuffer; // the model's output
        std::vector<float> downBuffer;  // host-rate output of `down`
        std::vector<float> fifo;        // host-rate samples waiting to be delivered
        int fifoFill = queuePrefill;

        void prepare(double hostRate, int sliceLength, int maxBlock48k);
        void reset() noexcept;
        // Forgets what the converters and the queue hold but keeps their
        // place on the 48 kHz grid and the queue's fill, so that the chain
        // goes on exactly as one that had run from its reset on would.
        void restart() noexcept;
        // Host samples of delay through both converters and the queue.
        double latencySamples(double hostRate) const noexcept;
    };

    ModelStage();
    ~ModelStage();
    ModelStage(const ModelStage&) = delete;
    ModelStage& operator=(const ModelStage&) = delete;

    // Preparation thread: sizes everything for the host rate and for slices
    // of min(maxChunk, maxSlice) samples, and (re)loads the embedded captures
    // into their slots.
    void prepare(double hostRate, int maxChunk, int numChannels);

    // Rebuilds a slot from the embedded capture of that name; a name with no
    // capture leaves the slot empty.
    void loadEmbedded(Slot slot, const char* name);

    // Rebuilds a slot from a given capture. A capture that cannot be parsed,
    // loaded, accepted or reset leaves the slot empty (a pass-through without
    // resampler latency). Never throws for a bad capture.
    void loadCapture(Slot slot, const EmbeddedCapture& capture);

    // Audio thread: runs each channel of the block through that channel's
    // model, in place, in slices of at most getSliceLength() samples.
    // Channels without a model are left untouched.
    void process(Slot slot, juce::dsp::AudioBlock<float>& block) noexcept;

    // Audio thread: restarts every model (prewarmed) and every chain. A slot
    // whose model cannot be reset becomes a pass-through until its next load.
    void reset() noexcept;

    // Audio thread: restarts one slot's models (prewarmed) and chains, as
    // reset() does for all of them.
    void resetSlot(Slot slot) noexcept;

    // Audio thread: empties the paths of the slot's first `channels`
    // channels (the ones that run; see process) of what they were fed, each
    // state once: the models restart prewarmed, the chains keep their phase
    // on the 48 kHz grid (ResampleChain::restart). Once the slot's memory
    // has passed, its output is that of a slot that had been fed the new
    // input since the last reset.
    void restartSlot(Slot slot, int channels) noexcept;

    // Host samples after which a slot's output no longer depends on what it
    // was fed before: the capture's receptive field plus both converters'
    // filters and the queue. 0 for an empty slot.
    std::int64_t getMemorySamples(Slot slot) const noexcept;

    bool isResampling() const noexcept { return needsResample; }
    double getHostRate() const noexcept { return hostRate; }
    int getMaxBlock48k() const noexcept { return maxBlock48k; }
    int getMaxChunk() const noexcept { return maxChunk; }
    // Host samples the models and converters take at a time.
    int getSliceLength() const noexcept { return sliceLength; }
    int getNumChannels() const noexcept { return numChannels; }

    int getNumModels(Slot slot) const noexcept;
    // The slot's model for a channel, or nullptr.
    const neural::DSP* getModel(Slot slot, int channel) const noexcept;
    int getNumChains(Slot slot) const noexcept;
    const ResampleChain* getChain(Slot slot, int channel) const noexcept;
    // Host samples the slot's first chain adds; 0 for a slot without chains.
    double getChainLatency(Slot slot) const noexcept;

private:
    void clearSlot(Slot slot) noexcept;
    // False for a slot whose models failed a reset on the audio thread.
    bool isLive(Slot slot) const noexcept;
    void rebuildChains(Slot slot);
    void resetModel(neural::DSP& model);
    void runModel(neural::DSP& model, int numFrames) noexcept;
    void processPiece(Slot slot, float* const* channels, int numChannels, int numSamples) noexcept;

    std::array<std::vector<std::unique_ptr<neural::DSP>>, numSlots> models;
    std::array<std::vector<ResampleChain>, numSlots> chains;
    std::array<bool, numSlots> resetFailed{};
    std::array<std::int64_t, numSlots> memorySamples{};
    bool needsResample = false;
    double hostRate = modelRate;
    int maxBlock48k = 512;
    int maxChunk = 512;
    int sliceLength = maxSlice;
    int numChannels = 2;
    std::vector<double> scratch;
};

} // namespace chorusplovan
