// Scratch vectors of the integrator: `count` vectors of n floats in one
// zero-filled heap block, owned for the length of one routine call and
// released when the owner goes out of scope, on every path.
#ifndef VELQUOR_SCRATCH_H
#define VELQUOR_SCRATCH_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace velquor {

class Scratch {
public:
    // Allocates count vectors of n floats, all zero. On failure (or when the
    // size cannot be represented) the object is empty: ok() is false.
    Scratch(int n, int count) noexcept {
        if (n < 0 || count <= 0) {
            return;
        }
        const auto length = static_cast<std::size_t>(n);
        if (length > SIZE_MAX / sizeof(float) / static_cast<std::size_t>(count)) {
            return;
        }
        // At least one element, so that a successful allocation for n = 0
        // is told apart from a failure.
        const std::size_t elements = length * static_cast<std::size_t>(count);
        block_ = static_cast<float*>(std::calloc(elements == 0 ? 1 : elements, sizeof(float)));
        length_ = length;
    }
    ~Scratch() { std::free(block_); }

    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    Scratch(Scratch&&) = delete;
    Scratch& operator=(Scratch&&) = delete;

    [[nodiscard]] bool ok() const noexcept { return block_ != nullptr; }

    // Vector k (0 <= k < count) of n floats.
    [[nodiscard]] float* vec(int k) const noexcept { return block_ + static_cast<std::size_t>(k) * length_; }

private:
    float* block_ = nullptr;
    std::size_t length_ = 0;
};

}  // namespace velquor

#endif  // VELQUOR_SCRATCH_H
