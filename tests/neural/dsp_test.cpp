/*
 * Checks the common base of the models and the input history that convolutional models build on.
 * CountingModel stands in for a real model and records how prewarm() and Reset() drive it, so
 * chunk sizes and call counts can be compared with a table. HistoryFir is a small working filter
 * on top of neural::Buffer: each block is appended to the history, read back through the receptive
 * field, and then stepped over by advancing the offset. The Buffer tests look at growing and
 * rewinding directly, then stream a long signal through both and compare with a plain convolution.
 */
#include "neural/dsp.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Records how it is driven; its own process does nothing but count.
class CountingModel : public neural::DSP
{
public:
    CountingModel(int prewarmSamples, int in = 1, int out = 1)
        : neural::DSP(in, out, 48000.0)
        , prewarmSamples(prewarmSamples)
    {
    }
    // prewarm() asks for this through the virtual call, so a test sets the workload simply by
    // constructing the object.
    int GetPrewarmSamples() override { return prewarmSamples; }
    // Needs at least one frame, since it reads and writes index num_frames - 1. Only the ends of
    // the first input channel are examined for silence.
    void process(double** input, double** output, int num_frames) override
    {
        ++calls;
        frames += num_frames;
        lastFrames = num_frames;
        if (input[0][0] != 0.0 || input[0][num_frames - 1] != 0.0)
            sawNonSilence = true;
        // If prewarm() passed one buffer as both input and output, the next chunk would read this
        // value and set sawNonSilence.
        output[0][num_frames - 1] = 1.0; // must not leak into anything
    }
    // Counts the call and still forwards it, because the base has to store the size for prewarm()
    // to use.
    void SetMaxBufferSize(int n) override
    {
        ++sizeCalls;
        neural::DSP::SetMaxBufferSize(n);
    }

    int prewarmSamples;
    int calls = 0;
    long long frames = 0;
    int lastFrames = 0;
    int sizeCalls = 0;
    bool sawNonSilence = false;
};

TEST(DSP, RefusesChannelCountsBelowOne)
{
    // Zero on either side and a negative count are each refused, whichever side they are on.
    for (auto [in, out] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{-1, 2}})
    {
        try
        {
            neural::DSP dsp(in, out, 48000.0);
            ADD_FAILURE() << in << " -> " << out << " accepted";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), "Channel counts must be positive");
        }
    }
    // Unequal counts and a rate of -1 are accepted; the rate is stored as given.
    neural::DSP dsp(2, 3, -1.0);
    EXPECT_EQ(dsp.expected_sample_rate, -1.0);
    EXPECT_EQ(dsp.max_buffer_size, 0);
    EXPECT_TRUE(dsp.prewarm_on_reset);
    EXPECT_FALSE(dsp.loudness || dsp.external_sample_rate || dsp.input_level_dbu || dsp.output_level_dbu);
    EXPECT_FALSE(dsp.SupportsArbitrarySampleRate());
    EXPECT_EQ(dsp.GetPrewarmSamples(), 0);
}

// Covers more outputs than inputs, fewer, and equal numbers.
TEST(DSP, BaseProcessCopiesSharedChannelsAndZeroesTheRest)
{
    struct Case
    {
        int in, out;
    };
    for (const Case c : {Case{1, 2}, Case{2, 1}, Case{2, 2}, Case{1, 3}})
    {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
        neural::DSP dsp(c.in, c.out, 48000.0);
        // Four samples are allocated but at most three are processed, so the last 9.0 reveals a
        // write past num_frames.
        std::vector<std::vector<double>> in(c.in), out(c.out, std::vector<double>(4, 9.0));
        for (int ch = 0; ch < c.in; ++ch)
            in[ch] = {1.0 + ch, -2.0, 3.5, 0.25 * ch};
        std::vector<double*> inPtrs, outPtrs;
        for (auto& v : in)
            inPtrs.push_back(v.data());
        for (auto& v : out)
            outPtrs.push_back(v.data());

        dsp.process(inPtrs.data(), outPtrs.data(), 0);
        for (const auto& v : out)
            EXPECT_EQ(v, std::vector<double>(4, 9.0)) << "0 frames must leave the outputs alone";

        dsp.process(inPtrs.data(), outPtrs.data(), 3);
        for (int ch = 0; ch < c.out; ++ch)
        {
            // An output with no input of the same index is silent; the others copy their input.
            std::vector<double> expected = ch < c.in ? in[ch] : std::vector<double>(4, 0.0);
            expected[3] = 9.0; // beyond num_frames
            EXPECT_EQ(out[ch], expected) << "channel " << ch;
        }
    }
}

TEST(DSP, PrewarmRunsWholeChunksOfSilence)
{
    struct Case
    {
        int maxBuffer, prewarmSamples;
        int expectedMax, expectedCalls, expectedChunk;
    };
    // Calls are the prewarm samples divided by the chunk, rounded up: 10000 samples in chunks of
    // 4096 take 3 calls, 12288 frames in all.
    const Case cases[] = {
        {0, 10000, 4096, 3, 4096}, // default block when none was promised
        {512, 1000, 512, 2, 512},  // whole chunks: 1024 samples for 1000
        {512, 512, 512, 1, 512},
        {1, 5, 1, 5, 1},
        {0, 0, 4096, 0, 0},   // nothing to run, but the default still sticks
        {256, -3, 256, 0, 0}, // a negative count runs nothing
        // A chunk is never longer than the prewarm: its work is what the
        // loader counted, whatever the largest block.
        {65536, 1, 65536, 1, 1},
        {8192, 300, 8192, 1, 300},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("max " + std::to_string(c.maxBuffer) + ", samples " + std::to_string(c.prewarmSamples));
        CountingModel model(c.prewarmSamples);
        // A zero in the table leaves the size unset, so that prewarm() has to choose its own.
        if (c.maxBuffer > 0)
            model.SetMaxBufferSize(c.maxBuffer);
        model.prewarm();
        EXPECT_EQ(model.max_buffer_size, c.expectedMax);
        EXPECT_EQ(model.calls, c.expectedCalls);
        if (c.expectedCalls > 0)
        {
            EXPECT_EQ(model.lastFrames, c.expectedChunk);
        }
        EXPECT_FALSE(model.sawNonSilence);
    }
}

TEST(DSP, PrewarmWithNothingToRunAllocatesNothing)
{
    CountingModel model(0);
    // Sized before counting starts, so prewarm() has no default to install within the counted
    // stretch.
    model.SetMaxBufferSize(256);
    testsupport::ScopedAllocCounter counter;
    model.prewarm();
    EXPECT_EQ(counter.allocations(), 0u);
}

// Reset goes through the virtual SetMaxBufferSize exactly once. With prewarming left on, 1000
// samples in chunks of 300 take four calls.
TEST(DSP, ResetStoresRateAndSizeAndPrewarmsOnlyWhenAsked)
{
    CountingModel quiet(1000);
    quiet.SetPrewarmOnReset(false);
    quiet.Reset(44100.0, 512);
    EXPECT_EQ(quiet.external_sample_rate, 44100.0);
    EXPECT_EQ(quiet.max_buffer_size, 512);
    EXPECT_EQ(quiet.sizeCalls, 1);
    EXPECT_EQ(quiet.calls, 0);

    CountingModel warm(1000);
    warm.Reset(96000.0, 300);
    EXPECT_EQ(warm.external_sample_rate, 96000.0);
    EXPECT_EQ(warm.calls, 4);
    EXPECT_EQ(warm.lastFrames, 300);
}

// A Buffer subclass computing a causal FIR straight from the input history,
// the way the convolutional architectures use it.
class HistoryFir : public neural::Buffer
{
public:
    // The receptive field equals the number of taps, and the taps are ordered from the oldest
    // frame to the newest.
    explicit HistoryFir(std::vector<float> taps)
        : neural::Buffer(1, 1, static_cast<int>(taps.size()), 48000.0)
        , taps(std::move(taps))
    {
    }
    void process(double** input, double** output, int num_frames) override
    {
        // Has to come first: it stores the block at the current offset and may grow or rewind the
        // history, which changes both the storage and the offset used below.
        _update_buffers_(input, num_frames);
        const int rf = receptive_field;
        const std::vector<float>& history = input_buffers[0];
        for (int i = 0; i < num_frames; ++i)
        {
            float sum = 0.0f;
            // The last tap meets the current frame. With 3 taps, offset 3 and i = 0 the indices
            // are 1, 2 and 3.
            for (int t = 0; t < rf; ++t)
                sum += taps[t] * history[input_buffer_offset + i - rf + 1 + t];
            output_buffers[0][i] = sum;
            output[0][i] = sum;
        }
        // Advanced only after the whole block has been read. Without this step the next block
        // would overwrite the one just stored.
        input_buffer_offset += num_frames;
    }
    // Reached from _update_buffers_ through the virtual call, so rewinds made inside the base are
    // counted too.
    void _rewind_buffers_() override
    {
        ++rewinds;
        neural::Buffer::_rewind_buffers_();
    }
    std::vector<float> taps;
    int rewinds = 0;
};

// A new history holds 32 * 10 = 320 samples and writing starts at 10, leaving a full receptive
// field of zeros before the first frame.
TEST(Buffer, StartsWithThirtyTwoReceptiveFieldsAndGrowsToAPowerOfTwo)
{
    HistoryFir fir(std::vector<float>(10, 0.0f));
    ASSERT_EQ(fir.input_buffers.size(), 1u);
    EXPECT_EQ(fir.input_buffers[0].size(), 320u);
    EXPECT_EQ(fir.input_buffer_offset, 10);
    EXPECT_EQ(fir.output_buffers.size(), 1u);

    std::vector<double> block(20, 0.5), out(20);
    double* in[] = {block.data()};
    fir.input_buffers[0][5] = 3.0f; // past that growth throws away
    fir._update_buffers_(in, 20);
    EXPECT_EQ(fir.input_buffers[0].size(), 1024u); // 10 + 32 * 20 = 650
    EXPECT_EQ(fir.input_buffers[0][5], 0.0f);
    EXPECT_EQ(fir.input_buffers[0][10], 0.5f);
    EXPECT_EQ(fir.input_buffers[0][29], 0.5f);
    EXPECT_EQ(fir.input_buffers[0][30], 0.0f);
    // Outputs are resized to the block and cleared, not just reserved.
    EXPECT_EQ(fir.output_buffers[0], std::vector<float>(20, 0.0f));
}

TEST(Buffer, RewindMovesTheReceptiveFieldToTheFront)
{
    HistoryFir fir({1.0f, 1.0f, 1.0f});
    fir._set_receptive_field(3, 100);
    // A ramp makes each sample equal to its old index, so the values after the move tell where
    // they came from.
    for (int i = 0; i < 100; ++i)
        fir.input_buffers[0][i] = static_cast<float>(i);
    // The history is full: the last three samples, 97 to 99, must move to indices 0 to 2 and the
    // new one lands at 3.
    fir.input_buffer_offset = 100;
    // A 1-frame block needs 3 + 32 samples of history, so it rewinds rather
    // than grows.
    std::vector<double> sample{-5.0};
    double* in[] = {sample.data()};
    fir._update_buffers_(in, 1);
    EXPECT_EQ(fir.rewinds, 1);
    EXPECT_EQ(fir.input_buffer_offset, 3);
    EXPECT_EQ(fir.input_buffers[0][0], 97.0f);
    EXPECT_EQ(fir.input_buffers[0][1], 98.0f);
    EXPECT_EQ(fir.input_buffers[0][2], 99.0f);
    EXPECT_EQ(fir.input_buffers[0][3], -5.0f);
}

TEST(Buffer, StreamingThroughRewindsMatchesAPlainFir)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> taps(13);
    for (auto& t : taps)
        t = dist(rng);
    const int frames = 3000;
    std::vector<double> signal(frames);
    for (auto& s : signal)
        s = dist(rng);

    // With blocks of 24 the history needs 13 + 32 * 24 = 781 samples and becomes 1024. About 1011
    // frames fit between rewinds, so 3000 frames force at least two.
    HistoryFir fir(taps);
    // The largest block comes first, so later blocks never grow (and clear)
    // the history.
    const int pattern[] = {24, 1, 5, 24, 17, 2, 24, 9};
    std::vector<double> out(frames);
    int t = 0;
    for (int b = 0; t < frames; ++b)
    {
        // The final block is cut to the frames that remain.
        const int n = std::min(pattern[b % 8], frames - t);
        double* in[] = {signal.data() + t};
        double* o[] = {out.data() + t};
        fir.process(in, o, n);
        t += n;
    }
    EXPECT_GE(fir.rewinds, 2);
    for (int i = 0; i < frames; ++i)
    {
        double expected = 0.0;
        for (int k = 0; k < 13; ++k)
        {
            // With 13 taps the oldest one looks 12 frames back; negative positions are the silence
            // before the signal.
            const int source = i - 12 + k;
            if (source >= 0)
                expected += taps[k] * static_cast<float>(signal[source]);
        }
        ASSERT_NEAR(out[i], expected, 1e-5) << "frame " << i;
    }
}

} // namespace
