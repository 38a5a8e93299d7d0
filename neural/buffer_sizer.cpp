/*
 * Counts the bytes of each requested buffer and, when allocating, also gives the matrix that
 * shape, so the count and the storage come from the same dimensions.
 */
#include "neural/buffer_sizer.h"

#include "neural/dsp.h"

namespace neural {

namespace {

std::int64_t float_bytes(std::int64_t rows, std::int64_t columns)
{
    return rows * columns * static_cast<std::int64_t>(sizeof(float));
}

} // namespace

void BufferSizer::zeros(Eigen::MatrixXf& matrix, std::int64_t rows, std::int64_t columns)
{
    add(float_bytes(rows, columns));
    if (allocate)
        matrix.setZero(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(columns));
}

void BufferSizer::uninitialised(Eigen::MatrixXf& matrix, std::int64_t rows, std::int64_t columns)
{
    add(float_bytes(rows, columns));
    if (allocate)
        matrix.resize(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(columns));
}

void BufferSizer::model(DSP& nested, int frames)
{
    // An allocating sizer lets the nested model size itself; a counting one only asks for its
    // figure.
    if (allocate)
        nested.SetMaxBufferSize(frames);
    else
        add(nested.GetBlockMemoryBytes(frames, DSP::kSameRate));
}

} // namespace neural
