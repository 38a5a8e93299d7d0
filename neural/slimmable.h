#pragma once

#include <vector>

namespace neural {

// Size control of a model that can run narrower or smaller versions of
// itself. Used as a second base next to neural::DSP. A size lies in [0, 1];
// a larger size selects a larger model. SetSlimmableSize may be called from a
// control thread while the audio thread keeps processing: implementations
// build or reset the new model on the calling thread and hand it over at a
// block boundary.
class SlimmableModel
{
public:
    virtual ~SlimmableModel() = default;

    virtual void SetSlimmableSize(double size) = 0;

    // Sizes at which the selected model changes, ascending, without duplicates.
    virtual std::vector<double> GetSlimmableSizeBreakpoints() const = 0;
};

} // namespace neural
