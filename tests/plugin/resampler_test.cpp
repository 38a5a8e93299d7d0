/*
 * Feeds tones, noise, impulses and constants through the rate converter and measures timing, gain,
 * rejection, independence from block sizes, and the state left by a reset or a cleared history.
 * The usual path takes a row of the rate table, prepares a new converter from it and streams a
 * whole signal through in blocks. Results are judged either against mathematics done here in
 * double precision, within a tolerance, or against a second converter, where the samples must be
 * exactly equal. A converter is prepared before it processes anything and keeps its position
 * between calls, so a second signal continues the first.
 */
#include "dsp/StreamResampler.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

using chorusplovan::StreamResampler;

namespace {

constexpr double pi = 3.14159265358979323846;

// The way the model stage sets the converters up around a 48 kHz model.
double stageCutoff(double hostRate)
{
    // The cut-off stays 4.5 % below half the lower rate: 44100 gives 22050 * 0.955 = 21057.75 Hz.
    // From 48000 upwards the result stays at 22920 Hz, because the model's rate is then the lower
    // one.
    return std::min(48000.0, hostRate) * 0.5 * 0.955;
}

struct RatePair
{
    double in;
    double out;
    int halfLength;
    bool polyphase;
    // In a polyphase row, in / out equals M / L in lowest terms, such as 44100 / 48000 = 147 /
    // 160. In the other rows the two ones are fillers that nothing reads.
    int inputStep; // M
    int phases;    // L
};

// In these rows halfLength is the whole part of in / 1000, about 1 ms of input on either side of
// an output. The last three rows must not come out polyphase. The final one shows that
// whole-number rates are not enough for that: 48000 and 44101 share no factor, so an exact table
// would need 44101 phases.
const RatePair ratePairs[] = {
    {44100, 48000, 44, true, 147, 160}, {48000, 44100, 48, true, 160, 147}, {48000, 48000, 48, true, 1, 1},
    {88200, 48000, 88, true, 147, 80},  {48000, 88200, 48, true, 80, 147},  {96000, 48000, 96, true, 2, 1},
    {48000, 96000, 48, true, 1, 2},     {192000, 48000, 192, true, 4, 1},   {22050, 48000, 22, true, 147, 320},
    {48000, 22050, 48, true, 320, 147}, {44100.5, 48000, 44, false, 1, 1},  {48000, 44100.5, 48, false, 1, 1},
    {48000, 44101, 48, false, 1, 1},
};

std::string describe(const RatePair& p)
{
    char text[64];
    // %g keeps six significant digits, just enough to tell 44100.5 from 44100 in a failure
    // message.
    std::snprintf(text, sizeof text, "%g -> %g", p.in, p.out);
    return text;
}

void prepareFor(StreamResampler& r, const RatePair& p, int maxInput = 512)
{
    // The lower of the two rates sets the cut-off, so it lies below half of both: images are
    // removed when the rate goes up and aliases when it goes down.
    r.prepare(p.in, p.out, p.halfLength, stageCutoff(std::min(p.in, p.out)), maxInput);
}

// Pushes the whole signal in blocks of at most maxInput and collects every output.
std::vector<float> runAll(StreamResampler& r, const std::vector<float>& input)
{
    std::vector<float> out;
    // Large enough for a whole block at the steepest increase in the table: 512 inputs at 22050 ->
    // 48000 give about 1115 outputs. The converter can therefore be drained in each call and no
    // backlog builds up.
    std::vector<float> block(4096);
    for (std::size_t pos = 0; pos < input.size();)
    {
        // The final block may be shorter. Nothing is flushed after it and the converter is not
        // reset, so a later call on the same converter carries on from this position.
        const int n =
            static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(r.getMaxInput()), input.size() - pos));
        const int got = r.process(input.data() + pos, n, block.data(), static_cast<int>(block.size()));
        out.insert(out.end(), block.begin(), block.begin() + got);
        pos += static_cast<std::size_t>(n);
    }
    return out;
}

std::vector<float> sine(double frequency, double rate, int length, double amplitude = 1.0)
{
    std::vector<float> v(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
        v[static_cast<std::size_t>(i)] = static_cast<float>(amplitude * std::sin(2.0 * pi * frequency * i / rate));
    return v;
}

// Amplitude of the component at `frequency` by a least-squares fit of a sine
// and a cosine (exact for a pure tone whatever the window length).
double toneAmplitude(const std::vector<float>& y, std::size_t from, std::size_t to, double frequency, double rate)
{
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (std::size_t i = from; i < to; ++i)
    {
        const double s = std::sin(2.0 * pi * frequency * static_cast<double>(i) / rate);
        const double c = std::cos(2.0 * pi * frequency * static_cast<double>(i) / rate);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += y[i] * s;
        yc += y[i] * c;
    }
    // Solves the two normal equations of the fit. The determinant vanishes when the sine is zero
    // at every sample, so the frequency has to lie strictly between 0 and half the rate, over a
    // window of several samples.
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    // Combining both parts makes the result independent of phase, so callers need not allow for
    // the converter's delay.
    return std::hypot(a, b);
}

double rms(const std::vector<float>& y, std::size_t from, std::size_t to)
{
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(y[i]) * y[i];
    // The range must not be empty, since its length is the divisor.
    return std::sqrt(sum / static_cast<double>(to - from));
}

double toDb(double gain)
{
    // A gain of zero gives minus infinity and a negative one NaN. Neither has an absolute value
    // that compares as less than a limit, so a silent or inverted output fails the DC test.
    return 20.0 * std::log10(gain);
}

// The converter written out plainly, in double precision: the Kaiser-windowed
// sinc evaluated exactly at every tap, output j at input time j * step - H.
double besselI0(double y)
{
    double sum = 1.0, term = 1.0;
    for (int j = 1; j <= 59; ++j)
    {
        // Each term follows from the one before, which avoids large powers and factorials. For y =
        // 8.6 the factor is 18.49 / j², so terms grow up to j = 4 and shrink from j = 5 on; the
        // loop stops once a term no longer matters to the sum.
        term *= (y / 2) * (y / 2) / (static_cast<double>(j) * j);
        sum += term;
        if (term < 1e-14 * sum)
            break;
    }
    return sum;
}

double referenceKernel(double x, double fc, int h)
{
    // Besides ending the window, this keeps 1 - r * r from going negative under the square root
    // below.
    if (std::abs(x) > h)
        return 0.0;
    // fc is in cycles per input sample. The sinc is 0 / 0 at its centre, so its limit of 1 is put
    // in; the centre tap is then 2 * fc, for example 0.955 at 48000 -> 48000.
    const double s = x == 0.0 ? 1.0 : std::sin(2.0 * pi * fc * x) / (2.0 * pi * fc * x);
    const double r = std::abs(x) / h;
    return 2.0 * fc * s * besselI0(8.6 * std::sqrt(1.0 - r * r)) / besselI0(8.6);
}

std::vector<double> referenceResample(const std::vector<float>& input, const RatePair& p, std::size_t outputs)
{
    // The cut-off is divided by the input rate because the taps are spaced one input sample apart.
    // For 96000 -> 48000 that gives 22920 / 96000 = 0.23875.
    const double fc = stageCutoff(std::min(p.in, p.out)) / p.in;
    const auto h = static_cast<std::int64_t>(p.halfLength);
    std::vector<double> out(outputs);
    for (std::size_t j = 0; j < outputs; ++j)
    {
        // Exact position for a whole-number pair, the running sum otherwise.
        const double position =
            p.polyphase ? static_cast<double>(static_cast<std::int64_t>(j) * p.inputStep / p.phases) +
                              static_cast<double>(static_cast<std::int64_t>(j) * p.inputStep % p.phases) / p.phases -
                              p.halfLength
                        : static_cast<double>(j) * (p.in / p.out) - p.halfLength;
        // Take 44100 -> 48000 and j = 100: 100 * 147 / 160 = 91.875, minus 44 is 47.875, so v = 47
        // and the taps run from 4 to 91, which is 2H = 88 of them. The first positions are
        // negative, where floor is needed because a plain cast would round towards zero and shift
        // the span by one. Taps outside the input count as silence.
        const auto v = static_cast<std::int64_t>(std::floor(position));
        double sum = 0.0;
        for (std::int64_t a = v + 1 - h; a <= v + h; ++a)
            if (a >= 0 && a < static_cast<std::int64_t>(input.size()))
                sum += input[static_cast<std::size_t>(a)] *
                       referenceKernel(position - static_cast<double>(a), fc, p.halfLength);
        out[j] = sum;
    }
    return out;
}

} // namespace

TEST(StreamResampler, ModeAndShapeFollowTheRatePair)
{
    for (const auto& p : ratePairs)
    {
        SCOPED_TRACE(describe(p));
        StreamResampler r;
        prepareFor(r, p);
        EXPECT_EQ(r.isPolyphase(), p.polyphase);
        EXPECT_EQ(r.getHalfLength(), p.halfLength);
        EXPECT_DOUBLE_EQ(r.getStep(), p.in / p.out);
        // The history grows with both block size and kernel: 1024 + 192 + 64 = 1280 samples for H
        // = 48.
        EXPECT_EQ(r.getHistoryLength(), 2 * 512 + 4 * p.halfLength + 64);
        if (p.polyphase)
        {
            EXPECT_EQ(r.getInputStep(), p.inputStep);
            EXPECT_EQ(r.getPhaseCount(), p.phases);
            EXPECT_EQ(r.getTapsPerPhase(), 2 * p.halfLength);
        }
        EXPECT_DOUBLE_EQ(r.getDelayInOutputSamples(), p.halfLength * p.out / p.in);
    }
}

// Output j lies at input time j * step - H: a tone comes out as the same tone
// delayed by exactly H input samples, at unit gain.
TEST(StreamResampler, ToneComesOutDelayedByHalfLengthAtUnitGain)
{
    for (const auto& p : ratePairs)
    {
        SCOPED_TRACE(describe(p));
        StreamResampler r;
        prepareFor(r, p);
        const double frequency = 997.0;
        const auto out = runAll(r, sine(frequency, p.in, 6000));
        const double step = p.in / p.out;
        // Until j * step reaches 2H the kernel still overlaps the silence before the first sample,
        // so those outputs are not yet a clean tone. For 44100 -> 48000 this skips 88 / 0.91875,
        // rounded up to 96, plus one.
        const auto settled = static_cast<std::size_t>(std::ceil(2.0 * p.halfLength / step)) + 1;
        ASSERT_GT(out.size(), settled + 1000);
        double worst = 0.0;
        for (std::size_t j = settled; j < out.size(); ++j)
        {
            const double inputTime = static_cast<double>(j) * step - p.halfLength;
            worst = std::max(worst, std::abs(out[j] - std::sin(2.0 * pi * frequency * inputTime / p.in)));
        }
        // The limit also bounds the timing. At 44.1 kHz a 997 Hz sine moves by up to 0.142 per
        // sample, so an offset of about 0.0035 input samples would already use up 5e-4.
        EXPECT_LT(worst, 5e-4);
    }
}

// Every output against the plain convolution above: catches any slip in the
// window, its beta, the cut-off, the tap span or the output positions.
TEST(StreamResampler, MatchesThePlainWindowedSincConvolution)
{
    for (const auto& p : ratePairs)
    {
        SCOPED_TRACE(describe(p));
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
        // The length grows with the ratio so that lowering the rate still leaves enough to
        // compare: 192000 -> 48000 takes 10000 inputs for about 2500 outputs.
        std::vector<float> input(static_cast<std::size_t>(2500 * std::max(1.0, p.in / p.out)));
        for (auto& x : input)
            x = sample(rng);

        StreamResampler r;
        prepareFor(r, p);
        const auto out = runAll(r, input);
        ASSERT_GT(out.size(), 1000u);
        const auto reference = referenceResample(input, p, out.size());
        // The comparison starts at output 0, so it also covers the lead-in and requires the
        // converter to begin with a history of zeros.
        for (std::size_t j = 0; j < out.size(); ++j)
            ASSERT_NEAR(out[j], reference[j], 2e-5) << j;
    }
}

TEST(StreamResampler, ImpulseLeavesHalfLengthLater)
{
    struct Case
    {
        double in;
        double out;
        int halfLength;
        // The output whose input time j * step - H is 0, hence H / step. It is a whole number in
        // these rows, so the peak falls exactly on an output: 96 / 2 = 48, or 48 / 0.5 = 96.
        int expectedIndex;
    };
    const Case cases[] = {
        {48000, 48000, 48, 48}, // step 1: H output samples
        {96000, 48000, 96, 48}, // H input samples = H / 2 outputs
        {48000, 96000, 48, 96},
        {192000, 48000, 192, 48},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
        StreamResampler r;
        r.prepare(c.in, c.out, c.halfLength, stageCutoff(std::min(c.in, c.out)), 512);
        std::vector<float> input(512, 0.0f);
        input[0] = 1.0f;
        const auto out = runAll(r, input);
        // Both halves of the response must be present. The tightest row is 192000 -> 48000, where
        // 512 inputs give 128 outputs and 96 are needed.
        ASSERT_GT(out.size(), static_cast<std::size_t>(2 * c.expectedIndex));
        const auto peak = std::max_element(out.begin(), out.end()) - out.begin();
        EXPECT_EQ(peak, c.expectedIndex);
        // The response must mirror around its peak, which means equal delay at all frequencies.
        // The loop stops short of the outermost pair because the tap span takes the point at
        // distance H on one side only.
        for (int k = 1; k < c.expectedIndex; ++k)
            EXPECT_NEAR(out[static_cast<std::size_t>(c.expectedIndex - k)],
                        out[static_cast<std::size_t>(c.expectedIndex + k)], 1e-6f)
                << k;
    }
}

TEST(StreamResampler, DcGainIsUnityWithinAHundredthOfADecibel)
{
    for (const auto& p : ratePairs)
    {
        SCOPED_TRACE(describe(p));
        StreamResampler r;
        prepareFor(r, p);
        const auto out = runAll(r, std::vector<float>(4000, 1.0f));
        const auto settled = static_cast<std::size_t>(std::ceil(2.0 * p.halfLength * p.out / p.in)) + 1;
        // Checking single outputs matters here: if the polyphase rows had different sums, a
        // constant input would come out as a ripple repeating every L outputs, which an average
        // would hide.
        ASSERT_GT(out.size(), settled + 500);
        // Every polyphase row and table position is visited within these outputs.
        for (std::size_t j = settled; j < out.size() - 10; ++j)
            ASSERT_LT(std::abs(toDb(out[j])), 0.01) << j;
    }
}

// Passband flat within 0.001 dB well below the cut-off, and more than 80 dB of
// rejection beyond the transition band (cut-off 21058 Hz at 44.1 kHz, 22920 Hz at 96 kHz).
TEST(StreamResampler, PassbandRippleAndStopbandRejection)
{
    struct Case
    {
        RatePair pair;
        double passbandTop;
        // Zero leaves out the stopband half of the test for that row.
        double stopbandBottom;
    };
    const Case cases[] = {
        {{44100, 48000, 44, true, 147, 160}, 19000.0, 0.0},
        {{48000, 44100, 48, true, 160, 147}, 19000.0, 22600.0},
        {{96000, 48000, 96, true, 2, 1}, 20000.0, 24400.0},
        {{44100.5, 48000, 44, false, 1, 1}, 19000.0, 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(describe(c.pair));
        double worstRipple = 0.0;
        for (double f = 50.0; f <= c.passbandTop; f *= 1.25)
        {
            StreamResampler r;
            prepareFor(r, c.pair);
            const auto out = runAll(r, sine(f, c.pair.in, 8192));
            // Settling takes 2H / step outputs, so 4H is enough as long as step is at least 0.5,
            // which holds for these pairs.
            const auto from = static_cast<std::size_t>(4 * c.pair.halfLength);
            worstRipple =
                std::max(worstRipple, std::abs(toDb(toneAmplitude(out, from, out.size() - 8, f, c.pair.out))));
        }
        EXPECT_LT(worstRipple, 0.001);
        std::printf("%s: passband ripple %.5f dB up to %.0f Hz\n", describe(c.pair).c_str(), worstRipple,
                    c.passbandTop);

        if (c.stopbandBottom > 0.0)
        {
            // A floor that stays in place even if a tone vanishes completely and its level is
            // minus infinity.
            double worstLeak = -400.0;
            for (double f = c.stopbandBottom; f < c.pair.in / 2; f += 700.0)
            {
                StreamResampler r;
                prepareFor(r, c.pair);
                const auto out = runAll(r, sine(f, c.pair.in, 8192));
                const auto from = static_cast<std::size_t>(4 * c.pair.halfLength);
                // What leaks through a lower output rate appears at another frequency: 24400 Hz at
                // 96000 -> 48000 folds to 23600 Hz. A fit at f would miss it, so the total level
                // is measured, and the square root of 2 turns RMS into the amplitude of a sine.
                worstLeak = std::max(worstLeak, toDb(rms(out, from, out.size() - 8) * std::sqrt(2.0)));
            }
            EXPECT_LT(worstLeak, -80.0);
            std::printf("%s: stopband %.1f dB from %.0f Hz\n", describe(c.pair).c_str(), worstLeak, c.stopbandBottom);
        }
    }
}

TEST(StreamResampler, OutputDoesNotDependOnHowInputAndOutputAreSplit)
{
    for (const auto& p : ratePairs)
    {
        SCOPED_TRACE(describe(p));
        std::mt19937 rng(42);
        std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
        std::vector<float> input(20000);
        for (auto& x : input)
            x = sample(rng);

        StreamResampler whole;
        prepareFor(whole, p);
        const auto reference = runAll(whole, input);

        StreamResampler split;
        prepareFor(split, p);
        std::uniform_int_distribution<int> inputSize(0, 512);
        std::uniform_int_distribution<int> outputSize(0, 300);
        std::vector<float> out;
        std::vector<float> block(600);
        for (std::size_t pos = 0; pos < input.size();)
        {
            const int n =
                static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(inputSize(rng)), input.size() - pos));
            // Zero is a valid request and leaves the outputs waiting inside the converter, so
            // input blocks also arrive on top of a backlog.
            int ask = outputSize(rng);
            int got = split.process(input.data() + pos, n, block.data(), ask);
            ASSERT_LE(got, ask);
            out.insert(out.end(), block.begin(), block.begin() + got);
            // A full block means more may be ready, a short one that the converter has run dry.
            // Drawing a new size of 0 also ends the loop, which leaves a remainder for the next
            // round.
            while (got == ask && ask > 0) // drain what is still computable, in small pieces
            {
                ask = outputSize(rng);
                got = split.process(nullptr, 0, block.data(), ask);
                out.insert(out.end(), block.begin(), block.begin() + got);
            }
            pos += static_cast<std::size_t>(n);
        }
        // The split run can end with outputs still waiting, so only the common length is compared,
        // with fewer than 600 allowed to be missing. The values must be equal, not just close, so
        // each output has to use the same taps and phase wherever the blocks end.
        out.resize(std::min(out.size(), reference.size()));
        ASSERT_GT(out.size(), reference.size() - 600);
        for (std::size_t j = 0; j < out.size(); ++j)
            ASSERT_EQ(out[j], reference[j]) << j;
    }
}

TEST(StreamResampler, ReaderSkipsAheadWhenOutputIsNotDrained)
{
    const RatePair pairs[] = {{44100, 48000, 44, true, 147, 160}, {44100.5, 48000, 44, false, 1, 1}};
    for (const auto& p : pairs)
    {
        SCOPED_TRACE(describe(p));
        StreamResampler r;
        prepareFor(r, p, 256);
        const double frequency = 440.0;
        const auto input = sine(frequency, p.in, 10 * 256);
        float unused = 0.0f;
        // Room for zero outputs means nothing is read while 2560 samples are written into a
        // history of 2 * 256 + 4 * 44 + 64 = 752, so the oldest are overwritten.
        for (int b = 0; b < 10; ++b)
            EXPECT_EQ(r.process(input.data() + b * 256, 256, &unused, 0), 0);

        std::vector<float> out(4096);
        const int got = r.process(nullptr, 0, out.data(), 4096);
        // The oldest position still held is 2H + written + 2H - R in absolute
        // terms, i.e. input time written + 2H - R.
        const double written = static_cast<double>(input.size());
        // Here 2560 + 88 - 752 = 1896, and the last usable time is 2560 - 44 - 1 = 2515. At a step
        // of 0.91875 that leaves about 675 outputs, well within the 4096 offered.
        const double firstTime = written + 2.0 * p.halfLength - r.getHistoryLength();
        const double lastTime = written - p.halfLength - 1; // needs H samples ahead of it
        EXPECT_NEAR(got, (lastTime - firstTime) / r.getStep() + 1, 1.0);
        for (int j = 0; j < got; ++j)
        {
            const double t = firstTime + j * r.getStep();
            ASSERT_NEAR(out[static_cast<std::size_t>(j)], std::sin(2.0 * pi * frequency * t / p.in), 5e-4) << j;
        }
    }
}

TEST(StreamResampler, ResetReturnsToThePreparedState)
{
    for (const auto& p : ratePairs)
    {
        SCOPED_TRACE(describe(p));
        const auto input = sine(1234.0, p.in, 3000);
        StreamResampler fresh;
        prepareFor(fresh, p);
        const auto reference = runAll(fresh, input);

        StreamResampler used;
        prepareFor(used, p);
        // An odd length leaves the converter between grid points as well as with a filled history.
        // For 44100 -> 48000 the next output is number 846, at 846 * 147 / 160 = 777 and 42/160,
        // so a reset that cleared only the samples would be noticed.
        runAll(used, sine(300.0, p.in, 777));
        used.reset();
        EXPECT_EQ(runAll(used, input), reference);
    }
}

TEST(StreamResampler, ClearedHistoryKeepsTheGridOfARunThatHadBeenFedSilence)
{
    // However much came before and however it was split, after clearHistory
    // the converter goes on exactly as one fed silence instead: same phase,
    // same count of outputs, same samples.
    for (const auto& p : ratePairs)
        for (const int before : {1, 777, 5000})
        {
            SCOPED_TRACE(describe(p) + ", cleared after " + std::to_string(before));
            std::mt19937 rng(before);
            std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
            std::vector<float> earlier(static_cast<std::size_t>(before)), later(4000);
            for (auto& x : earlier)
                x = sample(rng);
            for (auto& x : later)
                x = sample(rng);

            StreamResampler silent;
            prepareFor(silent, p);
            auto expected = runAll(silent, std::vector<float>(earlier.size(), 0.0f));
            const auto expectedBefore = expected.size();
            // The same converter goes on from where the silence left it, and only this second part
            // is compared, because the first part of the other run holds noise.
            expected = runAll(silent, later);

            StreamResampler cleared;
            prepareFor(cleared, p);
            // The number of outputs depends on positions alone, never on sample values, so noise
            // and silence of equal length must give the same count.
            EXPECT_EQ(runAll(cleared, earlier).size(), expectedBefore);
            cleared.clearHistory();
            EXPECT_EQ(runAll(cleared, later), expected);
        }
}

TEST(StreamResampler, ProcessDoesNotAllocate)
{
    for (const auto& p : ratePairs)
    {
        SCOPED_TRACE(describe(p));
        StreamResampler r;
        prepareFor(r, p);
        const auto input = sine(1000.0, p.in, 512);
        std::vector<float> out(1200);
        // Counting starts after the converter and both buffers have been set up. The output buffer
        // holds 1200 because 512 inputs can give about 1115 outputs, and the reset below is
        // counted too.
        testsupport::ScopedAllocCounter counter;
        for (int b = 0; b < 8; ++b)
            r.process(input.data(), 512, out.data(), static_cast<int>(out.size()));
        r.reset();
        EXPECT_EQ(counter.allocations(), 0u);
        EXPECT_EQ(counter.locks(), 0u);
    }
}
