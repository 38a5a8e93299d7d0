#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace chorusplovan {
// The support log: one file per user account shared by every instance. The
// audio thread measures each host block under a try-lock it never waits for;
// a one-second timer on the message thread turns the measurements into WARN
// lines and, every 30 seconds, an OK or HEARTBEAT summary.
//
// Live capture: when the log folder holds a file "capture.enable" at
// preparation, the last 8 seconds of input and output are kept in rings and
// every 10 seconds the latest played stretch goes to two WAV files and an info text.
class AudioDiagnostics : public juce::Timer
{
public:
    struct Stats
    {
        std::int64_t blocks = 0, samples = 0, sizeChanges = 0, oversize = 0, overruns = 0;
        std::int64_t equalLR = 0, comparedLR = 0;
        int minBlock = 1073741824, maxBlock = 0, lastBlock = 0, lastChannels = 0;
        float inPeak[2]{}, outPeak[2]{};
        double inSumSq[2]{}, outSumSq[2]{};
        std::int64_t inBad[2]{}, outBad[2]{}, inClicks[2]{}, outClicks[2]{}, inHoles[2]{}, outHoles[2]{};
        double maxElapsed = 0.0, maxLoad = 0.0, totalElapsed = 0.0;

        void reset() { *this = Stats(); }
        void add(const Stats& tick);
        // Any fault counter above zero.
        bool hasFaults() const;
    };

    static constexpr std::int64_t maxLogBytes = 2 * 1024 * 1024;
    static constexpr double periodMs = 30000.0;
    // Live capture keeps 8 seconds per ring; above this rate the rings would
    // take more memory than a support aid may, so capture stays off.
    static constexpr double captureSeconds = 8.0;
    static constexpr double maxCaptureRate = 384000.0;

    // The log lives in the user's "Logs/Tarnwick" folder.
    explicit AudioDiagnostics(juce::String productName);
    // For tests: another folder and a millisecond clock in place of the
    // high-resolution counter.
    AudioDiagnostics(juce::String productName, juce::File logFolder, std::function<double()> millisecondClock);
    ~AudioDiagnostics() override;

    // Preparation, called with getWriteLock() held: remembers the announced
    // rate and block size, switches live capture on or off and starts a new period.
    void prepare(double sampleRate, int blockSize);
    double getAnnouncedRate() const noexcept { return announcedRate.load(); }
    int getAnnouncedBlock() const noexcept { return announcedBlock.load(); }

    // Audio thread, never blocks: statistics of a host block before and after processing.
    void input(const juce::AudioBuffer<float>& buffer, int chunkSize) noexcept;
    void output(const juce::AudioBuffer<float>& buffer, double elapsedSeconds) noexcept;

    // Appends one line; the caller holds getWriteLock().
    void write(const juce::String& text);
    juce::CriticalSection& getWriteLock() noexcept { return writeLock; }

    juce::String describe(const Stats& stats) const;
    void timerCallback() override;

    // Writes the live capture files from the rings (message thread). Takes
    // getWriteLock(): preparation may run on another thread and swaps the rings.
    void writeCapture();
    bool isCaptureEnabled() const noexcept { return captureEnabled.load(); }
    int getRingLength() const noexcept { return ringLength; }

    const juce::File& getLogFile() const noexcept { return logFile; }
    const juce::File& getLogFolder() const noexcept { return logFolder; }

    // A copy of the measurements since the last tick (waits for the lock).
    Stats currentStats() const;

    // Guards the measurements; the audio thread only ever tries it once.
    mutable juce::SpinLock statsLock;

    // Set by the owning processor right after construction.
    std::atomic<int>* liveInstances = nullptr;
    std::function<juce::String()> getStateText;
    std::function<bool()> isEditorOpen;

private:
    struct ClickHistory
    {
        float x0 = 0, x1 = 0, x2 = 0;
        int filled = 0;
    };

    struct ChannelCounters
    {
        float& peak;
        double& sumSq;
        std::int64_t& bad;
        std::int64_t& clicks;
        std::int64_t& holes;
    };

    // Ring samples are written by the audio thread while the timer reads an
    // older stretch; relaxed atomics keep that free of data races at the cost
    // of a plain store.
    using Ring = std::unique_ptr<std::atomic<float>[]>;

    void setUpCapture(double sampleRate);
    void writeToRings(Ring* rings, const juce::AudioBuffer<float>& buffer) noexcept;
    bool writeWavFile(const juce::File& file, const Ring* rings, int channels, std::int64_t start, int length,
                      double rate) const;

    static void measureChannel(const float* data, int n, ClickHistory& history, bool clickTest,
                               ChannelCounters counters) noexcept;
    double nowMs() const;

    juce::String productName;
    juce::File logFolder;
    juce::File logFile;
    std::function<double()> clock;
    juce::CriticalSection writeLock;
    Stats current;
    Stats period;
    std::atomic<double> announcedRate{0.0};
    double periodStartMs = 0.0;
    std::atomic<int> announcedBlock{0};
    bool oversizeSeen = false;
    bool oversizePending = false;
    int oversizeBlock = 0, oversizeLimit = 0;
    ClickHistory inputHistory[2], outputHistory[2];
    std::atomic<bool> inputContinuous{true}, outputContinuous{true};

    // Read by the timer while preparation may write it on another thread.
    std::atomic<bool> captureEnabled{false};
    Ring inputRings[2], outputRings[2];
    int ringLength = 0;
    std::atomic<int> captureChannels{0}, captureBlock{0};
    int timerTicks = 0;
    std::atomic<std::int64_t> captureWritePosition{0};
    // The input of the current block went into the rings, so its output may
    // follow: a block must be whole in both or in neither. Set by the audio
    // thread, cleared by preparation too.
    std::atomic<bool> blockInRings{false};
    // Position of the last capture written (or tried), under writeLock: with
    // no new audio there is nothing new to write.
    std::int64_t lastCapturePosition = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioDiagnostics)
};
} // namespace chorusplovan
