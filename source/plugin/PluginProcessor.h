#pragma once

#include "dsp/AlignDelay.h"
#include "dsp/CalibrationFade.h"
#include "dsp/CalibrationSettle.h"
#include "dsp/ChorusEngine.h"
#include "dsp/ModelStage.h"
#include "plugin/AudioDiagnostics.h"
#include "plugin/CalibrationTable.h"
#include "plugin/SharedText.h"
#include "shared/UpdateChecker.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

namespace chorusplovan {
// The plug-in's processor: one per plug-in instance in every format.
class ChorusPlovanProcessor : public juce::AudioProcessor,
                              public juce::AudioProcessorValueTreeState::Listener,
                              private juce::Timer
{
public:
    ChorusPlovanProcessor();
    ~ChorusPlovanProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    // Audio (PluginProcessorAudio.cpp).
    void prepareToPlay(double sampleRate, int blockSize) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    // One nameless program.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}

    // State (PluginProcessorState.cpp).
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    // One WARN line in the diagnostics log naming why a state from the host
    // was not restored. The state restore calls it, and so do the VST3 and
    // LV2 wrappers for framing of their own that they refuse before the
    // processor sees the bytes (plugin/entry/PluginEntry.cpp).
    void noteRefusedState(const juce::String& reason);

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    void parameterChanged(const juce::String& parameterID, float newValue) override;

    //==============================================================================
    // Keeps the footswitch and the host's bypass equal while buffered bypass is
    // off (PluginProcessorLink.cpp). Message thread only.
    void syncLinkedBypass();

    // A hand on the calibration level (a slider drag, a held key): while one
    // is on it the level counts as moving, however long it pauses, so a
    // gesture is taken once, when it ends. Calls pair up; message thread.
    void beginCalibrationGesture() noexcept;
    void endCalibrationGesture() noexcept;
    bool isCalibrationGestureOpen() const noexcept { return calibrationGestures.load() > 0; }

    // Calibration files (PluginProcessorFiles.cpp). Message thread.
    void persistCalibration();
    juce::File getCalibrationFile() const;
    juce::File getFirstRunFile() const;

    // Parameter values as text, for support captures.
    juce::String getStateText() const;

    // Processor objects alive in this process.
    static int getLiveInstanceCount() noexcept { return liveInstances.load(); }

    //==============================================================================
    int maxChunk = 512;

public:
    juce::AudioProcessorValueTreeState valueTreeState;
    // The interface or preamp last used for calibration. A state may be
    // restored on any thread while the editor reads this, hence the lock.
    SharedText calibrationDevice;
    tarnwick::UpdateChecker updateChecker;

private:
    juce::File calibrationFileOverride;
    float inGain[3]{-1.0f, -1.0f, -1.0f};
    float outGain[3]{-1.0f, -1.0f, -1.0f};
    // Per slot: the level envelope that carries a change of calibration gains.
    calibration::SlotFade slotFades[3];
    // Per slot: a calibration that is still moving, waiting to be taken.
    calibration::PendingGains pendingGains[3];
    // Calibration gestures in progress (beginCalibrationGesture).
    std::atomic<int> calibrationGestures{0};
    ChorusEngine chorus;
    ModelStage modelStage;

public:
    const CalibrationTable calibrationTable;

private:
    std::atomic<float>* rateParam = nullptr;
    std::atomic<float>* depthParam = nullptr;
    std::atomic<float>* footswitchParam = nullptr;
    std::atomic<float>* bypassParam = nullptr;
    std::atomic<float>* bufferedBypassParam = nullptr;
    std::atomic<float>* calibrationSourceParam = nullptr;
    std::atomic<float>* calibrationLevelParam = nullptr;

public:
    AudioDiagnostics diagnostics;

private:
    // Audio-thread state (block processing and preparation).
    juce::AudioBuffer<float> workBuffer;
    int latencySamples = 21;
    int alignSamples = 4;
    AlignDelay alignDelayMono, alignDelayRight, latencyDelay;
    juce::AudioBuffer<float> dryBuffer;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> bypassMix;
    juce::AudioBuffer<float> bufferedBuffer;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> bufferedMix;
    bool followFootswitch = true;
    bool lastFootswitchOn = false, lastHostBypassOn = false, lastBufferedOn = false;
    std::int64_t silentSamples = 0;
    // Consecutive silent input samples the slots have been fed: unlike
    // silentSamples it stops once the silence gate closes, since a gated
    // chunk never reaches them.
    std::int64_t silenceFed = 0;
    // silenceFed before the chunk being processed.
    std::int64_t silenceBeforeChunk = 0;
    std::int64_t silenceLimit = 36000;
    bool needsReset = false;

    // Message-thread link state.
    bool syncingLink = false;
    std::atomic<bool> restoringState{false};
    bool syncedFootswitchOn = false, syncedHostBypassOn = false, syncedBufferedOn = false;

    static std::atomic<int> liveInstances;

    void timerCallback() override;

    // The pedal chain (PluginProcessorAudio.cpp).
    void processChunk(juce::AudioBuffer<float>& chunk);
    // The chain after the silence gate: crossfade targets, dry copy, captures
    // and chorus, crossfades and the output guard.
    void runChain(juce::AudioBuffer<float>& chunk);
    void resetDspState();
    void processCalibrated(ModelStage::Slot slot, juce::dsp::AudioBlock<float>& block);
    // Copies SPEED and DEPTH into the chorus, as before each of its runs.
    void takeChorusSettings() noexcept;
    void applyGainRamped(juce::dsp::AudioBlock<float>& block, float& currentGain, float targetGain);

    friend struct ProcessorTestAccess;
    void restoreCalibration();
    void setSwitchAsGesture(const char* parameterID, bool on);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChorusPlovanProcessor)
};
} // namespace chorusplovan
