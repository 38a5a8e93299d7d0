#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include "plugin/LiveCapture.h"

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
// It also owns the live capture (LiveCapture) and gives it its locks.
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
    static constexpr double captureSeconds = LiveCapture::captureSeconds;
    static constexpr double maxCaptureRate = LiveCapture::maxCaptureRate;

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
    bool isCaptureEnabled() const noexcept { return capture.isEnabled(); }
    int getRingLength() const noexcept { return capture.getRingLength(); }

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

    void setUpCapture(double sampleRate);

    static void measureChannel(const float* data, int n, ClickHistory& history, bool clickTest,
                               ChannelCounters counters) noexcept;
    static void measureFiniteBlock(const float* data, int n, ClickHistory& history, bool clickTest,
                                   ChannelCounters counters) noexcept;
    static void measureSampleBySample(const float* data, int n, ClickHistory& history, bool clickTest,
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
    LiveCapture capture;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioDiagnostics)
};
} // namespace chorusplovan
