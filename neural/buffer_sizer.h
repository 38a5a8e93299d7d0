#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace neural {

class DSP;

// Sizes the buffers a model keeps for its blocks, or only counts the bytes
// that would take. A model sizes its buffers in one function that takes a
// sizer: SetMaxBufferSize runs it with an allocating sizer and
// GetBlockMemoryBytes with a counting one, so the memory the limits count is
// the memory the model keeps. A counting sizer touches nothing it is given.
class BufferSizer
{
public:
    static BufferSizer counting() { return BufferSizer(false); }
    static BufferSizer allocating() { return BufferSizer(true); }

    bool allocates() const { return allocate; }
    // The bytes counted so far (an allocating sizer leaves nested models out).
    std::int64_t bytes() const { return total; }

    // rows x columns floats, all zero.
    void zeros(Eigen::MatrixXf& matrix, std::int64_t rows, std::int64_t columns);
    // rows x columns floats that the model writes before it reads them.
    void uninitialised(Eigen::MatrixXf& matrix, std::int64_t rows, std::int64_t columns);
    // count copies of fill, in storage of exactly that size: a vector that
    // held more gives the rest back, one of that size is only refilled.
    template <typename T, typename Allocator>
    void values(std::vector<T, Allocator>& vector, std::int64_t count, const T& fill)
    {
        add(count * static_cast<std::int64_t>(sizeof(T)));
        if (!allocate)
            return;
        if (vector.capacity() != static_cast<std::size_t>(count))
            std::vector<T, Allocator>().swap(vector);
        vector.assign(static_cast<std::size_t>(count), fill);
    }
    // A model inside this one, sized for blocks of up to frames.
    void model(DSP& nested, int frames);
    // Bytes kept that this sizer does not size (a nested model at rest, say).
    void add(std::int64_t bytes) { total += bytes; }

private:
    explicit BufferSizer(bool allocate_)
        : allocate(allocate_)
    {
    }

    bool allocate;
    std::int64_t total = 0;
};

} // namespace neural
