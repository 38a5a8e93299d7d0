/*
 * Runs audio through neural captures held in slots, with one model per channel so that histories
 * stay apart. prepare sets the sizes and loads every slot. process cuts a block into slices, and
 * processPiece takes each channel through its model, with a converter on either side and an output
 * queue when the host rate differs from the model rate. A slot that fails to load is empty and one
 * that fails to reset is flagged; both leave the audio unchanged. All slots and channels share one
 * scratch buffer, so calls to process must not overlap.
 */
#include "dsp/ModelStage.h"

#include "dsp/EmbeddedCaptures.h"

#include "neural/dsp.h"
#include "neural/model.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace chorusplovan {

namespace {

// Every channel parses the capture itself, so each gets a model with its own
// history.
std::unique_ptr<neural::DSP> buildModel(const EmbeddedCapture& capture)
{
    auto data = makeCaptureData(capture);
    return neural::get_dsp(data);
}

bool acceptable(const neural::DSP* model) noexcept
{
    // runModel hands over two channel pointers, so a model with more inputs would read past them,
    // and only one output is copied back.
    return model != nullptr && model->in_channels <= 2 && model->out_channels == 1;
}

} // namespace

void ModelStage::ResampleChain::prepare(double rate, int slice, int block48k)
{
    // Both converters cut off at 95.5 % of the lower rate's Nyquist frequency, so neither
    // direction folds content back. For a 44.1 kHz host below the model rate this is about 21058
    // Hz.
    const double cutoff = std::min(modelRate, rate) * 0.5 * 0.955;
    // About one millisecond of host samples: 44 at 44.1 kHz and 96 at 96 kHz.
    const int upHalfLength = std::max(2, static_cast<int>(std::lround(rate / 1000.0)));
    up.prepare(rate, modelRate, upHalfLength, cutoff, slice);
    down.prepare(modelRate, rate, downHalfLength, cutoff, block48k);

    const auto block = static_cast<std::size_t>(block48k);
    upBuffer.assign(block, 0.0f);
    modelBuffer.assign(block, 0.0f);
    downBuffer.assign(static_cast<std::size_t>(std::ceil(block48k / down.getStep())) + 10, 0.0f);
    fifo.assign(2 * static_cast<std::size_t>(slice) + 256, 0.0f);
    reset();
}

void ModelStage::ResampleChain::reset() noexcept
{
    up.reset();
    down.reset();
    std::fill(fifo.begin(), fifo.end(), 0.0f);
    // The queue starts with some silence in it, a cushion for slices in which the converters yield
    // fewer samples than the host wants. latencySamples counts it.
    fifoFill = queuePrefill;
}

// Unlike reset, this keeps the fill count and only blanks what is queued, so the number of samples
// waiting, and with it the queue's share of the delay, does not jump while audio is running.
void ModelStage::ResampleChain::restart() noexcept
{
    up.clearHistory();
    down.clearHistory();
    std::fill(fifo.begin(), fifo.begin() + std::clamp(fifoFill, 0, static_cast<int>(fifo.size())), 0.0f);
}

double ModelStage::ResampleChain::latencySamples(double rate) const noexcept
{
    // In host samples: the down converter's half-length is counted at the model rate, so it is
    // scaled by rate / modelRate, which doubles it when the host runs twice as fast.
    return up.getHalfLength() + down.getHalfLength() * rate / modelRate + queuePrefill;
}

ModelStage::ModelStage() = default;
ModelStage::~ModelStage() = default;

void ModelStage::prepare(double newHostRate, int newMaxChunk, int newNumChannels)
{
    needsResample = std::abs(newHostRate - modelRate) > 0.5;
    hostRate = newHostRate;
    maxChunk = std::max(1, newMaxChunk);
    sliceLength = std::min(maxChunk, maxSlice);
    numChannels = std::max(0, newNumChannels);
    // Room for what one slice becomes at the model rate, plus 8 spare. A slice of 512 from 44.1 to
    // 48 kHz gives 558 + 8 = 566. This has to be known before the loads below, which pass it to
    // the models and chains.
    maxBlock48k = needsResample ? static_cast<int>(std::ceil(sliceLength * modelRate / hostRate)) + 8 : sliceLength;
    scratch.assign(static_cast<std::size_t>(maxBlock48k), 0.0);

    loadEmbedded(Primary, "Primary");
    loadEmbedded(BufferedBypass, "BufferedBypass");
    loadEmbedded(DryOut, "DryOut");
}

void ModelStage::loadEmbedded(Slot slot, const char* name)
{
    // A name without an embedded capture, such as "Primary", leaves the slot empty.
    if (const auto* capture = findEmbeddedCapture(name))
        loadCapture(slot, *capture);
    else
        clearSlot(slot);
}

// All or nothing: if one channel's model is refused or throws, the whole slot is cleared, so a
// slot never plays with a capture on some channels only.
void ModelStage::loadCapture(Slot slot, const EmbeddedCapture& capture)
{
    clearSlot(slot);
    auto& slotModels = models[static_cast<std::size_t>(slot)];
    try
    {
        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto model = buildModel(capture);
            if (!acceptable(model.get()))
            {
                clearSlot(slot);
                return;
            }
            // A model that cannot even be reset must not take the host's
            // preparation down with it: it leaves the slot empty like any
            // other bad capture.
            resetModel(*model);
            slotModels.push_back(std::move(model));
        }
        // Has to come before the memory length is worked out, since getChainLatency reads the
        // first chain. At matching rates there are no chains and it gives 0.
        rebuildChains(slot);
        if (!slotModels.empty())
        {
            // Both converters' filters are each within the chain's latency,
            // which also counts the queue.
            const double receptiveField = slotModels.front()->GetPrewarmSamples() * hostRate / modelRate;
            // The prewarm length is counted at the model rate, so 6000 samples become 12000 for a
            // host at twice that rate, before the two latencies are added.
            memorySamples[static_cast<std::size_t>(slot)] =
                static_cast<std::int64_t>(std::ceil(receptiveField + 2.0 * getChainLatency(slot)));
        }
    }
    catch (const std::exception&)
    {
        clearSlot(slot);
    }
}

void ModelStage::clearSlot(Slot slot) noexcept
{
    auto& slotModels = models[static_cast<std::size_t>(slot)];
    while (!slotModels.empty())
        slotModels.pop_back();
    chains[static_cast<std::size_t>(slot)].clear();
    // The only place the flag is lowered; a later reset that succeeds does not bring a failed slot
    // back.
    resetFailed[static_cast<std::size_t>(slot)] = false;
    memorySamples[static_cast<std::size_t>(slot)] = 0;
}

bool ModelStage::isLive(Slot slot) const noexcept
{
    // The range test comes first, so a bad slot number never indexes the arrays.
    return slot >= 0 && slot < numSlots && !resetFailed[static_cast<std::size_t>(slot)];
}

void ModelStage::rebuildChains(Slot slot)
{
    auto& slotChains = chains[static_cast<std::size_t>(slot)];
    slotChains.clear();
    if (!needsResample)
        return;
    slotChains.resize(static_cast<std::size_t>(numChannels));
    for (auto& chain : slotChains)
        chain.prepare(hostRate, sliceLength, maxBlock48k);
}

// Prewarming is switched on for this Reset whatever the model's own setting, which is put back
// once Reset returns. Reset may throw, so callers run this inside a try block.
void ModelStage::resetModel(neural::DSP& model)
{
    const bool prewarmWas = model.prewarm_on_reset;
    model.SetPrewarmOnReset(true);
    model.Reset(modelRate, maxBlock48k);
    model.SetPrewarmOnReset(prewarmWas);
}

void ModelStage::reset() noexcept
{
    for (int s = 0; s < numSlots; ++s)
        resetSlot(static_cast<Slot>(s));
}

void ModelStage::resetSlot(Slot slot) noexcept
{
    if (slot < 0 || slot >= numSlots)
        return;
    const auto s = static_cast<std::size_t>(slot);
    try
    {
        for (auto& model : models[s])
            if (model != nullptr)
                resetModel(*model);
    }
    catch (...)
    {
        // Same rule as at load time, a model that cannot be reset leaves its
        // slot a pass-through; but the audio thread never frees, so the
        // models stay parked until the next load on the control thread.
        resetFailed[s] = true;
    }
    // The chains are reset even when a model failed, so no old audio stays queued.
    for (auto& chain : chains[s])
        chain.reset();
}

// Restarts only the first `channels` models and chains, sparing the cost of prewarming those not
// in use; the others keep their old memory.
void ModelStage::restartSlot(Slot slot, int channels) noexcept
{
    if (slot < 0 || slot >= numSlots)
        return;
    const auto s = static_cast<std::size_t>(slot);
    const auto running = static_cast<std::size_t>(std::max(0, channels));
    try
    {
        for (std::size_t ch = 0; ch < std::min(running, models[s].size()); ++ch)
            if (models[s][ch] != nullptr)
                resetModel(*models[s][ch]);
    }
    catch (...)
    {
        resetFailed[s] = true; // as in resetSlot
    }
    for (std::size_t ch = 0; ch < std::min(running, chains[s].size()); ++ch)
        chains[s][ch].restart();
}

std::int64_t ModelStage::getMemorySamples(Slot slot) const noexcept
{
    return isLive(slot) ? memorySamples[static_cast<std::size_t>(slot)] : 0;
}

void ModelStage::runModel(neural::DSP& model, int numFrames) noexcept
{
    // Both entries point at the same buffer: a two-input model hears the signal twice, and the
    // output replaces the input in scratch.
    double* io[2] = {scratch.data(), scratch.data()};
    model.process(io, io, numFrames);
}

void ModelStage::process(Slot slot, juce::dsp::AudioBlock<float>& block) noexcept
{
    if (!isLive(slot) || models[static_cast<std::size_t>(slot)].empty())
        return;

    const int channelCount = std::min(static_cast<int>(block.getNumChannels()),
                                      static_cast<int>(models[static_cast<std::size_t>(slot)].size()));
    // A fixed array avoids allocating on the audio thread; channels past the 32nd are left
    // unchanged.
    std::array<float*, 32> pointers{};
    const int usable = std::min(channelCount, static_cast<int>(pointers.size()));
    const int total = static_cast<int>(block.getNumSamples());

    // Scratch, converters and queues were sized for sliceLength, so longer blocks must be cut.
    // With slices of 256, a block of 600 runs as 256, 256 and 88.
    for (int start = 0; start < total; start += sliceLength)
    {
        const int n = std::min(sliceLength, total - start);
        for (int ch = 0; ch < usable; ++ch)
            pointers[static_cast<std::size_t>(ch)] = block.getChannelPointer(static_cast<std::size_t>(ch)) + start;
        processPiece(slot, pointers.data(), usable, n);
    }
}

void ModelStage::processPiece(Slot slot, float* const* channels, int channelCount, int n) noexcept
{
    auto& slotModels = models[static_cast<std::size_t>(slot)];
    auto& slotChains = chains[static_cast<std::size_t>(slot)];
    const int scratchSize = static_cast<int>(scratch.size());

    for (int ch = 0; ch < channelCount; ++ch)
    {
        auto* model = slotModels[static_cast<std::size_t>(ch)].get();
        if (model == nullptr)
            continue;
        float* samples = channels[ch];

        // No chain means the rates match, so the samples go straight through the model with no
        // queue and no added delay.
        if (ch >= static_cast<int>(slotChains.size()))
        {
            for (int start = 0; start < n; start += scratchSize)
            {
                const int frames = std::min(scratchSize, n - start);
                std::copy(samples + start, samples + start + frames, scratch.begin());
                runModel(*model, frames);
                std::transform(scratch.begin(), scratch.begin() + frames, samples + start,
                               [](double x) { return static_cast<float>(x); });
            }
            continue;
        }

        auto& chain = slotChains[static_cast<std::size_t>(ch)];
        const int k = chain.up.process(samples, n, chain.upBuffer.data(), maxBlock48k);
        // A short slice may yield no model-rate samples yet; the queue below still has to serve
        // the host.
        if (k > 0)
        {
            std::copy(chain.upBuffer.begin(), chain.upBuffer.begin() + k, scratch.begin());
            runModel(*model, k);
            std::transform(scratch.begin(), scratch.begin() + k, chain.modelBuffer.begin(),
                           [](double x) { return static_cast<float>(x); });
            const int m = chain.down.process(chain.modelBuffer.data(), k, chain.downBuffer.data(),
                                             static_cast<int>(chain.downBuffer.size()));
            const int room = static_cast<int>(chain.fifo.size()) - chain.fifoFill;
            // If the queue is full, the newest samples are dropped rather than written past its
            // end.
            const int accepted = std::min(m, room);
            if (accepted > 0)
            {
                std::copy(chain.downBuffer.begin(), chain.downBuffer.begin() + accepted,
                          chain.fifo.begin() + chain.fifoFill);
                chain.fifoFill += accepted;
            }
        }

        // Exactly n samples go back to the host. With 150 queued and n = 128, 22 remain; with only
        // 60 queued and n = 64, the last 4 are silence.
        const int delivered = std::min(chain.fifoFill, n);
        std::copy(chain.fifo.begin(), chain.fifo.begin() + delivered, samples);
        std::fill(samples + delivered, samples + n, 0.0f);
        // The remainder moves to the front, so the oldest sample is always at index 0. Copying
        // towards the front is fine for std::copy even where the ranges overlap.
        std::copy(chain.fifo.begin() + delivered, chain.fifo.begin() + chain.fifoFill, chain.fifo.begin());
        chain.fifoFill -= delivered;
    }
}

int ModelStage::getNumModels(Slot slot) const noexcept
{
    return isLive(slot) ? static_cast<int>(models[static_cast<std::size_t>(slot)].size()) : 0;
}

const neural::DSP* ModelStage::getModel(Slot slot, int channel) const noexcept
{
    // Going through getNumModels makes a failed slot answer nullptr, although its models are still
    // held.
    if (channel < 0 || channel >= getNumModels(slot))
        return nullptr;
    return models[static_cast<std::size_t>(slot)][static_cast<std::size_t>(channel)].get();
}

int ModelStage::getNumChains(Slot slot) const noexcept
{
    return isLive(slot) ? static_cast<int>(chains[static_cast<std::size_t>(slot)].size()) : 0;
}

const ModelStage::ResampleChain* ModelStage::getChain(Slot slot, int channel) const noexcept
{
    if (channel < 0 || channel >= getNumChains(slot))
        return nullptr;
    return &chains[static_cast<std::size_t>(slot)][static_cast<std::size_t>(channel)];
}

double ModelStage::getChainLatency(Slot slot) const noexcept
{
    // Every chain of a slot is prepared with the same values, so the first one speaks for all
    // channels.
    const auto* chain = getChain(slot, 0);
    return chain != nullptr ? chain->latencySamples(hostRate) : 0.0;
}

} // namespace chorusplovan
