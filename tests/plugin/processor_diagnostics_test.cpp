// The shared diagnostics log: line format, the 2 MiB restart, block statistics
// under the try-lock, and the timer's NOTE, WARN and period lines.
#include "processor_test_support.h"

#include "plugin/AudioDiagnostics.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <regex>
#include <thread>

using chorusplovan::AudioDiagnostics;

namespace {
// Gives each test a private log folder and a hand-driven clock. The members initialise in
// declaration order and depend on it: folder is built from home, and diagnostics takes folder plus
// a lambda that reads now, so diagnostics must stay last.
class DiagnosticsTest : public ::testing::Test
{
protected:
    processortest::ScopedTemporaryHome home;
    juce::File folder = home.get().getChildFile("logs");
    // Milliseconds: one second of audio is simulated by adding 1000.0 before calling timerCallback
    // by hand.
    double now = 0.0;
    AudioDiagnostics diagnostics{"Plovan", folder, [this] { return now; }};

    juce::StringArray lines() const
    {
        const auto text = diagnostics.getLogFile().loadFileAsString();
        juce::StringArray result;
        // Splits at the line feed only, so each line keeps its trailing carriage return, which the
        // regex and the endsWith checks below expect.
        result.addTokens(text, "\n", "");
        result.removeEmptyStrings();
        return result;
    }

    // Matches the text after the "] " that closes the instance tag, so a kind is found only at the
    // start of a message. A line without that bracket yields an empty string and is left out;
    // trimEnd drops the carriage return.
    juce::StringArray linesOfKind(const char* kind) const
    {
        juce::StringArray result;
        for (const auto& line : lines())
            if (line.fromFirstOccurrenceOf("] ", false, false).startsWith(kind))
                result.add(line.fromFirstOccurrenceOf("] ", false, false).trimEnd());
        return result;
    }

    void prepare(double rate, int block)
    {
        // prepare, like write in the tests below, is called with the write lock held;
        // timerCallback is called without it.
        const juce::ScopedLock hold(diagnostics.getWriteLock());
        diagnostics.prepare(rate, block);
    }

    // One host block through both statistics calls, as the processor does.
    void block(const juce::AudioBuffer<float>& audio, int chunk = 512, double seconds = 0.0)
    {
        // The same buffer serves as input and output, so a click placed in it is expected in both
        // inClicks and outClicks.
        diagnostics.input(audio, chunk);
        diagnostics.output(audio, seconds);
    }

    // The caller's phase advances with every sample, so successive blocks join without a step.
    // Neighbouring samples differ by at most 0.05 times the amplitude, 0.025 at 0.5, far below a
    // click. All channels get identical samples, which is what yields "R==L 100%" later.
    static juce::AudioBuffer<float> sine(int channels, int n, float amplitude, int& phase)
    {
        juce::AudioBuffer<float> audio(channels, n);
        for (int i = 0; i < n; ++i, ++phase)
            for (int c = 0; c < channels; ++c)
                audio.setSample(c, i, amplitude * (float) std::sin(0.05 * phase));
        return audio;
    }
};

TEST_F(DiagnosticsTest, LineFormatAndSharedFile)
{
    // Same name and folder, therefore the same file, but a separate object with its own write lock
    // and tag.
    AudioDiagnostics other("Plovan", folder, [this] { return now; });
    {
        const juce::ScopedLock hold(diagnostics.getWriteLock());
        diagnostics.write("PREPARE  sr=48000 block=256");
    }
    {
        const juce::ScopedLock hold(other.getWriteLock());
        other.write("RELEASE");
    }

    EXPECT_EQ(diagnostics.getLogFile(), folder.getChildFile("Plovan-diagnostics.log"));
    EXPECT_EQ(other.getLogFile(), diagnostics.getLogFile());

    const auto raw = diagnostics.getLogFile().loadFileAsString();
    EXPECT_TRUE(raw.endsWith("RELEASE\r\n"));
    // Holds only if the first line feed directly follows a carriage return. With no line ending at
    // all it reads -1 == 0 and fails too.
    EXPECT_EQ(raw.indexOf("\n"), raw.indexOf("\r\n") + 1);

    // Group 1 is the five-digit hex tag and group 2 the message; the final \r is the one lines()
    // leaves in place.
    const std::regex format(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[([0-9a-f]{5})\] (.*)\r)");
    const auto all = lines();
    ASSERT_EQ(all.size(), 2);
    std::smatch first, second;
    const auto firstLine = all[0].toStdString(), secondLine = all[1].toStdString();
    ASSERT_TRUE(std::regex_match(firstLine, first, format)) << firstLine;
    ASSERT_TRUE(std::regex_match(secondLine, second, format)) << secondLine;
    EXPECT_EQ(first[2], "PREPARE  sr=48000 block=256");
    EXPECT_EQ(second[2], "RELEASE");
    EXPECT_NE(first[1], second[1]) << "the tag tells instances apart";
}

// Two writers that do not share a lock, as two processes would not: every
// line must survive intact.
TEST_F(DiagnosticsTest, ConcurrentWritersDoNotOverwriteEachOther)
{
    AudioDiagnostics other("Plovan", folder, [this] { return now; });
    const auto writeMany = [](AudioDiagnostics& d, const char* who) {
        for (int i = 0; i < 300; ++i)
        {
            const juce::ScopedLock hold(d.getWriteLock());
            d.write(juce::String(who) + " line " + juce::String(i) + " " + juce::String::repeatedString("x", 100));
        }
    };
    std::thread a([&] { writeMany(diagnostics, "A"); });
    std::thread b([&] { writeMany(other, "B"); });
    a.join();
    b.join();

    const auto all = lines();
    // Two writers of 300 lines each. At about 140 bytes a line the file stays near 85 kB, so the
    // size limit cannot restart it and hide a loss.
    EXPECT_EQ(all.size(), 600);
    for (const auto& line : all)
        EXPECT_TRUE(line.endsWith(juce::String::repeatedString("x", 100) + "\r")) << line;
}

TEST_F(DiagnosticsTest, RestartsTheLogPastTwoMebibytes)
{
    const auto log = diagnostics.getLogFile();
    // The limit in single-byte characters plus a line ending, so just too long; dropping the last
    // character leaves exactly the limit.
    const auto big = juce::String::repeatedString("z", (int) AudioDiagnostics::maxLogBytes) + "\n";

    // At construction.
    ASSERT_TRUE(log.replaceWithText(big));
    {
        AudioDiagnostics fresh("Plovan", folder, {});
        // The constructor alone removes the oversized file, and no new one appears until something
        // is written.
        EXPECT_FALSE(log.exists());
    }

    // Exactly 2 MiB is kept; one byte more restarts it on the next line.
    ASSERT_TRUE(log.replaceWithText(big.dropLastCharacters(1)));
    {
        const juce::ScopedLock hold(diagnostics.getWriteLock());
        diagnostics.write("first");
    }
    // Shows that "first" was appended: a restart at exactly the limit would have left a very short
    // file.
    EXPECT_GT(log.getSize(), AudioDiagnostics::maxLogBytes);
    {
        const juce::ScopedLock hold(diagnostics.getWriteLock());
        diagnostics.write("second");
    }
    // The filler had no line ending, so "first" shares its line. Had the file been kept, there
    // would be two lines here; one means both filler and "first" are gone.
    EXPECT_EQ(lines().size(), 1);
    EXPECT_TRUE(lines()[0].contains("second"));
}

TEST_F(DiagnosticsTest, StatisticsAreSkippedWhileTheLockIsHeld)
{
    prepare(48000.0, 256);
    int phase = 0;
    block(sine(2, 256, 0.1f, phase));

    juce::AudioBuffer<float> clicky = sine(2, 256, 0.1f, phase);
    // Taken on the same thread that then calls block, so the test relies on a lock that is not
    // re-entrant; otherwise the try would succeed and the block would be counted.
    diagnostics.statsLock.enter();
    {
        // The buffer is built before this scope because sine allocates; only the two statistics
        // calls are counted.
        testsupport::ScopedAllocCounter counter;
        block(clicky);
        EXPECT_EQ(counter.allocations(), 0u);
        EXPECT_EQ(counter.locks(), 0u);
    }
    diagnostics.statsLock.exit();
    EXPECT_EQ(diagnostics.currentStats().blocks, 1);

    // The block after the gap is measured, but no click is reported across it.
    auto afterGap = sine(2, 256, 0.1f, phase);
    // A spike on the very first sample can be judged only against samples from before the gap, so
    // it would count if that history were kept.
    afterGap.setSample(0, 0, 0.9f);
    block(afterGap);
    auto stats = diagnostics.currentStats();
    EXPECT_EQ(stats.blocks, 2);
    EXPECT_EQ(stats.inClicks[0], 0);

    // From then on clicks count again.
    auto withClick = sine(2, 256, 0.1f, phase);
    // In mid-block the spike has measured neighbours on both sides. It counts once, not once for
    // the way up and again for the way down.
    withClick.setSample(0, 100, 0.9f);
    {
        testsupport::ScopedAllocCounter counter;
        block(withClick);
        EXPECT_EQ(counter.allocations(), 0u);
        EXPECT_EQ(counter.locks(), 0u);
    }
    stats = diagnostics.currentStats();
    EXPECT_EQ(stats.inClicks[0], 1);
    EXPECT_EQ(stats.outClicks[0], 1);
    EXPECT_EQ(stats.inClicks[1], 0);
}

TEST_F(DiagnosticsTest, HolesAndClicksPerBlock)
{
    struct Row
    {
        const char* what;
        std::vector<float> samples;
        int holes, clicks;
    };
    // Joins the samples before, the given number of zeros and the samples after; nesting it builds
    // two runs in one block.
    const auto run = [](std::vector<float> before, int zeros, std::vector<float> after) {
        before.insert(before.end(), (size_t) zeros, 0.0f);
        before.insert(before.end(), after.begin(), after.end());
        return before;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A hole needs at least 16 zeros with a non-zero sample on both sides, and NaN serves as one.
    // For clicks, 0.1 to 0.9 between flat stretches is a jump of 0.8, and the spike leaves by 0.7
    // and returns; the ramp's steps of 0.2 never reach the 0.5 threshold.
    const Row rows[] = {
        {"16 zeros between two samples", run({0.1f}, 16, {0.1f}), 1, 0},
        {"15 zeros", run({0.1f}, 15, {0.1f}), 0, 0},
        {"zeros at the start", run({}, 40, {0.1f}), 0, 0},
        {"zeros at the end", run({0.1f}, 40, {}), 0, 0},
        {"NaN ends a run", run({0.1f}, 20, {nan}), 1, 0},
        {"two runs", run(run({0.1f}, 16, {0.2f}), 30, {0.3f}), 2, 0},
        {"a step away from a steady signal", run({0.1f, 0.1f, 0.1f, 0.1f, 0.9f, 0.9f, 0.9f, 0.9f}, 0, {}), 0, 1},
        {"a one-sample spike", {0.1f, 0.1f, 0.1f, 0.1f, 0.8f, 0.1f, 0.1f, 0.1f}, 0, 1},
        {"a smooth ramp", {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f}, 0, 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        // A fresh instance for each row keeps counts and click history from leaking into the next
        // one.
        AudioDiagnostics d("Plovan", folder, {});
        juce::AudioBuffer<float> audio(1, (int) row.samples.size());
        std::copy(row.samples.begin(), row.samples.end(), audio.getWritePointer(0));
        d.input(audio, 512);
        const auto stats = d.currentStats();
        EXPECT_EQ(stats.inHoles[0], row.holes);
        EXPECT_EQ(stats.inClicks[0], row.clicks);
    }
}

// The block statistics against a plain sample-by-sample reading of the same
// rules, over random blocks of every length with steps, spikes, runs of zeros
// and the odd non-finite sample, in both of a stereo block's channels.
TEST_F(DiagnosticsTest, BlockStatisticsMatchAPlainReading)
{
    // Totals and the last three samples persist between blocks, so a click may span a block
    // boundary. The zero-run state is local to block, so a hole may not.
    struct Reference
    {
        float peak = 0;
        double sumSq = 0;
        std::int64_t bad = 0, clicks = 0, holes = 0;
        // The latest finite samples, oldest first; filled tells how many are valid.
        float x[3] = {};
        int filled = 0;

        void block(const float* d, int n, bool clickTest)
        {
            // Without the click test the history is dropped, so the next tested block cannot
            // compare across the gap.
            if (!clickTest)
                filled = 0;
            bool seenOther = false;
            int run = 0;
            for (int i = 0; i < n; ++i)
            {
                // Zeros count only once a non-zero sample has been seen in this block, which rules
                // out leading silence.
                if (d[i] == 0.0f)
                    run += seenOther ? 1 : 0;
                else
                {
                    // A run is judged when a non-zero sample ends it, so zeros reaching the end of
                    // the block are never a hole.
                    holes += run >= 16 ? 1 : 0;
                    run = 0;
                    seenOther = true;
                }
                if (!std::isfinite(d[i]))
                {
                    ++bad;
                    // Three finite samples must be collected again, so no jump is measured against
                    // a NaN or infinity; peak and sum skip the sample as well.
                    filled = 0;
                    continue;
                }
                peak = std::max(peak, std::abs(d[i]));
                sumSq += (double) d[i] * d[i];
                if (filled < 3)
                {
                    x[filled++] = d[i];
                    continue;
                }
                // The step under test is x[1] to x[2], one sample late, because d[i] is needed to
                // see what follows it.
                const float jump = std::abs(x[2] - x[1]), after = std::abs(d[i] - x[2]), before = std::abs(x[1] - x[0]);
                // The step must exceed eight times each neighbouring step plus 0.05: beside a step
                // of 0.1 it has to be larger than 0.85.
                const bool isolated = 8.0f * after + 0.05f < jump && 8.0f * before + 0.05f < jump;
                // Out and straight back: for 0.1, 0.1, 0.8, 0.1 the jump and the return are both
                // 0.7 and the signal ends where it began.
                const bool spike = after > 0.5f && jump > 4.0f * before && std::abs(d[i] - x[1]) < 0.25f * jump;
                if (clickTest && jump > 0.5f && (isolated || spike))
                    ++clicks;
                x[0] = x[1];
                x[1] = x[2];
                x[2] = d[i];
            }
        }
    };

    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> length(0, 600), pick(0, 99);
    const float oddities[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()};
    AudioDiagnostics d("Plovan", folder, {});
    Reference reference[2];
    for (int b = 0; b < 400; ++b)
    {
        // Every seventh block takes a length from 0 to 4: b = 0, 7, 14 give 0, 1, 2. This covers
        // empty blocks and ones too short to fill the click history.
        const int n = b % 7 == 0 ? b / 7 % 5 : length(rng); // short blocks now and then
        juce::AudioBuffer<float> audio(2, std::max(1, n));
        for (int c = 0; c < 2; ++c)
        {
            float* x = audio.getWritePointer(c);
            for (int i = 0; i < n; ++i)
            {
                const int what = pick(rng);
                x[i] = what < 3 ? 0.9f * unit(rng) : 0.02f * unit(rng); // steps and spikes
                if (what == 3 && b % 5 == 0)
                    x[i] = oddities[i % 3];
                // Writes up to 20 zeros, clipped to the block; i += 19 with the loop's own
                // increment steps past them so they are not overwritten.
                if (what == 4 && b % 3 == 0)
                    std::fill(x + i, x + std::min(n, i + 20), 0.0f), i += 19;
            }
        }
        // A view of the first n samples that owns nothing, so audio must outlive it. It passes on
        // the true length, 0 included, although audio holds at least one sample.
        const juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), 2, n);
        d.input(block, 1024);
        const auto stats = d.currentStats();
        for (int c = 0; c < 2; ++c)
        {
            SCOPED_TRACE(testing::Message() << "block " << b << ", channel " << c << ", length " << n);
            // Both sides accumulate over all blocks, so comparing after each block points to the
            // first one where they part.
            reference[c].block(block.getReadPointer(c), n, true);
            EXPECT_EQ(stats.inPeak[c], reference[c].peak);
            // A floating-point sum depends on the order of addition, hence a relative tolerance;
            // peak and counts do not and must match exactly.
            EXPECT_NEAR(stats.inSumSq[c], reference[c].sumSq, 1e-12 * reference[c].sumSq);
            EXPECT_EQ(stats.inBad[c], reference[c].bad);
            EXPECT_EQ(stats.inClicks[c], reference[c].clicks);
            EXPECT_EQ(stats.inHoles[c], reference[c].holes);
        }
    }
    // Guards against an empty pass: the random data must really have produced clicks, bad samples
    // and holes.
    EXPECT_GT(reference[0].clicks, 20);
    EXPECT_GT(reference[0].bad, 10);
    EXPECT_GT(reference[0].holes, 10);
}

TEST_F(DiagnosticsTest, OneNoteForTheFirstOversizedBlockOnly)
{
    prepare(48000.0, 256);
    juce::AudioBuffer<float> audio(2, 2048);
    audio.clear();

    // Longer than announced but within the chunk size: counted, no note.
    block(juce::AudioBuffer<float>(audio.getArrayOfWritePointers(), 2, 300));
    // 300 exceeds the 256 given to prepare, so it counts as oversize, but not the chunk size of
    // 512 that the note depends on.
    EXPECT_EQ(diagnostics.currentStats().oversize, 1);
    diagnostics.timerCallback();
    EXPECT_TRUE(linesOfKind("NOTE").isEmpty());

    block(juce::AudioBuffer<float>(audio.getArrayOfWritePointers(), 2, 1024));
    diagnostics.timerCallback();
    // Larger still, yet it adds no second note, and neither do further timer calls.
    block(audio);
    diagnostics.timerCallback();
    diagnostics.timerCallback();

    const auto notes = linesOfKind("NOTE");
    ASSERT_EQ(notes.size(), 1);
    // The 512 is the chunk argument passed to input, not the 256 given to prepare.
    EXPECT_EQ(notes[0], "NOTE  host sent a block of 1024 samples but announced 512 (handled safely by slicing)");
}

TEST_F(DiagnosticsTest, WarnLinesAndThePeriodSummary)
{
    prepare(48000.0, 480);
    // Leaves the instances part out of the summary, so the cpu part directly follows "R==L 100%"
    // in the check below.
    diagnostics.liveInstances = nullptr;

    // No blocks: nothing is written, even long after the period.
    now = 40000.0;
    diagnostics.timerCallback();
    EXPECT_TRUE(lines().isEmpty());

    // A clean second: no WARN line.
    prepare(48000.0, 480);
    int phase = 0;
    // 100 blocks of 480 samples are exactly one second at 48000. Each lasts 10 ms, so 0.001 s of
    // processing is 10% of the deadline.
    const auto oneSecond = [&](float amplitude) {
        for (int i = 0; i < 100; ++i)
            block(sine(2, 480, amplitude, phase), 512, 0.001);
        now += 1000.0;
        diagnostics.timerCallback();
    };
    for (int s = 0; s < 29; ++s)
        oneSecond(0.5f);
    EXPECT_TRUE(lines().isEmpty());

    // The 30th second closes the period: an OK line at real-time speed.
    oneSecond(0.5f);
    auto ok = linesOfKind("OK");
    ASSERT_EQ(ok.size(), 1);
    EXPECT_TRUE(
        ok[0].startsWith("OK  calls=3000 block 480..480 (announced 480, changes 0, oversize 0) ch=2 | L in pk "))
        << ok[0];
    EXPECT_TRUE(ok[0].contains(" bad 0 clicks 0 holes 0 -> out pk ")) << ok[0];
    EXPECT_TRUE(ok[0].contains(" | R==L 100% | cpu max 10% of deadline avg 10.0% overruns 0")) << ok[0];
    // 3000 calls of 480 samples make 1440000 samples over 30 seconds, which is 48000 a second.
    EXPECT_TRUE(ok[0].endsWith(" | speed 48000 samples/s vs announced 48000")) << ok[0];
    EXPECT_TRUE(linesOfKind("WARN").isEmpty());

    // A faulty block: one WARN line at once, and the next period is a HEARTBEAT.
    auto bad = sine(2, 480, 0.5f, phase);
    // Only the right channel is damaged, so the channels no longer match and the WARN line has to
    // spell out R.
    bad.setSample(1, 10, std::numeric_limits<float>::infinity());
    block(bad, 512, 0.02); // longer than its 10 ms
    now += 1000.0;
    diagnostics.timerCallback();
    const auto warns = linesOfKind("WARN");
    ASSERT_EQ(warns.size(), 1);
    EXPECT_TRUE(warns[0].contains("| R in pk ")) << warns[0];
    EXPECT_TRUE(warns[0].contains(" bad 1 clicks 0 holes 0 -> out pk ")) << warns[0];
    EXPECT_TRUE(warns[0].endsWith("overruns 1")) << warns[0];

    // Far fewer samples than the period's length: the summary flags the mismatch.
    now += 29000.0;
    // With the 1000 ms above, this completes the next 30 seconds. They hold two blocks, 960
    // samples or 32 a second against 48000, hence the mismatch. The line is a HEARTBEAT although
    // this last block is clean, because a WARN fell within the period.
    block(sine(2, 480, 0.5f, phase));
    diagnostics.timerCallback();
    const auto heartbeats = linesOfKind("HEARTBEAT");
    ASSERT_EQ(heartbeats.size(), 1);
    EXPECT_TRUE(heartbeats[0].startsWith("HEARTBEAT (see WARN lines) calls=2 ")) << heartbeats[0];
    EXPECT_TRUE(heartbeats[0].contains(
        "  <-- MISMATCH (host rate differs from announced, or playback stalled / offline render)"))
        << heartbeats[0];
}

TEST_F(DiagnosticsTest, SilenceAndTheOptionalParts)
{
    std::atomic<int> instances{3};
    diagnostics.liveInstances = &instances;
    diagnostics.isEditorOpen = [] { return true; };
    prepare(44100.0, 64);

    // One channel, so the expected text has no R part.
    juce::AudioBuffer<float> silence(1, 64);
    silence.clear();
    block(silence, 512, 0.0);
    // Digital silence has no finite decibel value and prints as -inf. Its 64 zeros are no hole,
    // since no non-zero sample surrounds them. Comparing the whole string also fixes the order of
    // the optional instances and editor parts.
    EXPECT_EQ(diagnostics.describe(diagnostics.currentStats()),
              "calls=1 block 64..64 (announced 64, changes 0, oversize 0) ch=1"
              " | L in pk -inf rms -inf bad 0 clicks 0 holes 0 -> out pk -inf rms -inf bad 0 clicks 0 holes 0"
              " | instances=3 | editor=open | cpu max 0% of deadline avg 0.0% overruns 0");
}
} // namespace
