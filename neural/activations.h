#pragma once

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace neural {
namespace activations {

// Kinds, in the order of their enumeration values.
enum class ActivationType
{
    Tanh = 0,
    Hardtanh,
    Fasttanh,
    ReLU,
    LeakyReLU,
    PReLU,
    Sigmoid,
    SiLU,
    Hardswish,
    LeakyHardtanh,
    Softsign,
};

// An activation as a model configuration names it: a bare name or an object
// with "type" and the kind's parameters.
struct ActivationConfig
{
    ActivationType type = ActivationType::Tanh;
    std::optional<float> negative_slope;
    std::optional<std::vector<float>> negative_slopes;
    std::optional<float> min_val;
    std::optional<float> max_val;
    std::optional<float> min_slope;
    std::optional<float> max_slope;

    // Throws std::runtime_error "Unknown activation type: <name>" or
    // "Invalid activation config: expected string or object".
    static ActivationConfig from_json(const nlohmann::json& j);
};

// Element-wise nonlinearity applied in place. The matrix and block forms treat
// their argument as one contiguous run of values (a whole matrix, a run of
// whole columns, or a block as tall as its matrix). Activations are immutable,
// so one object may serve many layers and threads.
class Activation
{
public:
    virtual ~Activation() = default;

    virtual void apply(Eigen::MatrixXf& matrix) { apply(matrix.data(), matrix.rows() * matrix.cols()); }
    virtual void apply(Eigen::Block<Eigen::MatrixXf> block) { apply(block.data(), block.rows() * block.cols()); }
    virtual void apply(Eigen::Block<Eigen::MatrixXf, -1, -1, true> block)
    {
        apply(block.data(), block.rows() * block.cols());
    }
    virtual void apply(float* data, std::int64_t size) = 0;

    // Shared instance for parameterless kinds (and for LeakyReLU without a
    // slope); a new instance otherwise; an empty pointer for an unknown kind.
    static std::shared_ptr<Activation> get_activation(const ActivationConfig& config);

    // The shared instances by name; they are never deleted.
    static std::unordered_map<std::string, std::shared_ptr<Activation>> _activations;
};

class ActivationTanh : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, std::int64_t size) override;
};

class ActivationHardTanh : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, std::int64_t size) override;
};

// Rational approximation of tanh; not clamped, tends to about +-1.0081.
class ActivationFastTanh : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, std::int64_t size) override;
    static float fast_tanh(float x);
};

class ActivationReLU : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, std::int64_t size) override;
};

class ActivationLeakyReLU : public Activation
{
public:
    explicit ActivationLeakyReLU(float negative_slope = 0.01f)
        : negative_slope(negative_slope)
    {
    }
    using Activation::apply;
    void apply(float* data, std::int64_t size) override;
    float get_negative_slope() const { return negative_slope; }

private:
    float negative_slope;
};

// Per-channel slopes. Row r of a matrix (and flat index i) uses slope
// r (i) modulo the number of slopes, so a short list never reads past its end.
class ActivationPReLU : public Activation
{
public:
    // Throws std::invalid_argument for an empty slope list.
    explicit ActivationPReLU(std::vector<float> negative_slopes);
    using Activation::apply;
    void apply(Eigen::MatrixXf& matrix) override;
    void apply(float* data, std::int64_t size) override;
    const std::vector<float>& get_negative_slopes() const { return negative_slopes; }

private:
    std::vector<float> negative_slopes;
};

class ActivationSigmoid : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, std::int64_t size) override;
};

class ActivationSwish : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, std::int64_t size) override;
};

class ActivationHardSwish : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, std::int64_t size) override;
};

class ActivationLeakyHardTanh : public Activation
{
public:
    ActivationLeakyHardTanh(float min_val = -1.0f, float max_val = 1.0f, float min_slope = 0.01f,
                            float max_slope = 0.01f)
        : min_val(min_val)
        , max_val(max_val)
        , min_slope(min_slope)
        , max_slope(max_slope)
    {
    }
    using Activation::apply;
    void apply(float* data, std::int64_t size) override;

    float get_min_val() const { return min_val; }
    float get_max_val() const { return max_val; }
    float get_min_slope() const { return min_slope; }
    float get_max_slope() const { return max_slope; }

private:
    float min_val;
    float max_val;
    float min_slope;
    float max_slope;
};

class ActivationSoftsign : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, std::int64_t size) override;
};

} // namespace activations
} // namespace neural
