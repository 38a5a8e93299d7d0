/*
 * Turns a model file's description of an activation function into an object that applies it in
 * place to a buffer of floats. ActivationConfig::from_json maps the JSON name to a type and reads
 * the parameters that type takes; Activation::get_activation then turns the config into an object.
 * Types without parameters share static instances held in a map, while a type with its own slopes
 * or limits gets a new object. Unknown names and values of the wrong JSON type throw while the
 * config is read, so the apply loops do no checking.
 */
#include "neural/activations.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace neural {
namespace activations {

namespace {

// The nearest float to 1/6, used as a multiplier so that e.g. 6 * 3 gives
// exactly 3 again.
constexpr float kOneSixth = 0.16666667f;

float sigmoid(float x)
{
    // For a very negative x the exponential overflows to infinity and the quotient is 0: at x =
    // -100 the result is 0, not NaN.
    return 1.0f / (std::exp(-x) + 1.0f);
}

// Wraps a shared, statically owned instance; the shared pointer never frees it.
std::shared_ptr<Activation> make_singleton_ptr(Activation& instance)
{
    return std::shared_ptr<Activation>(&instance, [](Activation*) {});
}

const std::unordered_map<std::string, ActivationType>& activation_names()
{
    // Two spellings lead to LeakyHardtanh. The lookup is otherwise exact, so "relu" is refused by
    // type_from_name.
    static const std::unordered_map<std::string, ActivationType> names{
        {"Tanh", ActivationType::Tanh},
        {"Hardtanh", ActivationType::Hardtanh},
        {"Fasttanh", ActivationType::Fasttanh},
        {"ReLU", ActivationType::ReLU},
        {"LeakyReLU", ActivationType::LeakyReLU},
        {"PReLU", ActivationType::PReLU},
        {"Sigmoid", ActivationType::Sigmoid},
        {"SiLU", ActivationType::SiLU},
        {"Hardswish", ActivationType::Hardswish},
        {"LeakyHardtanh", ActivationType::LeakyHardtanh},
        {"LeakyHardTanh", ActivationType::LeakyHardtanh},
        {"Softsign", ActivationType::Softsign},
    };
    return names;
}

ActivationType type_from_name(const std::string& name)
{
    const auto& names = activation_names();
    const auto found = names.find(name);
    if (found == names.end())
        throw std::runtime_error("Unknown activation type: " + name);
    return found->second;
}

// Reads an optional number; a present value of another JSON type is the JSON
// library's type error.
float number_or(const nlohmann::json& object, const char* key, float fallback)
{
    // An explicit null counts as present, so it throws below instead of giving the fallback.
    if (!object.contains(key))
        return fallback;
    const nlohmann::json& value = object.at(key);
    // The library's get<float> would turn a JSON true into 1.0, so the type is tested first.
    // Integers pass and are converted.
    if (!value.is_number())
        throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(),
                                                 &value);
    return value.get<float>();
}

} // namespace

// The string form sets only the type and leaves the parameters as the config is constructed; the
// object form also reads the parameters of its type.
ActivationConfig ActivationConfig::from_json(const nlohmann::json& j)
{
    ActivationConfig config;
    if (j.is_string())
    {
        config.type = type_from_name(j.get<std::string>());
        return config;
    }
    if (!j.is_object())
        throw std::runtime_error("Invalid activation config: expected string or object");
    if (!j.contains("type"))
        throw std::runtime_error("Invalid activation config: object has no \"type\"");

    config.type = type_from_name(j.at("type").get<std::string>());
    switch (config.type)
    {
    case ActivationType::LeakyReLU:
        // The fallback is stored too, so an object without the key still makes get_activation
        // build a separate instance, with slope 0.01.
        config.negative_slope = number_or(j, "negative_slope", 0.01f);
        break;
    case ActivationType::LeakyHardtanh:
        config.min_val = number_or(j, "min_val", -1.0f);
        config.max_val = number_or(j, "max_val", 1.0f);
        config.min_slope = number_or(j, "min_slope", 0.01f);
        config.max_slope = number_or(j, "max_slope", 0.01f);
        break;
    case ActivationType::PReLU:
        // A single slope wins when both keys are present, and the list is then not even checked.
        // With neither key nothing is set here, and the default is left to get_activation.
        if (j.contains("negative_slope"))
        {
            config.negative_slope = number_or(j, "negative_slope", 0.01f);
        }
        else if (j.contains("negative_slopes"))
        {
            const nlohmann::json& slopes = j.at("negative_slopes");
            if (!slopes.is_array())
                throw nlohmann::json::type_error::create(
                    302, std::string("type must be array, but is ") + slopes.type_name(), &slopes);
            std::vector<float> values;
            values.reserve(slopes.size());
            for (const auto& slope : slopes)
            {
                if (!slope.is_number())
                    throw nlohmann::json::type_error::create(
                        302, std::string("type must be number, but is ") + slope.type_name(), &slope);
                values.push_back(slope.get<float>());
            }
            // An empty list leaves no slope for any channel.
            if (values.empty())
                throw std::runtime_error("PReLU negative_slopes must not be empty");
            config.negative_slopes = std::move(values);
        }
        break;
    // The remaining types ignore extra keys: a ReLU object with a "negative_slope" is read as
    // plain ReLU.
    default:
        break;
    }
    return config;
}

void ActivationTanh::apply(float* data, std::int64_t size)
{
    for (std::int64_t i = 0; i < size; ++i)
        data[i] = std::tanh(data[i]);
}

void ActivationHardTanh::apply(float* data, std::int64_t size)
{
    for (std::int64_t i = 0; i < size; ++i)
        data[i] = std::clamp(data[i], -1.0f, 1.0f);
}

// A ratio of polynomials instead of the exponentials in tanh. Only the last factor x of the
// numerator carries the sign, so the function is odd and gives 0 at 0. The denominator is never
// below 2.445, so it cannot divide by zero. At x = 1 it gives 6.6255 / 8.6966 = 0.7618, where tanh
// gives 0.7616. Results are not strictly limited to 1: at x = 10 it gives about 1.0003.
float ActivationFastTanh::fast_tanh(float x)
{
    const float a = std::fabs(x);
    const float s = x * x;
    const float numerator = ((a * 0.82122666f + 0.89322984f) * s + (a * 2.4555075f + 2.4555075f)) * x;
    const float denominator = std::fabs((x * 0.8146427f) * a + x) * (s + 2.4450665f) + 2.4450665f;
    return numerator / denominator;
}

void ActivationFastTanh::apply(float* data, std::int64_t size)
{
    for (std::int64_t i = 0; i < size; ++i)
        data[i] = fast_tanh(data[i]);
}

void ActivationReLU::apply(float* data, std::int64_t size)
{
    // A NaN fails the comparison and comes out as 0, whereas the leaky variants pass it on.
    for (std::int64_t i = 0; i < size; ++i)
        data[i] = data[i] > 0.0f ? data[i] : 0.0f;
}

void ActivationLeakyReLU::apply(float* data, std::int64_t size)
{
    for (std::int64_t i = 0; i < size; ++i)
        data[i] = data[i] > 0.0f ? data[i] : negative_slope * data[i];
}

ActivationPReLU::ActivationPReLU(std::vector<float> negative_slopes_)
    : negative_slopes(std::move(negative_slopes_))
{
    // Both apply methods take an index modulo the number of slopes, which an empty list would make
    // a division by zero.
    if (negative_slopes.empty())
        throw std::invalid_argument("PReLU needs at least one negative slope");
}

// Rows are channels, and each row keeps its slope across all columns. Slopes repeat when there are
// fewer than rows: with two slopes, rows 0 and 2 share the first.
void ActivationPReLU::apply(Eigen::MatrixXf& matrix)
{
    const std::size_t count = negative_slopes.size();
    for (Eigen::Index c = 0; c < matrix.cols(); ++c)
    {
        for (Eigen::Index r = 0; r < matrix.rows(); ++r)
        {
            float& x = matrix(r, c);
            if (!(x > 0.0f))
                x *= negative_slopes[static_cast<std::size_t>(r) % count];
        }
    }
}

// Here the slope follows the position in the buffer, not a row. On column-major data this matches
// the matrix version only if the row count is a multiple of the slope count: with 3 rows and 2
// slopes, position 3 is row 0 of the second column but takes slope 1.
void ActivationPReLU::apply(float* data, std::int64_t size)
{
    const std::size_t count = negative_slopes.size();
    for (std::int64_t i = 0; i < size; ++i)
    {
        if (!(data[i] > 0.0f))
            data[i] *= negative_slopes[static_cast<std::size_t>(i) % count];
    }
}

void ActivationSigmoid::apply(float* data, std::int64_t size)
{
    for (std::int64_t i = 0; i < size; ++i)
        data[i] = sigmoid(data[i]);
}

void ActivationSwish::apply(float* data, std::int64_t size)
{
    for (std::int64_t i = 0; i < size; ++i)
        data[i] = sigmoid(data[i]) * data[i];
}

void ActivationHardSwish::apply(float* data, std::int64_t size)
{
    for (std::int64_t i = 0; i < size; ++i)
    {
        const float x = data[i];
        // Gives 0 up to x = -3 and x itself from 3 upwards; between them x = 1 gives 4 * 1 / 6,
        // about 0.667.
        data[i] = (std::clamp(x + 3.0f, 0.0f, 6.0f) * x) * kOneSixth;
    }
}

// Values between the limits stay untouched. Beyond a limit the line starts at the limit itself, so
// there is no jump: with limits of -1 and 1 and slopes of 0.01, 3 becomes 1.02 and -2 becomes
// -1.01.
void ActivationLeakyHardTanh::apply(float* data, std::int64_t size)
{
    for (std::int64_t i = 0; i < size; ++i)
    {
        const float x = data[i];
        if (x < min_val)
            data[i] = (x - min_val) * min_slope + min_val;
        else if (x > max_val)
            data[i] = (x - max_val) * max_slope + max_val;
    }
}

void ActivationSoftsign::apply(float* data, std::int64_t size)
{
    // The divisor is at least 1, so zero needs no special case; 3 gives 0.75 and -3 gives -0.75.
    for (std::int64_t i = 0; i < size; ++i)
        data[i] = data[i] / (std::fabs(data[i]) + 1.0f);
}

namespace {

// Every caller given one of these shares it, so its parameters must not be changed after
// construction.
ActivationTanh _TANH;
ActivationHardTanh _HARD_TANH;
ActivationFastTanh _FAST_TANH;
ActivationReLU _RELU;
ActivationLeakyReLU _LEAKY_RELU(0.01f);
ActivationPReLU _PRELU({0.01f});
ActivationSigmoid _SIGMOID;
ActivationSwish _SWISH;
ActivationHardSwish _HARD_SWISH;
ActivationLeakyHardTanh _LEAKY_HARD_TANH(-1.0f, 1.0f, 0.01f, 0.01f);
ActivationSoftsign _SOFTSIGN;

std::unordered_map<std::string, std::shared_ptr<Activation>> make_shared_instances()
{
    std::unordered_map<std::string, std::shared_ptr<Activation>> instances;
    instances.max_load_factor(1.0f);
    instances.emplace("Tanh", make_singleton_ptr(_TANH));
    instances.emplace("Hardtanh", make_singleton_ptr(_HARD_TANH));
    instances.emplace("Fasttanh", make_singleton_ptr(_FAST_TANH));
    instances.emplace("ReLU", make_singleton_ptr(_RELU));
    instances.emplace("LeakyReLU", make_singleton_ptr(_LEAKY_RELU));
    instances.emplace("Sigmoid", make_singleton_ptr(_SIGMOID));
    instances.emplace("SiLU", make_singleton_ptr(_SWISH));
    instances.emplace("Hardswish", make_singleton_ptr(_HARD_SWISH));
    instances.emplace("LeakyHardtanh", make_singleton_ptr(_LEAKY_HARD_TANH));
    instances.emplace("PReLU", make_singleton_ptr(_PRELU));
    instances.emplace("Softsign", make_singleton_ptr(_SOFTSIGN));
    return instances;
}

} // namespace

// Must stay below the instances: statics in one source file are constructed in order of definition
// and destroyed in reverse, so the map never outlives what it points to. A static initialiser in
// another source file may run before this one and must not rely on the map.
std::unordered_map<std::string, std::shared_ptr<Activation>> Activation::_activations = make_shared_instances();

// The keys used here must match those in make_shared_instances, since at() throws on a missing
// one.
std::shared_ptr<Activation> Activation::get_activation(const ActivationConfig& config)
{
    switch (config.type)
    {
    case ActivationType::Tanh:
        return _activations.at("Tanh");
    case ActivationType::Hardtanh:
        return _activations.at("Hardtanh");
    case ActivationType::Fasttanh:
        return _activations.at("Fasttanh");
    case ActivationType::ReLU:
        return _activations.at("ReLU");
    case ActivationType::Sigmoid:
        return _activations.at("Sigmoid");
    case ActivationType::SiLU:
        return _activations.at("SiLU");
    case ActivationType::Hardswish:
        return _activations.at("Hardswish");
    case ActivationType::Softsign:
        return _activations.at("Softsign");
    case ActivationType::LeakyReLU:
        // Without a slope the shared instance serves, which has the same default of 0.01.
        if (config.negative_slope)
            return std::make_shared<ActivationLeakyReLU>(*config.negative_slope);
        return _activations.at("LeakyReLU");
    case ActivationType::PReLU:
        // The list takes precedence over the single slope. from_json sets at most one of them, so
        // this matters only for configs filled in by other code.
        if (config.negative_slopes)
            return std::make_shared<ActivationPReLU>(*config.negative_slopes);
        if (config.negative_slope)
            return std::make_shared<ActivationPReLU>(std::vector<float>{*config.negative_slope});
        return std::make_shared<ActivationPReLU>(std::vector<float>{0.01f});
    case ActivationType::LeakyHardtanh:
        // Each parameter falls back on its own: a config with only min_val = -2 gets the limits -2
        // and 1 with both slopes 0.01.
        return std::make_shared<ActivationLeakyHardTanh>(config.min_val.value_or(-1.0f), config.max_val.value_or(1.0f),
                                                         config.min_slope.value_or(0.01f),
                                                         config.max_slope.value_or(0.01f));
    }
    // Reached only by a type value with no case above, so a new type needs its own case or callers
    // receive a null pointer.
    return nullptr;
}

} // namespace activations
} // namespace neural
