/*
 * Measures the two embedded captures as finished models and compares the results with a table of
 * targets for delay, gain and output level. loadCapture turns a named table entry into a model
 * that has been reset for 48 kHz and 512-sample blocks, and run streams signals through it in
 * blocks no longer than that. impulseResponse feeds the linear measures (response, groupDelay),
 * analyseTone the distortion and DC ones. ShippedCapture repeats its tests for both captures with
 * a newly loaded model each time, and the last test checks the configuration patch by itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "dsp/EmbeddedCaptures.h"
#include "neural/model.h"
#include "neural/wavenet/a2_fast_model.h"
#include "neural/wavenet/wavenet.h"

using chorusplovan::EmbeddedCapture;
using chorusplovan::findEmbeddedCapture;
using chorusplovan::kEmbeddedCaptures;
using nlohmann::json;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;

// An unknown name yields a null pointer, which the fixture turns into a failed set-up. A found
// entry comes back already reset, so callers can process straight away.
std::unique_ptr<neural::DSP> loadCapture(const char* name)
{
    const EmbeddedCapture* capture = findEmbeddedCapture(name);
    if (capture == nullptr)
        return nullptr;
    neural::dspData data = chorusplovan::makeCaptureData(*capture);
    auto model = neural::get_dsp(data);
    model->Reset(kRate, 512);
    return model;
}

// State carries over from block to block and from call to call, because no reset happens here. x
// is taken by value since process wants non-const pointers.
std::vector<double> run(neural::DSP& model, std::vector<double> x)
{
    std::vector<double> y(x.size());
    for (size_t pos = 0; pos < x.size(); pos += 512)
    {
        const int n = static_cast<int>(std::min<size_t>(512, x.size() - pos));
        double* in = x.data() + pos;
        double* out = y.data() + pos;
        model.process(&in, &out, n);
    }
    return y;
}

// The response to a small impulse (the curve is linear below 0.3).
std::vector<double> impulseResponse(neural::DSP& model, int length = 64)
{
    constexpr double kAmplitude = 0.01;
    // The reset drops the tail of any earlier signal. The default length of 64 samples leaves room
    // behind the longest expected delay of 21.
    model.Reset(kRate, 512);
    std::vector<double> x(length, 0.0);
    x[0] = kAmplitude;
    auto h = run(model, x);
    for (double& v : h)
        v /= kAmplitude;
    return h;
}

// Evaluates the Fourier sum of h at one frequency. Each sample adds a turn of w radians, a quarter
// turn at 12 kHz.
std::complex<double> response(const std::vector<double>& h, double hz)
{
    const double w = 2.0 * kPi * hz / kRate;
    std::complex<double> H = 0;
    for (size_t n = 0; n < h.size(); ++n)
        H += h[n] * std::polar(1.0, -w * double(n));
    return H;
}

// Group delay in samples, as the real part of sum(n h[n] e^-jwn) / sum(h[n] e^-jwn). For a lone
// impulse at n = 21 both sums share the same phase factor and the ratio is 21. H must not be zero
// at hz.
double groupDelay(const std::vector<double>& h, double hz)
{
    const double w = 2.0 * kPi * hz / kRate;
    std::complex<double> H = 0, nH = 0;
    for (size_t n = 0; n < h.size(); ++n)
    {
        H += h[n] * std::polar(1.0, -w * double(n));
        nH += double(n) * h[n] * std::polar(1.0, -w * double(n));
    }
    return (nH / H).real();
}

struct ToneAnalysis
{
    double fundamental; // amplitude of the 1 kHz component
    double thdPercent;
    double mean;
};

// A 1 kHz tone (48 samples per period): after the DC blocker has settled, the
// periods are averaged and analysed by a 48-point DFT.
ToneAnalysis analyseTone(neural::DSP& model, double amplitude)
{
    // The signal is 9600 samples long: 4800 (0.1 s) to settle, then 100 periods of 48. The model
    // is not reset here, so the settling stretch also has to absorb what an earlier tone left
    // behind.
    constexpr int kPeriod = 48, kSettle = 4800, kPeriods = 100;
    std::vector<double> x(kSettle + kPeriod * kPeriods);
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = amplitude * std::sin(2.0 * kPi * double(n) / kPeriod);
    const auto y = run(model, x);
    std::vector<double> period(kPeriod, 0.0);
    double mean = 0;
    for (int p = 0; p < kPeriods; ++p)
        for (int n = 0; n < kPeriod; ++n)
        {
            const double v = y[kSettle + p * kPeriod + n];
            period[n] += v / kPeriods;
            mean += v / (kPeriods * kPeriod);
        }
    double fundamentalPower = 0, harmonicPower = 0;
    for (int k = 1; k <= kPeriod / 2; ++k)
    {
        std::complex<double> X = 0;
        for (int n = 0; n < kPeriod; ++n)
            X += period[n] * std::polar(1.0, -2.0 * kPi * k * n / kPeriod);
        // A component of amplitude A gives |X| = 24 A in bins 1 to 23 but 48 A in bin 24, which is
        // its own mirror image, so that bin's power is divided by four to be on the same footing.
        const double power = std::norm(X) * (k == kPeriod / 2 ? 0.25 : 1.0);
        (k == 1 ? fundamentalPower : harmonicPower) += power;
    }
    // Undoes that factor: |X| = 12 in bin 1 means an amplitude of 2 * 12 / 48 = 0.5. The THD ratio
    // needs a fundamental above zero.
    return {2.0 * std::sqrt(fundamentalPower) / kPeriod, 100.0 * std::sqrt(harmonicPower / fundamentalPower), mean};
}

double dB(double v)
{
    return 20.0 * std::log10(v);
}

// delay is in samples, gain1k is the linear output-to-input ratio at 1 kHz, and outputLevel is
// what the model must report as output_level_dbu.
struct CaptureTargets
{
    const char* name;
    int delay;
    double gain1k;
    double outputLevel;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CaptureTargets; without it the parameters print as raw bytes.
void PrintTo(const CaptureTargets& t, std::ostream* os)
{
    *os << t.name;
}

class ShippedCapture : public ::testing::TestWithParam<CaptureTargets>
{
protected:
    void SetUp() override
    {
        model = loadCapture(GetParam().name);
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the bodies may
        // dereference model.
        ASSERT_NE(model, nullptr);
    }
    std::unique_ptr<neural::DSP> model;
};

} // namespace

TEST(EmbeddedCaptures, TableHoldsBothCapturesWithTheirWeightCounts)
{
    ASSERT_EQ(kEmbeddedCaptures.size(), 2u);
    EXPECT_STREQ(kEmbeddedCaptures[0].name, "BufferedBypass");
    EXPECT_STREQ(kEmbeddedCaptures[1].name, "DryOut");
    for (const EmbeddedCapture& c : kEmbeddedCaptures)
    {
        EXPECT_EQ(c.weightCount, 12146);
        // Comparing addresses shows that the lookup returns the table entry itself and not a copy.
        // Names are matched with exact case, as dryout below finds nothing.
        EXPECT_EQ(findEmbeddedCapture(c.name), &c);
    }
    EXPECT_EQ(findEmbeddedCapture("Primary"), nullptr);
    EXPECT_EQ(findEmbeddedCapture("dryout"), nullptr);
    EXPECT_EQ(findEmbeddedCapture(nullptr), nullptr);
}

TEST(EmbeddedCaptures, StoredConfigurationTakesTheGeneralPathAndThePatchedOneTheFastPath)
{
    for (const EmbeddedCapture& c : kEmbeddedCaptures)
    {
        const json document = json::parse(c.json);
        EXPECT_EQ(document.at("version"), "0.5.4");
        EXPECT_FALSE(document.contains("sample_rate"));
        EXPECT_FALSE(document.contains("weights"));

        json unpatched = document;
        unpatched["weights"] = std::vector<float>(c.weights, c.weights + c.weightCount);
        auto general = neural::get_dsp(unpatched);
        EXPECT_NE(dynamic_cast<neural::wavenet::WaveNet*>(general.get()), nullptr) << c.name;

        neural::dspData data = chorusplovan::makeCaptureData(c);
        EXPECT_EQ(data.expected_sample_rate, -1.0);
        auto fast = neural::get_dsp(data);
        EXPECT_NE(dynamic_cast<neural::wavenet::a2_fast::A2FastModel<8>*>(fast.get()), nullptr) << c.name;
        EXPECT_EQ(fast->expected_sample_rate, -1.0);
        ASSERT_TRUE(fast->input_level_dbu.has_value());
        EXPECT_FLOAT_EQ(*fast->input_level_dbu, 5.0f);

        // Same weights, same function on both paths.
        general->Reset(kRate, 512);
        fast->Reset(kRate, 512);
        std::vector<double> x(3000);
        // A sweep from 0 to about 6 kHz (0.026 n / 100 rad per sample, 0.78 at n = 3000) under a
        // slow envelope. Levels up to 2.5 go well past the linear range, so the comparison covers
        // the curved part too.
        for (size_t n = 0; n < x.size(); ++n)
            x[n] = 2.5 * std::sin(0.013 * n * n / 100.0) * std::sin(0.002 * n);
        const auto a = run(*general, x);
        const auto b = run(*fast, x);
        for (size_t n = 0; n < x.size(); ++n)
            ASSERT_NEAR(a[n], b[n], 1e-5) << c.name << " at " << n;
    }
}

TEST_P(ShippedCapture, PureDelayOverTheAudioBand)
{
    const auto h = impulseResponse(*model);
    for (double hz : {100.0, 1000.0, 5000.0, 10000.0, 15000.0, 20000.0})
        EXPECT_NEAR(groupDelay(h, hz), GetParam().delay, 0.01) << hz << " Hz";
}

TEST_P(ShippedCapture, SmallSignalGainAndSlotResponse)
{
    ASSERT_TRUE(model->input_level_dbu && model->output_level_dbu);
    EXPECT_FLOAT_EQ(*model->output_level_dbu, float(GetParam().outputLevel));
    const auto tone = analyseTone(*model, 0.1);
    EXPECT_NEAR(tone.fundamental / 0.1, GetParam().gain1k, 1e-4);

    // The calibration stage adds (output level - input level + 6.75) dB around the model.
    const double calibrationDb = *model->output_level_dbu - *model->input_level_dbu + 6.75;
    const auto h = impulseResponse(*model);
    // For BufferedBypass calibrationDb is 4.4 - 5.0 + 6.75 = 6.15 dB, which cancels its gain of
    // 0.49261, or -6.15 dB.
    auto slotDb = [&](double hz) { return dB(std::abs(response(h, hz))) + calibrationDb; };
    EXPECT_NEAR(slotDb(100.0), 0.0, 0.1);
    EXPECT_NEAR(slotDb(1000.0), 0.0, 0.1);
    EXPECT_LE(slotDb(10000.0), -0.5);
    EXPECT_GE(slotDb(10000.0), -1.0);
    EXPECT_LE(slotDb(20000.0), -1.5);
    EXPECT_GE(slotDb(20000.0), -2.5);
}

TEST_P(ShippedCapture, SoftSaturationRisesSmoothlyWithLevel)
{
    struct Band
    {
        double amplitude, low, high;
    };
    // The limits are THD in percent. No reset is needed between levels, since analyseTone discards
    // its first 4800 output samples.
    for (const Band& b : {Band{0.5, 0.035, 0.07}, Band{1.0, 0.1, 0.2}, Band{2.3, 0.7, 1.4}})
    {
        const double thd = analyseTone(*model, b.amplitude).thdPercent;
        EXPECT_GE(thd, b.low) << "amplitude " << b.amplitude;
        EXPECT_LE(thd, b.high) << "amplitude " << b.amplitude;
    }
    EXPECT_LT(analyseTone(*model, 0.2).thdPercent, 1e-3); // below the first knee: clean
    double previous = analyseTone(*model, 2.3).thdPercent;
    for (double amplitude : {2.6, 3.0, 3.5, 4.0, 5.0, 6.0})
    {
        const double thd = analyseTone(*model, amplitude).thdPercent;
        EXPECT_GT(thd, previous) << "amplitude " << amplitude;
        previous = thd;
    }
}

TEST_P(ShippedCapture, NoDcFromSilenceOrFromASteadyTone)
{
    const auto quiet = run(*model, std::vector<double>(4096, 0.0));
    for (double v : quiet)
        ASSERT_LE(std::fabs(v), 1e-6);
    for (double amplitude : {1.0, 2.3, 5.0})
    {
        model->Reset(kRate, 512);
        const auto tone = analyseTone(*model, amplitude);
        // The limit scales with the tone: a fundamental of 0.5 allows a mean of 5e-6.
        EXPECT_LE(std::fabs(tone.mean), 1e-5 * tone.fundamental) << "amplitude " << amplitude;
    }
}

// The name generator gives readable test names such as
// Table/ShippedCapture.PureDelayOverTheAudioBand/DryOut; GoogleTest accepts only letters, digits
// and underscores there.
INSTANTIATE_TEST_SUITE_P(Table, ShippedCapture,
                         ::testing::Values(CaptureTargets{"BufferedBypass", 21, 0.49261, 4.4},
                                           CaptureTargets{"DryOut", 17, 0.49831, 4.3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EmbeddedCaptures, TheTwoCapturesDifferInDelayAndRollOff)
{
    auto bb = loadCapture("BufferedBypass");
    auto dry = loadCapture("DryOut");
    const auto hb = impulseResponse(*bb);
    const auto hd = impulseResponse(*dry);
    const double rolloffB = dB(std::abs(response(hb, 20000.0)) / std::abs(response(hb, 1000.0)));
    const double rolloffD = dB(std::abs(response(hd, 20000.0)) / std::abs(response(hd, 1000.0)));
    EXPECT_GT(std::fabs(rolloffB - rolloffD), 0.2);
    EXPECT_NEAR(groupDelay(hb, 1000.0) - groupDelay(hd, 1000.0), 4.0, 0.01);
}

TEST(CaptureConfigPatch, ChangesOnlyWhatTheFastShapeNeeds)
{
    struct Row
    {
        const char* what;
        json layer;
        json expected;
    };
    const json leaky = {{"type", "LeakyReLU"}, {"negative_slope", 0.01}};
    const json defaults1x1 = {{"active", true}, {"groups", 1}};
    // The rows fix the rules: activation turns into a list only if it is the string LeakyReLU,
    // with one entry per dilation (two for {1, 2}, none for null). bottleneck copies channels and
    // layer1x1 gets its defaults only when absent. Without a dilations key the layer stays as it
    // is, even where bottleneck is missing.
    const std::vector<Row> rows = {
        {"adds all three",
         {{"channels", 4}, {"dilations", {1, 2}}, {"activation", "LeakyReLU"}},
         {{"channels", 4},
          {"dilations", {1, 2}},
          {"activation", {leaky, leaky}},
          {"bottleneck", 4},
          {"layer1x1", defaults1x1}}},
        {"keeps what is there",
         {{"channels", 4},
          {"dilations", {1}},
          {"bottleneck", 2},
          {"layer1x1", {{"active", false}, {"groups", 1}}},
          {"activation", {{"type", "Tanh"}}}},
         {{"channels", 4},
          {"dilations", {1}},
          {"bottleneck", 2},
          {"layer1x1", {{"active", false}, {"groups", 1}}},
          {"activation", {{"type", "Tanh"}}}}},
        {"other activation names stay",
         {{"channels", 3}, {"dilations", {1}}, {"activation", "Tanh"}},
         {{"channels", 3}, {"dilations", {1}}, {"activation", "Tanh"}, {"bottleneck", 3}, {"layer1x1", defaults1x1}}},
        {"null dilations give no activations",
         {{"channels", 3}, {"dilations", nullptr}, {"activation", "LeakyReLU"}},
         {{"channels", 3},
          {"dilations", nullptr},
          {"activation", json::array()},
          {"bottleneck", 3},
          {"layer1x1", defaults1x1}}},
        {"a number counts as one dilation",
         {{"channels", 3}, {"dilations", 5}, {"activation", "LeakyReLU"}},
         {{"channels", 3}, {"dilations", 5}, {"activation", {leaky}}, {"bottleneck", 3}, {"layer1x1", defaults1x1}}},
        {"no dilations: untouched",
         {{"channels", 3}, {"activation", "LeakyReLU"}},
         {{"channels", 3}, {"activation", "LeakyReLU"}}},
        {"not an object: untouched", json::array({1, 2}), json::array({1, 2})},
    };
    for (const Row& row : rows)
    {
        json config = {{"layers", {row.layer}}, {"head_scale", 0.01}};
        chorusplovan::patchCaptureConfig(config);
        EXPECT_EQ(config["layers"][0], row.expected) << row.what;
    }
    // Configurations without a usable layers array must pass through unchanged and without an
    // exception.
    for (json untouched : {json(nullptr), json{{"layers", "x"}}, json{{"nolayers", 1}}})
    {
        const json before = untouched;
        chorusplovan::patchCaptureConfig(untouched);
        EXPECT_EQ(untouched, before);
    }
}
