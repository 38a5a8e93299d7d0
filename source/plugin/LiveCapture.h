#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace chorusplovan {
// Live capture for support: when the log folder holds a file "capture.enable"
// at preparation, the last 8 seconds of the plug-in's input and output are
// kept in rings, and every 10 seconds the latest played stretch of up to 6
// seconds goes to two WAV files and an info text beside the log.
//
// Owned by AudioDiagnostics, which supplies the locking: the audio thread
// records only inside the statistics try-lock, preparation installs new rings
// inside that lock, and writing the files happens under the log's write lock.
class LiveCapture
{
public:
    // Above this rate the rings would take more memory than a support aid may,
    // so capture stays off.
    static constexpr double captureSeconds = 8.0;
    static constexpr double maxCaptureRate = 384000.0;

    LiveCapture(juce::String productName, juce::File logFolder);
    ~LiveCapture();

    // Ring samples are written by the audio thread while the timer reads an
    // older stretch; relaxed atomics keep that free of data races at the cost
    // of a plain store.
    using Ring = std::unique_ptr<std::atomic<float>[]>;

    // The four rings of a preparation, built before they are installed; none
    // (length 0) when capture is off.
    struct Rings
    {
        Ring input[2], output[2];
        int length = 0;
    };
    // Builds the rings for `sampleRate` when the marker file exists (allocates).
    // A reason why capture stays off despite the marker goes to `note` for the log.
    static std::unique_ptr<Rings> makeRings(const juce::File& logFolder, double sampleRate, juce::String& note);
    // Swaps in `rings` and restarts the positions; `rings` receives the old
    // ones, to be freed by the caller outside the lock. The caller holds both
    // the statistics lock and the log's write lock.
    void install(Rings& rings) noexcept;

    // Audio thread, inside the statistics lock: the block's input goes into
    // the rings, then its output; a skipped block leaves no half behind.
    void recordInput(const juce::AudioBuffer<float>& buffer) noexcept;
    void recordOutput(const juce::AudioBuffer<float>& buffer) noexcept;
    // Audio thread: the block's input was not recorded (the lock was busy).
    void inputSkipped() noexcept { blockInRings = false; }

    // Timer: true on the first tick and every tenth after while capture is on.
    bool writeDue() noexcept;
    // Writes the files from the rings (message thread, caller holds the log's
    // write lock). `stateText` describes the processor's settings.
    void write(double sampleRate, const std::function<juce::String()>& stateText);

    bool isEnabled() const noexcept { return enabled.load(); }
    int getRingLength() const noexcept { return ringLength; }

private:
    void writeToRings(Ring* rings, const juce::AudioBuffer<float>& buffer) noexcept;
    bool writeWavFile(const juce::File& file, const Ring* rings, int channels, std::int64_t start, int length,
                      double rate) const;

    juce::String productName;
    juce::File logFolder;

    // Read by the timer while preparation may write it on another thread.
    std::atomic<bool> enabled{false};
    Ring inputRings[2], outputRings[2];
    int ringLength = 0;
    std::atomic<int> captureChannels{0}, captureBlock{0};
    int timerTicks = 0;
    std::atomic<std::int64_t> writePosition{0};
    // The input of the current block went into the rings, so its output may
    // follow: a block must be whole in both or in neither.
    std::atomic<bool> blockInRings{false};
    // Position of the last capture written (or tried), under the write lock:
    // with no new audio there is nothing new to write.
    std::int64_t lastCapturePosition = -1;

    JUCE_DECLARE_NON_COPYABLE(LiveCapture)
};
} // namespace chorusplovan
