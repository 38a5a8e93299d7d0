#pragma once

#include <memory>

#include <Eigen/Dense>

#include "neural/activations.h"

namespace neural {
namespace gating_activations {

// Gated layers: the top half of each column becomes primary(a) * secondary(b),
// where a and b are the column's top and bottom halves. One column at a time,
// so the activations always see exactly num_channels values.
class GatingActivation
{
public:
    GatingActivation(std::shared_ptr<activations::Activation> primary,
                     std::shared_ptr<activations::Activation> secondary, int num_channels);
    void apply(Eigen::MatrixXf& z, int num_frames);

private:
    std::shared_ptr<activations::Activation> primary;
    std::shared_ptr<activations::Activation> secondary;
    int num_channels;
    Eigen::MatrixXf primary_scratch;
    Eigen::MatrixXf secondary_scratch;
};

// Blended layers: the top half becomes (1 - s) * a + s * primary(a), s = secondary(b).
class BlendingActivation
{
public:
    BlendingActivation(std::shared_ptr<activations::Activation> primary,
                       std::shared_ptr<activations::Activation> secondary, int num_channels);
    void apply(Eigen::MatrixXf& z, int num_frames);

private:
    std::shared_ptr<activations::Activation> primary;
    std::shared_ptr<activations::Activation> secondary;
    int num_channels;
    Eigen::MatrixXf raw_scratch;
    Eigen::MatrixXf primary_scratch;
    Eigen::MatrixXf secondary_scratch;
};

} // namespace gating_activations
} // namespace neural
