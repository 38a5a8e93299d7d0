/*
 * Measures the audio blocks going into and out of the plug-in and reports on them in a log file.
 * The audio side calls input() and output() for a block; both add to one shared set of counters,
 * current, but only if they get statsLock at the first try, so a contended block goes unmeasured
 * rather than delaying the sound. Once a second timerCallback() takes those counters away and
 * clears them, writes a WARN line if they show faults, and adds them to a longer period that ends
 * in a summary line. prepare() supplies the rate and block size against which load, speed and
 * oversize are judged.
 */
#include "plugin/AudioDiagnostics.h"

#include "plugin/NumberText.h"
#include "plugin/UserFolders.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace chorusplovan {
namespace {
juce::String general(double value)
{
    return generalNumber(value);
}

juce::String oneDecimal(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.1f", value);
    return text;
}

// Converts a linear amplitude to decibels: 0.5 gives 20 * log10(0.5), printed as -6.0dB. The
// threshold keeps zero away from the logarithm, and a NaN fails the comparison too, so both print
// as -inf.
juce::String level(double value)
{
    return value > 1e-9 ? oneDecimal(20.0 * std::log10(value)) + "dB" : "-inf";
}

// Several processes share the log, so every line is appended with O_APPEND in a
// single write: the kernel places each line at the current end of the file.
void appendToFile(const juce::File& file, const juce::String& text)
{
    // Opened anew for each line, so a log that another process has deleted is simply created
    // again. On failure the line is dropped without a word, as there is nowhere else to report it.
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const char* bytes = text.toRawUTF8();
    size_t remaining = text.getNumBytesAsUTF8();
    while (remaining > 0)
    {
        // A short write carries on with the remaining bytes, though another process's line may
        // then land in between. An error or a zero result ends the loop, which keeps it from
        // spinning on a full disk.
        const auto written = ::write(fd, bytes, remaining);
        if (written <= 0)
            break;
        bytes += written;
        remaining -= (size_t) written;
    }
    ::close(fd);
}

// The whole file goes, not just its oldest lines. The test comes before a line is added, so the
// log may exceed the limit by what was last appended.
void deleteIfOversized(const juce::File& file)
{
    if (file.existsAsFile() && file.getSize() > AudioDiagnostics::maxLogBytes)
        file.deleteFile();
}

// Whether x, after x0, x1 and x2, shows a click between x1 and x2: a jump far
// larger than its neighbours' steps, or a large spike that returns.
int clickAt(float x0, float x1, float x2, float x) noexcept
{
    // d is the step under test, b the one before it and a the one after it, so a click at x2 is
    // only judged once the next sample is known.
    const float d = std::abs(x2 - x1);
    const float a = std::abs(x - x2);
    const float b = std::abs(x1 - x0);
    // Bitwise, not short-circuit: on noise these conditions come out either
    // way at random, and every branch on them would be mispredicted.
    const bool isolatedJump = (8.0f * a + 0.05f < d) & (8.0f * b + 0.05f < d);
    // The samples 0, 0, 0.8, 0.1 give d = 0.8, a = 0.7 and b = 0. The large step back rules out an
    // isolated jump, but 0.1 lies within 0.25 * 0.8 of the starting level, so it counts as a
    // spike.
    const bool spike = (a > 0.5f) & (d > 4.0f * b) & (std::abs(x - x1) < 0.25f * d);
    // Steps of 0.5 or less never count. The samples 0, 0, 0.9, 0.9 do: both neighbouring steps are
    // 0, and 0.05 < 0.9 makes the jump isolated.
    return (d > 0.5f) & (isolatedJump | spike);
}

// A NaN fails every comparison and an infinity exceeds the largest float, so one test without a
// branch catches both.
int countNonFinite(const float* data, int n) noexcept
{
    int count = 0;
    for (int i = 0; i < n; ++i)
        count += std::abs(data[i]) <= std::numeric_limits<float>::max() ? 0 : 1;
    return count;
}

// In four partial sums, which do not wait on each other's additions.
double sumOfSquares(const float* data, int n) noexcept
{
    double partial[4] = {};
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int j = 0; j < 4; ++j)
            partial[j] += (double) data[i + j] * (double) data[i + j];
    // The up to three samples left over: with n = 10, samples 8 and 9 end up in the first sum.
    for (; i < n; ++i)
        partial[0] += (double) data[i] * (double) data[i];
    return (partial[0] + partial[1]) + (partial[2] + partial[3]);
}

// A run of at least 16 exact zeros between two other samples of the same block.
std::int64_t countHoles(const float* data, int n) noexcept
{
    // Most blocks hold no exact zero at all: a count the compiler vectorises
    // settles those without the run-tracking loop's branch per sample.
    int zeros = 0;
    for (int i = 0; i < n; ++i)
        zeros += data[i] == 0.0f ? 1 : 0;
    if (zeros == 0)
        return 0;

    std::int64_t holes = 0;
    bool seenOther = false;
    int run = 0;
    for (int i = 0; i < n; ++i)
    {
        if (data[i] == 0.0f)
        {
            // Zeros before the first other sample are not counted, so a block that starts in
            // silence shows no hole there.
            if (seenOther)
                ++run;
        }
        else
        {
            // A run is only judged when another sample ends it: 16 zeros between two others make
            // one hole, 15 make none, and a run that reaches the end of the block is left out.
            if (run >= 16)
                ++holes;
            run = 0;
            seenOther = true;
        }
    }
    return holes;
}
} // namespace

//==============================================================================
void AudioDiagnostics::Stats::add(const Stats& tick)
{
    // Merges a newer set of counters into this one: counts and sums add up, extremes keep the
    // wider value, and the last block's size and channel count are taken from the newer set.
    blocks += tick.blocks;
    samples += tick.samples;
    sizeChanges += tick.sizeChanges;
    oversize += tick.oversize;
    overruns += tick.overruns;
    equalLR += tick.equalLR;
    comparedLR += tick.comparedLR;
    minBlock = std::min(minBlock, tick.minBlock);
    maxBlock = std::max(maxBlock, tick.maxBlock);
    lastBlock = tick.lastBlock;
    lastChannels = tick.lastChannels;
    for (int c = 0; c < 2; ++c)
    {
        inPeak[c] = std::max(inPeak[c], tick.inPeak[c]);
        outPeak[c] = std::max(outPeak[c], tick.outPeak[c]);
        inSumSq[c] += tick.inSumSq[c];
        outSumSq[c] += tick.outSumSq[c];
        inBad[c] += tick.inBad[c];
        outBad[c] += tick.outBad[c];
        inClicks[c] += tick.inClicks[c];
        outClicks[c] += tick.outClicks[c];
        inHoles[c] += tick.inHoles[c];
        outHoles[c] += tick.outHoles[c];
    }
    maxElapsed = std::max(maxElapsed, tick.maxElapsed);
    maxLoad = std::max(maxLoad, tick.maxLoad);
    totalElapsed += tick.totalElapsed;
}

// Peaks, load and the share of equal left and right samples are information only; they never turn
// a line into a warning.
bool AudioDiagnostics::Stats::hasFaults() const
{
    for (int c = 0; c < 2; ++c)
        if (inBad[c] != 0 || outBad[c] != 0 || inClicks[c] != 0 || outClicks[c] != 0 || inHoles[c] != 0 ||
            outHoles[c] != 0)
            return true;
    return overruns > 0 || sizeChanges > 0 || oversize > 0;
}

//==============================================================================
AudioDiagnostics::AudioDiagnostics(juce::String name)
    : AudioDiagnostics(std::move(name), folders::logs(), {})
{
}

// logFile and capture are built from productName and logFolder, so those two members must be
// declared before them: the order of declaration decides, not that of this list.
AudioDiagnostics::AudioDiagnostics(juce::String name, juce::File folder, std::function<double()> millisecondClock)
    : productName(std::move(name))
    , logFolder(std::move(folder))
    , logFile(logFolder.getChildFile(productName + "-diagnostics.log"))
    , clock(std::move(millisecondClock))
    , capture(productName, logFolder)
{
    // appendToFile() creates a missing file but not a missing folder, so the folder has to be
    // there before the first line.
    logFolder.createDirectory();
    deleteIfOversized(logFile);
    periodStartMs = nowMs();
    startTimer(1000);
}

AudioDiagnostics::~AudioDiagnostics()
{
    // Stopped here because the timer's base class is only destroyed after the members that the
    // callback uses.
    stopTimer();
}

double AudioDiagnostics::nowMs() const
{
    return clock ? clock() : juce::Time::getMillisecondCounterHiRes();
}

void AudioDiagnostics::prepare(double sampleRate, int blockSize)
{
    announcedRate = sampleRate;
    announcedBlock = blockSize;
    // Makes the next input() and output() empty their click histories, so the step from the old
    // stream's last sample to the new one's first is not taken for a click.
    inputContinuous = false;
    outputContinuous = false;

    setUpCapture(sampleRate);

    periodStartMs = nowMs();
    period.reset();
}

void AudioDiagnostics::setUpCapture(double sampleRate)
{
    juce::String note;
    // The rings are made before statsLock is taken, so the audio thread loses no blocks to that
    // work.
    auto rings = LiveCapture::makeRings(logFolder, sampleRate, note);
    if (note.isNotEmpty())
        write(note);
    // The audio thread only tries this lock, so it never sees a length
    // without its rings; the old rings are freed after it is released.
    const juce::SpinLock::ScopedLockType hold(statsLock);
    // hold was declared after rings and is therefore destroyed first, which is what puts the
    // freeing outside the lock.
    capture.install(*rings);
}

AudioDiagnostics::Stats AudioDiagnostics::currentStats() const
{
    // Waits for the lock, unlike the audio thread, which skips its measurement if it finds the
    // lock taken during this copy.
    const juce::SpinLock::ScopedLockType hold(statsLock);
    return current;
}

//==============================================================================
void AudioDiagnostics::measureChannel(const float* data, int n, ClickHistory& h, bool clickTest,
                                      ChannelCounters counters) noexcept
{
    // The fast path needs a full history and a block without NaN or infinity; anything else goes
    // sample by sample. Both must yield the same counts, so a change to one belongs in the other.
    // counters is passed by value but holds references, so the results land in the caller's Stats.
    if (h.filled == 3 && countNonFinite(data, n) == 0)
        measureFiniteBlock(data, n, h, clickTest, counters);
    else
        measureSampleBySample(data, n, h, clickTest, counters);
    counters.holes += countHoles(data, n);
}

void AudioDiagnostics::measureFiniteBlock(const float* data, int n, ClickHistory& h, bool clickTest,
                                          ChannelCounters counters) noexcept
{
    // With every sample finite and three before the block, each sample's window
    // is simply the three samples before it: no sum or count below depends on
    // the previous sample's, so they all vectorise.
    const auto range = juce::FloatVectorOperations::findMinAndMax(data, n);
    // The larger magnitude of the two ends: a range of -0.8 to 0.3 gives a peak of 0.8.
    counters.peak = std::max(counters.peak, std::max(-range.getStart(), range.getEnd()));
    counters.sumSq += sumOfSquares(data, n);

    // The history followed by the block's first three samples, so that those can be tested across
    // the block boundary. With n = 2 it holds x0, x1, x2, data[0], data[1], 0, and window + n then
    // points at x2, data[0], data[1], the three newest. With n = 0 the history stays as it was.
    const float window[6] = {h.x0, h.x1, h.x2, n > 0 ? data[0] : 0.0f, n > 1 ? data[1] : 0.0f, n > 2 ? data[2] : 0.0f};
    if (clickTest)
    {
        int clicks = 0;
        for (int i = 0; i < std::min(n, 3); ++i)
            clicks += clickAt(window[i], window[i + 1], window[i + 2], window[i + 3]);
        for (int i = 3; i < n; ++i)
            clicks += clickAt(data[i - 3], data[i - 2], data[i - 1], data[i]);
        counters.clicks += clicks;
    }
    // The next block's window: the last three samples, the history's first.
    const float* newest = n > 3 ? data + n - 3 : window + n;
    h.x0 = newest[0];
    h.x1 = newest[1];
    h.x2 = newest[2];
}

void AudioDiagnostics::measureSampleBySample(const float* data, int n, ClickHistory& h, bool clickTest,
                                             ChannelCounters counters) noexcept
{
    // The running values live in locals and are stored once: through the
    // references every sample would wait for the last one's store.
    float peak = counters.peak;
    double sumSq = counters.sumSq;
    std::int64_t bad = 0, clicks = 0;
    ClickHistory history = h;

    for (int i = 0; i < n; ++i)
    {
        const float x = data[i];
        if (!std::isfinite(x))
        {
            ++bad;
            // The history starts again after a bad sample, so clicks are next judged at the fourth
            // finite sample, never across the gap.
            history.filled = 0;
            continue;
        }

        peak = std::max(peak, std::abs(x));
        sumSq += (double) x * (double) x;

        if (history.filled < 3)
        {
            (history.filled == 0 ? history.x0 : history.filled == 1 ? history.x1 : history.x2) = x;
            ++history.filled;
            continue;
        }

        // In the first block after a gap clickTest is false: the history is refilled but no click
        // is counted.
        if (clickTest)
            clicks += clickAt(history.x0, history.x1, history.x2, x);
        history.x0 = history.x1;
        history.x1 = history.x2;
        history.x2 = x;
    }

    h = history;
    counters.peak = peak;
    counters.sumSq = sumSq;
    counters.bad += bad;
    counters.clicks += clicks;
}

void AudioDiagnostics::input(const juce::AudioBuffer<float>& buffer, int chunkSize) noexcept
{
    const int n = buffer.getNumSamples();
    const int c = buffer.getNumChannels();

    if (statsLock.tryEnter())
    {
        // The old value tells whether the previous block was measured. If it was not, the stored
        // samples do not adjoin this block and are dropped.
        const bool clickTest = inputContinuous.exchange(true);
        if (!clickTest)
            for (auto& h : inputHistory)
                h = {};

        auto& s = current;
        ++s.blocks;
        s.samples += n;
        s.minBlock = std::min(s.minBlock, n);
        s.maxBlock = std::max(s.maxBlock, n);
        // A lastBlock of 0 means there is no earlier block to compare with.
        if (s.lastBlock != 0 && s.lastBlock != n)
            ++s.sizeChanges;
        const int announced = announcedBlock.load();
        if (announced > 0 && n > announced)
            ++s.oversize;
        s.lastBlock = n;
        s.lastChannels = c;

        capture.recordInput(buffer);

        for (int ch = 0; ch < std::min(2, c); ++ch)
            measureChannel(buffer.getReadPointer(ch), n, inputHistory[ch], clickTest,
                           {s.inPeak[ch], s.inSumSq[ch], s.inBad[ch], s.inClicks[ch], s.inHoles[ch]});

        if (c >= 2)
        {
            const float* left = buffer.getReadPointer(0);
            const float* right = buffer.getReadPointer(1);
            std::int64_t equal = 0;
            for (int i = 0; i < n; ++i)
                equal += left[i] == right[i] ? 1 : 0;
            s.equalLR += equal;
            s.comparedLR += n;
        }
        statsLock.exit();
    }
    else
    {
        // This block's samples are lost to the history, so the next measured block must begin a
        // new one. The capture is told of the gap as well.
        inputContinuous = false;
        capture.inputSkipped();
    }

    // The audio thread only leaves the figures here; timerCallback() writes the note. Once
    // oversizeSeen is set, later blocks leave the note alone, and if the lock is taken now, a
    // later oversized block can still supply it.
    if (n > chunkSize && statsLock.tryEnter())
    {
        if (!oversizeSeen)
        {
            oversizeSeen = true;
            oversizePending = true;
            oversizeBlock = n;
            oversizeLimit = chunkSize;
        }
        statsLock.exit();
    }
}

void AudioDiagnostics::output(const juce::AudioBuffer<float>& buffer, double elapsedSeconds) noexcept
{
    if (!statsLock.tryEnter())
    {
        outputContinuous = false;
        return;
    }

    const bool clickTest = outputContinuous.exchange(true);
    if (!clickTest)
        for (auto& h : outputHistory)
            h = {};

    const int n = buffer.getNumSamples();
    capture.recordOutput(buffer);

    auto& s = current;
    for (int ch = 0; ch < std::min(2, buffer.getNumChannels()); ++ch)
        measureChannel(buffer.getReadPointer(ch), n, outputHistory[ch], clickTest,
                       {s.outPeak[ch], s.outSumSq[ch], s.outBad[ch], s.outClicks[ch], s.outHoles[ch]});

    const double rate = announcedRate.load();
    // The time the block lasts when played: 480 samples at 48000 Hz give 10 ms, so 12 ms of
    // processing is a load of 1.2 and one overrun. Without a known rate there is no deadline and
    // neither is counted.
    const double deadline = rate > 0.0 ? n / rate : 0.0;
    s.maxElapsed = std::max(s.maxElapsed, elapsedSeconds);
    if (deadline > 0.0)
    {
        s.maxLoad = std::max(s.maxLoad, elapsedSeconds / deadline);
        if (elapsedSeconds > deadline)
            ++s.overruns;
    }
    s.totalElapsed += elapsedSeconds;

    statsLock.exit();
}

//==============================================================================
void AudioDiagnostics::write(const juce::String& text)
{
    deleteIfOversized(logFile);

    // The last five hex digits of the object's address, which tell apart the lines of several
    // instances in one log.
    const auto tag = juce::String::toHexString((juce::pointer_sized_int) this).getLastCharacters(5).paddedLeft('0', 5);
    const auto line = juce::Time::getCurrentTime().formatted("%Y-%m-%d %H:%M:%S ") + "[" + tag + "] " + text + "\n";
    appendToFile(logFile, line.replace("\n", "\r\n"));
}

void AudioDiagnostics::writeCapture()
{
    // Preparation swaps the rings and their length under this lock, and in
    // some hosts it runs on another thread than this timer.
    const juce::ScopedLock hold(writeLock);
    capture.write(announcedRate.load(), getStateText);
}

juce::String AudioDiagnostics::describe(const Stats& s) const
{
    // At least 1, so that the divisions below hold even when no sample was counted.
    const double samples = (double) std::max<std::int64_t>(1, s.samples);
    const double rate = announcedRate.load();

    juce::String text;
    text << "calls=" << (juce::int64) s.blocks << " block " << s.minBlock << ".." << s.maxBlock << " (announced "
         << announcedBlock.load() << ", changes " << (juce::int64) s.sizeChanges << ", oversize "
         << (juce::int64) s.oversize << ") ch=" << s.lastChannels;

    for (int c = 0; c < std::min(2, s.lastChannels); ++c)
    {
        text << " | " << (c == 0 ? "L" : "R") << " in pk " << level(s.inPeak[c]) << " rms "
             << level(std::sqrt(s.inSumSq[c] / samples)) << " bad " << (juce::int64) s.inBad[c] << " clicks "
             << (juce::int64) s.inClicks[c] << " holes " << (juce::int64) s.inHoles[c] << " -> out pk "
             << level(s.outPeak[c]) << " rms " << level(std::sqrt(s.outSumSq[c] / samples)) << " bad "
             << (juce::int64) s.outBad[c] << " clicks " << (juce::int64) s.outClicks[c] << " holes "
             << (juce::int64) s.outHoles[c];
    }

    if (s.comparedLR > 0)
        text << " | R==L " << general(100.0 * (double) s.equalLR / (double) s.comparedLR) << "%";
    if (liveInstances != nullptr)
        text << " | instances=" << liveInstances->load();
    if (isEditorOpen)
        text << " | editor=" << (isEditorOpen() ? "open" : "closed");

    // The maximum is the worst single block, the average the whole processing time over the
    // audio's duration: 0.05 s spent on 1 s of audio is 5.0%.
    text << " | cpu max " << general(100.0 * s.maxLoad) << "% of deadline avg "
         << oneDecimal(100.0 * s.totalElapsed / (samples / std::max(1.0, rate))) << "% overruns "
         << (juce::int64) s.overruns;
    return text;
}

void AudioDiagnostics::timerCallback()
{
    if (capture.writeDue())
        writeCapture();

    Stats tick;
    bool noteDue = false;
    int noteBlock = 0, noteLimit = 0;
    {
        // Only the copy and the reset happen under the lock; formatting and file access come after
        // it, so the audio thread misses few blocks. If this falls between a block's input() and
        // output(), the output figures go into the next tick.
        const juce::SpinLock::ScopedLockType hold(statsLock);
        tick = current;
        current.reset();
        if (oversizePending)
        {
            oversizePending = false;
            noteDue = true;
            noteBlock = oversizeBlock;
            noteLimit = oversizeLimit;
        }
    }

    // statsLock is released before writeLock is taken, never the other way round.
    const juce::ScopedLock hold(writeLock);
    if (noteDue)
        write("NOTE  host sent a block of " + juce::String(noteBlock) + " samples but announced " +
              juce::String(noteLimit) + " (handled safely by slicing)");

    // Nothing is logged while no audio runs, but periodStartMs stays put: idle seconds count
    // towards the span and lower the speed reported later.
    if (tick.blocks == 0)
        return;

    if (tick.hasFaults())
        write("WARN  " + describe(tick));

    period.add(tick);

    const double now = nowMs();
    const double span = now - periodStartMs;
    if (span < periodMs)
        return;

    juce::String suffix;
    const double rate = announcedRate.load();
    if (rate > 0.0 && period.samples > 0)
    {
        // For example, 2880000 samples in 60 s are 48000 samples/s; against an announced 44100 the
        // ratio is about 1.09, beyond the 5% allowed, and the line is marked.
        const double speed = (double) period.samples / (span / 1000.0);
        suffix << " | speed " << general(speed) << " samples/s vs announced " << general(rate);
        const double ratio = speed / rate;
        if (ratio < 0.95 || ratio > 1.05)
            suffix << "  <-- MISMATCH (host rate differs from announced, or playback stalled / offline render)";
    }

    // The period keeps the faults of each tick added to it, so a single bad second is enough to
    // change the heading of the whole summary.
    const juce::String kind = period.hasFaults() ? "HEARTBEAT (see WARN lines) " : "OK  ";
    write(kind + describe(period) + suffix);
    period.reset();
    periodStartMs = now;
}
} // namespace chorusplovan
