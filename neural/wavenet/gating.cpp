/*
 * Applies a pair of activations in place to frames whose rows form two halves; the result lands in
 * the top half and the bottom half keeps its input. Both kinds work through scratch columns held
 * as members, so one object must not run two calls at once.
 */
#include "neural/wavenet/gating.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace neural {
namespace gating_activations {

TwoHalfActivation::TwoHalfActivation(std::shared_ptr<activations::Activation> primary_,
                                     std::shared_ptr<activations::Activation> secondary_, int num_channels_)
    : primary(std::move(primary_))
    , secondary(std::move(secondary_))
    , num_channels(num_channels_)
{
}

GatingActivation::GatingActivation(std::shared_ptr<activations::Activation> primary_,
                                   std::shared_ptr<activations::Activation> secondary_, int num_channels_)
    : TwoHalfActivation(std::move(primary_), std::move(secondary_), num_channels_)
{
    if (num_channels < 1)
        throw std::invalid_argument("GatingActivation: number of input channels must be positive");
    // Sized once here, so the same-sized assignments in apply need no new memory.
    primary_scratch.resize(num_channels, 1);
    secondary_scratch.resize(num_channels, 1);
}

void GatingActivation::apply(Eigen::MatrixXf& z, int num_frames)
{
    const int B = num_channels;
    for (int t = 0; t < num_frames; ++t)
    {
        // With B = 4 this takes rows 0 to 3, and the next line rows 4 to 7, so z needs at least 2
        // * B rows.
        primary_scratch = z.col(t).head(B);
        secondary_scratch = z.col(t).segment(B, B);
        primary->apply(primary_scratch);
        secondary->apply(secondary_scratch);
        z.col(t).head(B) = primary_scratch.cwiseProduct(secondary_scratch);
    }
}

BlendingActivation::BlendingActivation(std::shared_ptr<activations::Activation> primary_,
                                       std::shared_ptr<activations::Activation> secondary_, int num_channels_)
    : TwoHalfActivation(std::move(primary_), std::move(secondary_), num_channels_)
{
    // The clamp keeps a negative count from reaching resize.
    raw_scratch.resize(std::max(num_channels, 0), 1);
    primary_scratch.resize(std::max(num_channels, 0), 1);
    secondary_scratch.resize(std::max(num_channels, 0), 1);
}

void BlendingActivation::apply(Eigen::MatrixXf& z, int num_frames)
{
    const int B = num_channels;
    for (int t = 0; t < num_frames; ++t)
    {
        // The primary overwrites its argument, so the untouched input is kept for the mix: raw 2,
        // primary 1 and weight 0.25 give 0.75 * 2 + 0.25 * 1 = 1.75.
        raw_scratch = z.col(t).head(B);
        primary_scratch = raw_scratch;
        secondary_scratch = z.col(t).segment(B, B);
        primary->apply(primary_scratch);
        secondary->apply(secondary_scratch);
        z.col(t).head(B) = (1.0f - secondary_scratch.array()) * raw_scratch.array() +
                           secondary_scratch.array() * primary_scratch.array();
    }
}

} // namespace gating_activations
} // namespace neural
