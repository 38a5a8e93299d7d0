/*
 * Checks that each activation kind computes the right values, is parsed from JSON as expected and
 * can run without touching the heap. The tests go through the same path as a model's
 * configuration: JSON is parsed into a config, the config is turned into an activation, and that
 * activation overwrites its input in place. A table pairing configurations with independent
 * double-precision formulas drives both the accuracy test and the allocation test. The remaining
 * tests pin exact single values, which instances are shared, the defaults and errors of parsing,
 * and how slopes are assigned to rows.
 */
#include "neural/activations.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using neural::activations::Activation;
using neural::activations::ActivationConfig;
using neural::activations::ActivationType;
using json = nlohmann::json;

// Runs parser and factory in one step, so an exception from either reaches the test. Callers may
// pass a bare name, because a string literal converts to json. The pointer may refer to an
// instance shared with other callers or to a new one, depending on the kind and on the JSON form.
std::shared_ptr<Activation> activationFor(const json& j)
{
    return Activation::get_activation(ActivationConfig::from_json(j));
}

// The transforms written out independently, in double precision.
double referenceFastTanh(double x)
{
    // The numerator is odd in x and the denominator even, so the result is odd. For x = 1 it is
    // 6.62547 / 8.69663 = 0.76184. For large x the ratio of the leading factors, 0.82122666 /
    // 0.8146427, takes over, so the curve settles near 1.008 and not at 1.
    const double a = std::fabs(x), s = x * x;
    const double num = ((a * 0.82122666 + 0.89322984) * s + (a * 2.4555075 + 2.4555075)) * x;
    const double den = std::fabs((x * 0.8146427) * a + x) * (s + 2.4450665) + 2.4450665;
    return num / den;
}

double sigmoid(double x)
{
    return 1.0 / (1.0 + std::exp(-x));
}

struct Formula
{
    // Either a bare name, which leaves parameters at their defaults, or an object with a type and
    // its parameters. It also labels failures through dump().
    json config;
    std::function<double(double)> f;
};

const std::vector<Formula>& formulas()
{
    // Built once and handed out by reference. Kinds with parameters appear both by name and as an
    // object whose values differ from the defaults, so ignored parameters would show. With the
    // second leaky hard tanh, x = 3 gives (3 - 2) * 0.3 + 2 = 2.3.
    static const std::vector<Formula> table{
        {"Tanh", [](double x) { return std::tanh(x); }},
        {"Hardtanh", [](double x) { return std::min(1.0, std::max(-1.0, x)); }},
        {"Fasttanh", referenceFastTanh},
        {"ReLU", [](double x) { return x > 0 ? x : 0.0; }},
        {"LeakyReLU", [](double x) { return x > 0 ? x : 0.01 * x; }},
        {json{{"type", "LeakyReLU"}, {"negative_slope", 0.2}}, [](double x) { return x > 0 ? x : 0.2 * x; }},
        {"PReLU", [](double x) { return x > 0 ? x : 0.01 * x; }},
        {json{{"type", "PReLU"}, {"negative_slope", 0.3}}, [](double x) { return x > 0 ? x : 0.3 * x; }},
        {"Sigmoid", sigmoid},
        {"SiLU", [](double x) { return x * sigmoid(x); }},
        {"Hardswish", [](double x) { return x * std::min(6.0, std::max(0.0, x + 3.0)) / 6.0; }},
        {"LeakyHardtanh", [](double x) { return x < -1  ? (x + 1) * 0.01 - 1
                                                : x > 1 ? (x - 1) * 0.01 + 1
                                                        : x; }},
        {json{{"type", "LeakyHardTanh"}, {"min_val", -0.5}, {"max_val", 2.0}, {"min_slope", 0.1}, {"max_slope", 0.3}},
         [](double x) { return x < -0.5 ? (x + 0.5) * 0.1 - 0.5
                               : x > 2  ? (x - 2) * 0.3 + 2
                                        : x; }},
        {"Softsign", [](double x) { return x / (1.0 + std::fabs(x)); }},
    };
    return table;
}

TEST(Activations, EveryKindMatchesItsFormulaThroughEveryForm)
{
    std::vector<float> inputs;
    for (float x = -12.0f; x <= 12.0f; x += 0.37f)
        inputs.push_back(x);
    // The 0.37 step skips zero and the points where formulas change branch, so such values are
    // added by hand, along with both signs of zero and tiny values around it.
    inputs.insert(inputs.end(), {0.0f, -0.0f, 1e-6f, -1e-6f, -3.0f, 3.0f, -1.0f, 1.0f});
    // The division rounds down: 65 stepped values and 8 added ones make 73 inputs, hence 24
    // columns and 72 values in use.
    const Eigen::Index rows = 3, cols = static_cast<Eigen::Index>(inputs.size() / 3);

    for (const Formula& formula : formulas())
    {
        SCOPED_TRACE(formula.config.dump());
        auto activation = activationFor(formula.config);
        ASSERT_NE(activation, nullptr);

        // Flat form, whole matrix, a general block as tall as the matrix and a
        // run of whole columns must all agree with the formula.
        std::vector<float> flat(inputs.begin(), inputs.begin() + rows * cols);
        // The copies must be taken before the flat form runs, since apply overwrites its input and
        // the map reads the same memory.
        Eigen::MatrixXf whole = Eigen::Map<Eigen::MatrixXf>(flat.data(), rows, cols);
        Eigen::MatrixXf viaBlock = whole, viaColumns = whole;
        activation->apply(flat.data(), static_cast<std::int64_t>(flat.size()));
        activation->apply(whole);
        activation->apply(viaBlock.block(0, 1, rows, cols - 1));
        activation->apply(viaColumns.middleCols(1, cols - 1));
        for (Eigen::Index i = 0; i < rows * cols; ++i)
        {
            const float x = inputs[i];
            const double expected = formula.f(x);
            // Absolute up to a magnitude of 1 and relative above it, as float rounding grows with
            // the value.
            const double tolerance = 2e-6 * std::max(1.0, std::fabs(expected));
            ASSERT_NEAR(flat[i], expected, tolerance) << "x = " << x;
            // Exact equality: the forms may differ from the formula by rounding, but not from one
            // another.
            ASSERT_EQ(whole.data()[i], flat[i]) << "matrix form, x = " << x;
            // Eigen stores columns one after another, so the first `rows` elements are column 0.
            // Both partial forms start at column 1 and must leave those inputs as they were.
            const float untouched = i < rows ? x : flat[i];
            ASSERT_EQ(viaBlock.data()[i], untouched) << "block form, x = " << x;
            ASSERT_EQ(viaColumns.data()[i], untouched) << "column form, x = " << x;
        }
    }
}

TEST(Activations, DocumentedSingleValues)
{
    // Takes x by value, so apply overwrites the lambda's own copy and that copy is returned.
    auto one = [](const json& config, float x) {
        activationFor(config)->apply(&x, 1);
        return x;
    };
    EXPECT_EQ(one("Hardswish", -3.0f), 0.0f);
    EXPECT_EQ(one("Hardswish", 3.0f), 3.0f);
    EXPECT_EQ(one("Hardswish", 0.5f), 0.29166669f);
    EXPECT_EQ(one("Fasttanh", 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(one("Fasttanh", 1.0f), 0.7618435f);
    EXPECT_NEAR(one("Fasttanh", 10.0f), 1.00033f, 1e-5);
    for (float x : {0.3f, 2.0f, 9.0f, 100.0f})
        EXPECT_EQ(one("Fasttanh", -x), -one("Fasttanh", x));
    EXPECT_GT(one("Fasttanh", 1e6f), 1.0f) << "fast tanh is not clamped";
    // NaN fails every comparison, so a `x > 0 ? x : 0` form yields 0 where a maximum with other
    // operand order could pass NaN on.
    EXPECT_EQ(one("ReLU", std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

TEST(Activations, ParameterlessKindsShareOneInstance)
{
    for (const char* name : {"Tanh", "Hardtanh", "Fasttanh", "ReLU", "Sigmoid", "SiLU", "Hardswish", "Softsign"})
    {
        SCOPED_TRACE(name);
        auto fromString = activationFor(name);
        auto fromObject = activationFor(json{{"type", name}, {"ignored", 3}});
        EXPECT_EQ(fromString.get(), fromObject.get());
        EXPECT_EQ(fromString.get(), Activation::_activations.at(name).get());
    }
    EXPECT_EQ(Activation::_activations.size(), 11u);
    // The alternative spelling is understood by the parser but is no key of the shared map.
    EXPECT_EQ(Activation::_activations.count("LeakyHardTanh"), 0u);

    // LeakyReLU is shared only in its string form.
    auto sharedLeaky = activationFor("LeakyReLU");
    EXPECT_EQ(sharedLeaky.get(), Activation::_activations.at("LeakyReLU").get());
    auto objectLeaky = activationFor(json{{"type", "LeakyReLU"}});
    EXPECT_NE(objectLeaky.get(), sharedLeaky.get());
    // The object form without a slope falls back to 0.01; the reference cast throws if the factory
    // built another type.
    EXPECT_FLOAT_EQ(dynamic_cast<neural::activations::ActivationLeakyReLU&>(*objectLeaky).get_negative_slope(), 0.01f);

    // Parameterised kinds are new every time and owned by their pointer.
    auto hard1 = activationFor("LeakyHardtanh");
    auto hard2 = activationFor("LeakyHardtanh");
    EXPECT_NE(hard1.get(), hard2.get());
    EXPECT_NE(activationFor("PReLU").get(), Activation::_activations.at("PReLU").get());
    // A count of 1 shows that no cache holds a second reference, so the instance dies with its
    // caller's pointer.
    EXPECT_EQ(hard1.use_count(), 1);
}

TEST(Activations, ParsingTheJsonForms)
{
    // When both keys are present the single slope wins and the list stays unset.
    const ActivationConfig both =
        ActivationConfig::from_json(json{{"type", "PReLU"}, {"negative_slope", 0.1}, {"negative_slopes", {0.2, 0.3}}});
    EXPECT_EQ(both.type, ActivationType::PReLU);
    EXPECT_EQ(both.negative_slope, 0.1f);
    EXPECT_FALSE(both.negative_slopes.has_value());

    const ActivationConfig list = ActivationConfig::from_json(json{{"type", "PReLU"}, {"negative_slopes", {0.2, 0.3}}});
    EXPECT_EQ(list.negative_slopes, (std::vector<float>{0.2f, 0.3f}));

    for (const char* alias : {"LeakyHardTanh", "LeakyHardtanh"})
    {
        const ActivationConfig c = ActivationConfig::from_json(alias);
        EXPECT_EQ(c.type, ActivationType::LeakyHardtanh);
        EXPECT_FALSE(c.min_val.has_value()) << "the string form reads no parameters";
    }
    // Unlike the string form, the object form fills in each absent parameter, and it accepts an
    // integer where a float is stored.
    const ActivationConfig knees = ActivationConfig::from_json(json{{"type", "LeakyHardtanh"}, {"max_val", 2}});
    EXPECT_EQ(knees.min_val, -1.0f);
    EXPECT_EQ(knees.max_val, 2.0f);
    EXPECT_EQ(knees.min_slope, 0.01f);
    EXPECT_EQ(knees.max_slope, 0.01f);

    // json::exception derives from std::exception, so it has to be caught first. Its text is
    // replaced by a fixed one to keep the checks independent of the library's wording.
    auto messageOf = [](const json& j) -> std::string {
        try
        {
            ActivationConfig::from_json(j);
        }
        catch (const json::exception&)
        {
            return "json type error";
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        return "accepted";
    };
    EXPECT_EQ(messageOf("tanh"), "Unknown activation type: tanh");
    EXPECT_EQ(messageOf(json{{"type", "Swish"}}), "Unknown activation type: Swish");
    EXPECT_EQ(messageOf(3), "Invalid activation config: expected string or object");
    EXPECT_EQ(messageOf(json::array({"Tanh"})), "Invalid activation config: expected string or object");
    EXPECT_NE(messageOf(json{{"negative_slope", 0.1}}), "accepted");
    EXPECT_EQ(messageOf(json{{"type", 4}}), "json type error");
    EXPECT_EQ(messageOf(json{{"type", "LeakyReLU"}, {"negative_slope", "steep"}}), "json type error");
    EXPECT_EQ(messageOf(json{{"type", "PReLU"}, {"negative_slopes", {0.1, "x"}}}), "json type error");
    EXPECT_EQ(messageOf(json{{"type", "PReLU"}, {"negative_slopes", 0.1}}), "json type error");
    EXPECT_NE(messageOf(json{{"type", "PReLU"}, {"negative_slopes", json::array()}}), "accepted");

    ActivationConfig outOfRange;
    // The cast bypasses the parser, which rejects unknown names by throwing. The factory answers
    // an unknown type with a null pointer instead, so code that builds configs by hand has to
    // check for it.
    outOfRange.type = static_cast<ActivationType>(11);
    EXPECT_EQ(Activation::get_activation(outOfRange), nullptr);
}

TEST(Activations, PReLUScalesEachRowByItsOwnSlope)
{
    // Two slopes on two rows, and the same two slopes repeated on four rows
    // (more rows than slopes must neither read past the list nor differ
    // between the matrix and the flat form).
    auto prelu = activationFor(json{{"type", "PReLU"}, {"negative_slopes", {0.5, 0.25}}});
    // The flat form gets only a length, not a row count. Element i lies in row i % rows, and
    // because 2 and 4 are multiples of the two slopes, i % 2 equals row % 2; three rows would
    // break that match.
    for (int rows : {2, 4})
    {
        SCOPED_TRACE(rows);
        Eigen::MatrixXf m(rows, 3);
        m.setConstant(-2.0f);
        // One positive entry in a row of negative ones must pass through unscaled. The others
        // become -1 in even rows and -0.5 in odd rows, both exact in float.
        m(0, 1) = 4.0f;
        Eigen::MatrixXf flat = m;
        prelu->apply(m);
        prelu->apply(flat.data(), flat.size());
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < 3; ++c)
            {
                const float expected = (r == 0 && c == 1) ? 4.0f : -2.0f * (r % 2 == 0 ? 0.5f : 0.25f);
                EXPECT_EQ(m(r, c), expected) << r << "," << c;
                EXPECT_EQ(flat(r, c), expected) << r << "," << c;
            }
    }
    EXPECT_THROW(neural::activations::ActivationPReLU({}), std::invalid_argument);
}

TEST(Activations, ApplyingAllocatesNothing)
{
    // Activations and matrix are created before the counter, since building them allocates. The
    // vector also keeps alive the instances that have no other owner.
    std::vector<std::shared_ptr<Activation>> all;
    for (const Formula& formula : formulas())
        all.push_back(activationFor(formula.config));
    Eigen::MatrixXf m = Eigen::MatrixXf::Random(8, 256);
    testsupport::ScopedAllocCounter counter;
    for (auto& a : all)
    {
        a->apply(m);
        // Partial views are included because an expression copied into a temporary matrix on its
        // way to apply would show up as an allocation.
        a->apply(m.leftCols(100));
        a->apply(m.block(0, 0, 8, 10));
    }
    EXPECT_EQ(counter.allocations(), 0u);
}

} // namespace
