// Preparation: latency and alignment at every rate, the bypass null test, the
// effect path's delay, crossfade positions, the log lines.
#include "pedal_support.h"

#include "support/alloc_counter.h"

#include <gtest/gtest.h>

using namespace pedaltest;

namespace {
struct RateCase
{
    double rate;
    int latency, align;
};
// 48000.4 must behave like 48000, without resampling and with the same 21 samples of latency.
const RateCase rateCases[] = {{44100.0, 111, 4}, {48000.0, 21, 4},  {48000.4, 21, 4},
                              {88200.0, 219, 8}, {96000.0, 238, 9}, {192000.0, 473, 17}};

// A capture that fails to load adds no resampling delay, so the latency figures would differ for a
// reason unrelated to the calculation. Tests assert this first to make that cause visible.
bool capturesLoaded(ChorusPlovanProcessor& p)
{
    auto& stage = Access::modelStage(p);
    return stage.getModel(ModelStage::BufferedBypass, 0) != nullptr && stage.getModel(ModelStage::DryOut, 0) != nullptr;
}

// Lag of the strongest cross-correlation between a channel of in and of out.
int measuredDelay(const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int channel, int maxLag)
{
    const int n = in.getNumSamples();
    const float* x = in.getReadPointer(channel);
    const float* y = out.getReadPointer(channel);
    // Stays -1 when no lag gives a positive sum, as with silent output, so a failed measurement
    // cannot pass for a delay of 0.
    int best = -1;
    double bestValue = 0.0;
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        // Starting at lag keeps x[i - lag] inside the buffer. Longer lags therefore sum fewer
        // products, which matters little while maxLag is small against the signal length.
        for (int i = lag; i < n; ++i)
            sum += double(x[i - lag]) * y[i];
        // The strict comparison keeps the shortest lag on a tie.
        if (sum > bestValue)
        {
            bestValue = sum;
            best = lag;
        }
    }
    return best;
}
} // namespace

TEST(PedalPrepare, LatencyAndAlignmentAtEveryRate)
{
    for (const auto& c : rateCases)
    {
        ChorusPlovanProcessor p;
        p.prepareToPlay(c.rate, 512);
        ASSERT_TRUE(capturesLoaded(p)) << "the embedded captures did not load";
        EXPECT_EQ(Access::modelStage(p).isResampling(), c.rate != 48000.0 && c.rate != 48000.4) << c.rate;
        EXPECT_EQ(p.getLatencySamples(), c.latency) << c.rate;
        EXPECT_EQ(Access::alignSamples(p), c.align) << c.rate;
    }
}

// Compares with assert-equal, not a tolerance: bypass has to be a pure delay, with no filtering or
// gain. At 48 kHz the first 21 samples are 0 and output sample 21 equals input sample 0.
TEST(PedalPrepare, BypassIsTheInputDelayedByTheReportedLatencyExactly)
{
    for (const auto& c : rateCases)
    {
        for (int channels : {2, 1})
        {
            SCOPED_TRACE(juce::String(c.rate) + " Hz, channels " + juce::String(channels));
            ChorusPlovanProcessor p;
            setLayout(p, channels, channels);
            // The switches are set before preparation so that the crossfade begins at rest in
            // bypass; a ramp from the effect would spoil the exact comparison.
            setRaw(p, "bypass", 1.0f);
            setRaw(p, "footswitch", 1.0f);
            p.prepareToPlay(c.rate, 512);
            const int latency = p.getLatencySamples();
            const auto input = testSignal(channels, 2048);
            // Blocks of 300 differ from the prepared 512, so the delay also has to hold when the
            // host sends shorter blocks.
            const auto output = runInBlocks(p, input, 300);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < 2048; ++i)
                    ASSERT_EQ(output.getSample(ch, i), i < latency ? 0.0f : input.getSample(ch, i - latency))
                        << "channel " << ch << " sample " << i;
        }
    }
}

TEST(PedalPrepare, EffectPathOfTheRightJackIsAsLateAsTheReportedLatency)
{
    for (const auto& c : rateCases)
    {
        SCOPED_TRACE(c.rate);
        ChorusPlovanProcessor p;
        p.prepareToPlay(c.rate, 512);
        ASSERT_TRUE(capturesLoaded(p));
        // Broadband noise: the correlation peak sits at the group delay.
        juce::AudioBuffer<float> input(2, 8192);
        // The fixed seed makes the measured delay repeatable.
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 8192; ++i)
                input.setSample(ch, i, noise(rng));
        const auto output = runInBlocks(p, input, 512);
        // Channel 1 is the right jack. The search range of 600 has to stay above the largest
        // expected latency, 473 at 192 kHz.
        const int delay = measuredDelay(input, output, 1, 600);
        // One sample of tolerance, because the true delay is fractional while the reported latency
        // is a whole number.
        EXPECT_NEAR(delay, p.getLatencySamples(), 1);
    }
}

TEST(PedalPrepare, ChunkSizeIsTheBlockSizeButAtLeast512)
{
    struct Case
    {
        int block, chunk;
    };
    // 513 shows that the size is taken as it is, not rounded up to a power of two. Processor and
    // model stage must agree on it.
    for (const Case& c : {Case{64, 512}, Case{512, 512}, Case{513, 513}, Case{1024, 1024}})
    {
        ChorusPlovanProcessor p;
        p.prepareToPlay(48000.0, c.block);
        EXPECT_EQ(p.maxChunk, c.chunk) << c.block;
        EXPECT_EQ(Access::modelStage(p).getMaxChunk(), c.chunk);
    }
}

// Heap that a processor prepared for a host block keeps: from before its
// construction to after its preparation, measured from the allocator.
std::int64_t keptAfterPreparing(double rate, int channels, int block)
{
    const auto before = static_cast<std::int64_t>(testsupport::heapBytesInUse());
    ChorusPlovanProcessor p;
    setLayout(p, channels, channels);
    p.prepareToPlay(rate, block);
    // The difference is taken while p is still alive, so it holds what the processor keeps. Signed
    // arithmetic lets it go negative instead of wrapping.
    return static_cast<std::int64_t>(testsupport::heapBytesInUse()) - before;
}

// Hosts rendering offline hand over long blocks. Of what a processor keeps
// only its three per-chunk buffers may grow with the block; the captures,
// their converters and the stage's buffers stay those of a short block.
TEST(PedalPrepare, KeptMemoryGrowsWithTheHostBlockOnlyByTheChunkBuffers)
{
    struct Case
    {
        double rate;
        int channels, block;
    };
    const Case cases[] = {
        {48000.0, 2, 4096}, {48000.0, 2, 65536}, {44100.0, 2, 65536}, {96000.0, 1, 65536}, {22050.0, 2, 65536}};
    keptAfterPreparing(48000.0, 2, 512); // what the first instance sets up once for all
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, channels " << c.channels << ", block " << c.block);
        const auto shortBlock = keptAfterPreparing(c.rate, c.channels, 512);
        const auto longBlock = keptAfterPreparing(c.rate, c.channels, c.block);
        // The growth allowed beyond the 512-sample minimum. For two channels and a block of 65536
        // that is 3 * 2 * 65024 * 4 = 1,560,576 bytes, plus 1 MiB of slack for allocator noise.
        const std::int64_t chunkBuffers = 3 * c.channels * std::int64_t{c.block - 512} * std::int64_t{sizeof(float)};
        const std::int64_t slack = 1 << 20;
        // Guards against a heap counter that reports nothing, which would let the comparison below
        // pass trivially.
        EXPECT_GT(shortBlock, 0);
        EXPECT_LE(longBlock - shortBlock, chunkBuffers + slack)
            << "kept " << shortBlock << " bytes at block 512, " << longBlock << " at " << c.block;
    }
}

TEST(PedalPrepare, CrossfadesSitAtTheSwitchPositions)
{
    struct Case
    {
        float footswitch, bypass, buffered;
        float bypassMix, bufferedMix;
    };
    // The bypass mix is 1 when bypass is on, or when the footswitch is on without buffered bypass.
    // The buffered mix is 1 only for footswitch and buffered bypass together with bypass off, so
    // bypass wins and the two are not 1 at once.
    const Case cases[] = {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {0, 1, 0, 1, 0}, {1, 1, 0, 1, 0},
                          {1, 0, 1, 0, 1}, {1, 1, 1, 1, 0}, {0, 1, 1, 1, 0}, {0, 0, 1, 0, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "fs " << c.footswitch << " bp " << c.bypass << " bb " << c.buffered);
        ChorusPlovanProcessor p;
        p.prepareToPlay(44100.0, 512); // a crossfade on the way, then prepare again
        setRaw(p, "footswitch", 1.0f - c.footswitch);
        auto block = testSignal(2, 64);
        juce::MidiBuffer midi;
        p.processBlock(block, midi);
        setRaw(p, "footswitch", c.footswitch);
        setRaw(p, "bypass", c.bypass);
        setRaw(p, "bufferedBypass", c.buffered);
        // Preparing again must place both mixes on the new switch positions at once, whatever the
        // block before left behind; hence the exact values and no smoothing.
        p.prepareToPlay(48000.0, 512);
        EXPECT_FALSE(Access::bypassMix(p).isSmoothing());
        EXPECT_FALSE(Access::bufferedMix(p).isSmoothing());
        EXPECT_EQ(Access::bypassMix(p).getCurrentValue(), c.bypassMix);
        EXPECT_EQ(Access::bufferedMix(p).getCurrentValue(), c.bufferedMix);
    }
}

TEST(PedalPrepare, PreparingAgainStartsFromAFreshChain)
{
    ChorusPlovanProcessor fresh, used;
    fresh.prepareToPlay(48000.0, 512);
    used.prepareToPlay(48000.0, 512);
    // Fills the used chain with another signal first. State surviving the second preparation, such
    // as filter memory or delay contents, would show as a difference from the fresh processor.
    runInBlocks(used, testSignal(2, 4096, 8), 512);
    used.prepareToPlay(48000.0, 512);
    const auto input = testSignal(2, 2048);
    const auto a = runInBlocks(fresh, input, 512);
    const auto b = runInBlocks(used, input, 512);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(maxDifference(a, b, c), 0.0f) << c;
}

TEST(PedalPrepare, PrepareAndReleaseLines)
{
    // Declared before the processor, so it is in place when p is constructed and outlives it.
    processortest::ScopedTemporaryHome home;
    ChorusPlovanProcessor p;
    p.prepareToPlay(48000.0, 512);
    // Preparing with unchanged settings still logs a line, but without change notes. The third
    // call changes rate and block size and has to report both.
    p.prepareToPlay(48000.0, 512);
    p.prepareToPlay(44100.0, 256);
    p.releaseResources();

    juce::StringArray lines;
    lines.addLines(p.diagnostics.getLogFile().loadFileAsString());
    lines.removeEmptyStrings();
    juce::StringArray ours;
    for (const auto& line : lines)
        if (line.contains("PREPARE") || line.contains("RELEASE"))
            ours.add(line.fromFirstOccurrenceOf("] ", false, false).trimEnd());
    ASSERT_EQ(ours.size(), 4) << lines.joinIntoString("\n");
    // The host name depends on the program running the test, so it is asked for at run time.
    const juce::String host = juce::PluginHostType().getHostDescription();
    EXPECT_EQ(ours[0], "PREPARE  sr=48000 block=512 in/out ch=2/2 latency=21 host=" + host);
    EXPECT_EQ(ours[1], "PREPARE  sr=48000 block=512 in/out ch=2/2 latency=21 host=" + host);
    EXPECT_EQ(ours[2], "PREPARE  sr=44100 block=256 in/out ch=2/2 latency=111 host=" + host +
                           " [SAMPLE RATE CHANGED 48000 -> 44100] [BUFFER SIZE CHANGED 512 -> 256]");
    EXPECT_EQ(ours[3], "RELEASE");
}
