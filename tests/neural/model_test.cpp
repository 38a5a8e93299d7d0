/*
 * Checks how neural::get_dsp turns a JSON model file into a model, and how it refuses a bad one.
 * The general tests use a small registered architecture, TestGain: the loader finds it by name,
 * calls parseGain, then calls create on the config it got back, and both write what they received
 * into the shared record seen. Those tests start from the valid file of gainFile, change a field
 * or two, and load it directly or through loadError, which turns an exception into text. The size
 * and range tests build files for WaveNet, ConvNet, Linear, LSTM and Sequential instead.
 */
#include "neural/model.h"

#include "support/alloc_counter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

using json = nlohmann::json;

// A test architecture: a gain per channel, one weight each. Records what the
// loader handed to its parser and to create.
struct Seen
{
    json config;
    double parserRate = 0.0;
    double createRate = 0.0;
    std::vector<float> weights;
    int parses = 0;
};
// Shared by the whole program and not cleared between loads, so it shows only the latest parse and
// create. A test must read it right after its own load; a file refused before the parser runs
// leaves the earlier values in place.
Seen seen;

class GainModel : public neural::DSP
{
public:
    // The base is initialised before the member, so both size() calls read the parameter before
    // std::move empties it. The channel count follows from the weights: two gains give two inputs
    // and two outputs.
    GainModel(std::vector<float> gains, double rate)
        : neural::DSP(static_cast<int>(gains.size()), static_cast<int>(gains.size()), rate)
        , gains(std::move(gains))
    {
    }
    void process(double** input, double** output, int num_frames) override
    {
        // Each output sample depends only on the input sample at the same place, so input and
        // output may be the same buffers, as in the first loading test.
        for (int c = 0; c < in_channels; ++c)
            for (int i = 0; i < num_frames; ++i)
                output[c][i] = gains[c] * input[c][i];
    }
    std::vector<float> gains;
};

class GainConfig : public neural::ModelConfig
{
public:
    explicit GainConfig(int channels)
        : channels(channels)
    {
    }
    std::unique_ptr<neural::DSP> create(std::vector<float> weights, double expected_sample_rate) override
    {
        // Recorded before the count check and before the move below, so the record is filled even
        // when the load is then refused.
        seen.weights = weights;
        seen.createRate = expected_sample_rate;
        if (static_cast<int>(weights.size()) != channels)
            throw std::runtime_error("TestGain: weight count mismatch");
        return std::make_unique<GainModel>(std::move(weights), expected_sample_rate);
    }
    int channels;
};

std::unique_ptr<neural::ModelConfig> parseGain(const json& config, double rate)
{
    ++seen.parses;
    seen.config = config;
    seen.parserRate = rate;
    // A config without channels makes at() throw, after the record has been written. The weights
    // are not seen here; create compares their number with this count.
    return std::make_unique<GainConfig>(config.at("channels").get<int>());
}

// Constructed during static initialisation, so the name is known before a test body runs. The
// constructor throws on a name already taken, so TestGain must be registered only once in the
// program.
const neural::ConfigParserHelper registerGain("TestGain", parseGain);

// A valid two-channel file with neither sample_rate nor metadata. Each call builds a fresh object,
// so what one case changes does not reach the next.
json gainFile()
{
    // The JSON library reads a braced list of pairs that start with a string as an object, and
    // other lists as arrays, so config becomes an object and weights an array of two numbers.
    return json{
        {"version", "0.5.4"}, {"architecture", "TestGain"}, {"config", {{"channels", 2}}}, {"weights", {0.5, -2.0}}};
}

// Gives the exception's text, or "loaded" when nothing was thrown, so a file accepted by mistake
// shows up as a failed text comparison.
std::string loadError(const json& file)
{
    try
    {
        neural::get_dsp(file);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "loaded";
}

TEST(ModelLoading, BuildsTheRegisteredArchitectureFromAModelFile)
{
    json file = gainFile();
    file["sample_rate"] = 48000;
    file["metadata"] = {{"loudness", -30.0}, {"input_level_dbu", 5.0}, {"output_level_dbu", 4.4}, {"note", "x"}};
    auto model = neural::get_dsp(file, neural::DspLoadOptions{});
    ASSERT_NE(model, nullptr);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(seen.config, (json{{"channels", 2}}));
    EXPECT_EQ(seen.parserRate, 48000.0);
    EXPECT_EQ(seen.createRate, 48000.0);
    EXPECT_EQ(seen.weights, (std::vector<float>{0.5f, -2.0f}));
    EXPECT_EQ(model->expected_sample_rate, 48000.0);
    EXPECT_EQ(model->loudness, -30.0);
    EXPECT_EQ(model->input_level_dbu, 5.0f);
    // The double 4.4 and the float 4.4f differ, so this holds only if the level was narrowed to
    // float on the way in.
    EXPECT_EQ(model->output_level_dbu, 4.4f);
    EXPECT_TRUE(model->prewarm_on_reset);
    EXPECT_EQ(model->max_buffer_size, 0) << "loading must not size the model";
    EXPECT_FALSE(model->external_sample_rate.has_value());

    std::vector<double> left{1.0, 2.0}, right{1.0, -1.0};
    double* io[] = {left.data(), right.data()};
    // Runs in place with gains 0.5 and -2: left 1, 2 becomes 0.5, 1 and right 1, -1 becomes -2, 2.
    model->process(io, io, 2);
    EXPECT_EQ(left, (std::vector<double>{0.5, 1.0}));
    EXPECT_EQ(right, (std::vector<double>{-2.0, 2.0}));
}

TEST(ModelLoading, MetadataLevelsCountOnlyWhenPresentAndNotNull)
{
    struct Case
    {
        json metadata;
        bool hasLoudness;
    };
    // A null level counts as absent, and metadata that is an array, a string or null is passed
    // over without refusing the file.
    const Case cases[] = {
        {json{{"loudness", -12.5}}, true},
        {json{{"loudness", nullptr}, {"input_level_dbu", nullptr}}, false},
        {json::array(), false},
        {json("text"), false},
        {json(), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.metadata.dump());
        json file = gainFile();
        file["metadata"] = c.metadata;
        auto model = neural::get_dsp(file);
        EXPECT_EQ(model->loudness.has_value(), c.hasLoudness);
        EXPECT_FALSE(model->input_level_dbu.has_value());
        EXPECT_FALSE(model->output_level_dbu.has_value());
        // The file names no rate, and -1.0 is the value that says so.
        EXPECT_EQ(model->expected_sample_rate, -1.0);
    }
}

TEST(ModelLoading, RefusesBrokenFilesWithClearMessages)
{
    struct Case
    {
        const char* what;
        json file;
        std::string message;
    };
    auto without = [](const char* key) {
        json f = gainFile();
        f.erase(key);
        return f;
    };
    auto with = [](const char* key, json value) {
        json f = gainFile();
        f[key] = std::move(value);
        return f;
    };
    // Carries two faults at once, so the message that comes back shows which check runs first: the
    // version is judged before the weights are missed.
    json unsupportedWithoutWeights = with("version", "0.8.0");
    unsupportedWithoutWeights.erase("weights");

    // Messages are compared whole, not by substring. The array case shows that version is the
    // first key asked for, and "testgain" that names are matched by case. With empty weights
    // create sees 0 against 2 channels, and its own message must come through get_dsp unchanged.
    const Case cases[] = {
        {"no weights", without("weights"), "Corrupted model file is missing weights."},
        {"no version", without("version"), "Corrupted model file is missing version."},
        {"no config", without("config"), "Corrupted model file is missing config."},
        {"no architecture", without("architecture"), "Corrupted model file is missing architecture."},
        {"not an object", json::array({1, 2}), "Corrupted model file is missing version."},
        {"wrong case", with("architecture", "testgain"), "No config parser registered for architecture: testgain"},
        {"unsupported version", with("version", "0.4.9"), "Model config is an unsupported version 0.4.9."},
        {"version before weights", unsupportedWithoutWeights, "Model config is an unsupported version 0.8.0."},
        {"architecture's own check", with("weights", json::array()), "TestGain: weight count mismatch"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loadError(c.file), c.message) << c.what;
}

// A model file is outside input: a few bytes asking for a vast width, kernel
// or dilation must be refused before the arrays they describe are allocated,
// not take the host down with them.
TEST(ModelLoading, SmallFilesAskingForHugeArraysAreRefusedBeforeAllocating)
{
    // One layer with a single kernel size and dilation; a case makes one of the three numbers huge
    // and leaves the rest ordinary. The 64 weights keep the file itself small.
    auto wavenet = [](int channels, int kernel, int dilation) {
        const json layer{
            {"input_size", 1},         {"condition_size", 1},
            {"channels", channels},    {"kernel_sizes", {kernel}},
            {"dilations", {dilation}}, {"activation", "Tanh"},
            {"gated", false},          {"head", {{"out_channels", 1}, {"kernel_size", 1}, {"bias", true}}}};
        return json{{"version", "0.5.4"},
                    {"architecture", "WaveNet"},
                    {"config", {{"layers", {layer}}, {"head", nullptr}, {"head_scale", 1.0}}},
                    {"weights", std::vector<float>(64, 0.1f)}};
    };
    auto convnet = [](int in_channels, int dilation) {
        return json{{"version", "0.5.4"},
                    {"architecture", "ConvNet"},
                    {"config",
                     {{"channels", 2},
                      {"dilations", {1, dilation}},
                      {"batchnorm", false},
                      {"activation", "Tanh"},
                      {"in_channels", in_channels}}},
                    {"weights", std::vector<float>(64, 0.1f)}};
    };
    const char* const bound = "a model may ask for";
    // The ConvNet dilation limit shrinks as inputs grow: 524288 with one input, 524288 / 64 = 8192
    // with 64. So 1 << 14 = 16384 is refused with 64 inputs although it lies below the limit for
    // one.
    const std::tuple<const char*, json, const char*> cases[] = {
        {"WaveNet width", wavenet(100000, 3, 1), "channel counts must be at most 2048"},
        {"WaveNet kernel", wavenet(8, 1 << 22, 1), bound},
        {"WaveNet dilation", wavenet(8, 3, 1 << 30), bound},
        {"ConvNet dilation", convnet(1, 1 << 25), "dilations must be at most 524288"},
        {"ConvNet dilation with many inputs", convnet(64, 1 << 14), "dilations must be at most 8192"},
        {"ConvNet inputs", convnet(1 << 20, 1), "in_channels must be at most 2048"},
    };
    for (const auto& [what, file, message] : cases)
    {
        SCOPED_TRACE(what);
        // Created after the case table is built and anew for each case, so the files' own storage
        // is not charged to the load.
        testsupport::ScopedAllocCounter counter;
        EXPECT_THAT(loadError(file), testing::HasSubstr(message));
        // Must follow the load above. The bound is 1048576, far below what the requested sizes
        // would need.
        EXPECT_LT(counter.largestRequest(), std::size_t{1} << 20);
    }
}

// Sizes are read as int: a number beyond int's range must refuse the file,
// not be converted (undefined for a floating-point value, wrapped for an
// integer), wherever it sits in the config.
TEST(ModelLoading, NumbersBeyondTheIntegerRangeAreRefused)
{
    const char* const message = "Model config holds a number outside the integer range";
    // Takes json rather than a number so that each case keeps its own kind, integer or floating
    // point; both must be range-checked.
    const auto linear = [](json receptive_field) {
        return json{{"version", "0.5.4"},
                    {"architecture", "Linear"},
                    {"config", {{"receptive_field", receptive_field}, {"bias", false}}},
                    {"weights", std::vector<float>(4, 0.1f)}};
    };
    // The long kernel size has more digits than a 64-bit integer can hold, so the JSON parser
    // stores it as floating point. 2147483648 is 2^31, one more than the largest 32-bit int. The
    // Sequential case hides 2^32 + 1 in an inner model, so the check has to reach nested configs
    // too.
    const std::tuple<const char*, json> cases[] = {
        // Found by fuzzing: a kernel size of 2.2e112.
        {"WaveNet kernel size", json::parse(R"({"architecture":"WaveNet","config":{"head":null,"head_scale":0.5,
            "layers":[{"activation":"Tanh","channels":2,"condition_size":1,"dilations":[1,2],"gated":false,
            "head":{"bias":true,"kernel_size":1,"out_channels":1},"input_size":1,
            "kernel_sizes":[2,2222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222]}]},
            "version":"0.5.4","weights":[0.1,0.2]})")},
        {"LSTM hidden size", json{{"version", "0.5.4"},
                                  {"architecture", "LSTM"},
                                  {"config", {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", -3e12}}},
                                  {"weights", json::array()}}},
        {"integer one past the range", linear(std::int64_t{2147483648})},
        {"negative beyond the range", linear(-1e300)},
        {"inside a sequence", json{{"version", "0.7.0"},
                                   {"architecture", "Sequential"},
                                   {"config", {{"models", {linear(4294967297.0)}}}},
                                   {"weights", json::array()}}},
    };
    for (const auto& [what, file] : cases)
        EXPECT_THAT(loadError(file), testing::HasSubstr(message)) << what;
    // The largest int itself is a number like any other (the architecture then judges it).
    EXPECT_THAT(loadError(linear(2147483647)), testing::Not(testing::HasSubstr(message)));
}

TEST(ModelLoading, WrongJsonTypesAreTheLibrarysTypeErrors)
{
    // A null sample_rate is an error here, unlike a null level in metadata, which counts as
    // absent. Weights are checked element by element: one string or a boolean is enough to refuse
    // the file.
    const std::pair<const char*, json> cases[] = {
        {"version", 5},
        {"architecture", json::array()},
        {"weights", json{{"a", 1}}},
        {"weights", json::array({1.0, "two"})},
        {"weights", json::array({true})},
        {"sample_rate", "48000"},
        {"sample_rate", nullptr},
        {"sample_rate", true},
    };
    for (const auto& [key, value] : cases)
    {
        json file = gainFile();
        file[key] = value;
        EXPECT_THROW(neural::get_dsp(file), json::type_error) << key << " = " << value.dump();
    }

    // The levels are read before the registry lookup.
    json file = gainFile();
    // An unknown architecture would fail with a different exception, so a type_error proves that
    // the bad level was met first.
    file["architecture"] = "Unregistered";
    file["metadata"] = {{"loudness", "loud"}};
    EXPECT_THROW(neural::get_dsp(file), json::type_error);
    file["metadata"] = {{"output_level_dbu", false}};
    EXPECT_THROW(neural::get_dsp(file), json::type_error);
}

TEST(ModelLoading, RecordOverloadTakesTheWeightsAndKeepsTheRest)
{
    neural::dspData data;
    data.version = "0.7.0";
    data.architecture = "TestGain";
    data.config = {{"channels", 1}};
    data.metadata = {{"sample_rate", 44100}, {"output_level_dbu", -3.0}};
    data.weights = {0.25f};
    auto model = neural::get_dsp(data);
    // The overload empties the caller's weights, so the same record cannot be loaded again without
    // refilling them; the other fields stay usable.
    EXPECT_TRUE(data.weights.empty());
    EXPECT_EQ(data.version, "0.7.0");
    EXPECT_EQ(data.architecture, "TestGain");
    EXPECT_EQ(data.config, (json{{"channels", 1}}));
    EXPECT_EQ(model->expected_sample_rate, -1.0) << "a rate inside metadata is not read";
    EXPECT_EQ(model->output_level_dbu, -3.0f);
    // The cast is unchecked and holds because create for TestGain returns a GainModel.
    EXPECT_EQ(static_cast<GainModel&>(*model).gains, std::vector<float>{0.25f});
}

TEST(ModelLoading, PartiallySupportedVersionIsNotedOnceByEachCheck)
{
    json file = gainFile();
    file["version"] = "0.7.3";
    const std::string note = "Model config is a partially-supported version 0.7.3. Continuing with partial support.\n";

    testing::internal::CaptureStderr();
    EXPECT_NE(neural::get_dsp(file), nullptr);
    // The JSON overload prints the note itself, then the record check prints it again; loading a
    // record directly, as below, prints it once.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), note + note) << "the file path checks before splitting";

    // Filled by position, so it depends on the field order of dspData. One weight matches the one
    // channel, so the load succeeds.
    neural::dspData data{"0.7.3", "TestGain", json{{"channels", 1}}, json(), {1.0f}, -1.0};
    testing::internal::CaptureStderr();
    EXPECT_NE(neural::get_dsp(data), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), note);
}

TEST(ModelLoading, SampleRateFromModelFile)
{
    // An integer rate comes back as a double, and -1.0 stands for no rate, also when the JSON is
    // not an object.
    EXPECT_EQ(neural::get_sample_rate_from_model_file(json{{"sample_rate", 48000}}), 48000.0);
    EXPECT_EQ(neural::get_sample_rate_from_model_file(json{{"sample_rate", 44100.5}}), 44100.5);
    EXPECT_EQ(neural::get_sample_rate_from_model_file(json{{"other", 1}}), -1.0);
    EXPECT_EQ(neural::get_sample_rate_from_model_file(json::array()), -1.0);
}

TEST(ConfigParserRegistry, RefusesASecondRegistrationOfTheSameName)
{
    EXPECT_TRUE(neural::ConfigParserRegistry::instance().has("TestGain"));
    try
    {
        neural::ConfigParserHelper again("TestGain", parseGain);
        FAIL() << "registered twice";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "Config parser already registered for: TestGain");
    }
    // The first registration still serves.
    EXPECT_NO_THROW(neural::get_dsp(gainFile()));
}

} // namespace
