#pragma once

#include <memory>

#include <Eigen/Dense>

#include "neural/activations.h"

namespace neural {
namespace gating_activations {

// What both kinds hold: the primary and secondary activations and the number of
// channels of each half (the layer's bottleneck).
class TwoHalfActivation
{
protected:
    TwoHalfActivation(std::shared_ptr<activations::Activation> primary,
                      std::shared_ptr<activations::Activation> secondary, int num_channels);

    std::shared_ptr<activations::Activation> primary;
    std::shared_ptr<activations::Activation> secondary;
    int num_channels;
};

// Gated layers: the top half of each column becomes primary(a) * secondary(b),
// where a and b are the column's top and bottom halves. One column at a time,
// so the activations always see exactly num_channels values.
class GatingActivation : private TwoHalfActivation
{
public:
    GatingActivation(std::shared_ptr<activations::Activation> primary,
                     std::shared_ptr<activations::Activation> secondary, int num_channels);
    void apply(Eigen::MatrixXf& z, int num_frames);

private:
    Eigen::MatrixXf primary_scratch;
    Eigen::MatrixXf secondary_scratch;
};

// Blended layers: the top half becomes (1 - s) * a + s * primary(a), s = secondary(b).
class BlendingActivation : private TwoHalfActivation
{
public:
    BlendingActivation(std::shared_ptr<activations::Activation> primary,
                       std::shared_ptr<activations::Activation> secondary, int num_channels);
    void apply(Eigen::MatrixXf& z, int num_frames);

private:
    Eigen::MatrixXf raw_scratch;
    Eigen::MatrixXf primary_scratch;
    Eigen::MatrixXf secondary_scratch;
};

} // namespace gating_activations
} // namespace neural
