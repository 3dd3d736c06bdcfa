// Working vectors of the integrator: `count` vectors of n values of type T
// in one zero-filled heap block, owned for the length of one routine call
// and released when the owner goes out of scope, on every path (an
// exception from the caller's system included).
#ifndef VELQUOR_SCRATCH_H
#define VELQUOR_SCRATCH_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace velquor {

template <class T>
class BasicScratch {
public:
    // Allocates count vectors of n values, all zero. On failure (or when the
    // size cannot be represented) the object is empty: ok() is false.
    BasicScratch(int n, int count) noexcept {
        if (n < 0 || count <= 0) {
            return;
        }
        const auto length = static_cast<std::size_t>(n);
        if (length > SIZE_MAX / sizeof(T) / static_cast<std::size_t>(count)) {
            return;
        }
        // At least one element, so that a successful allocation for n = 0
        // is told apart from a failure.
        const std::size_t elements = length * static_cast<std::size_t>(count);
        block_ = static_cast<T*>(std::calloc(elements == 0 ? 1 : elements, sizeof(T)));
        length_ = length;
    }
    ~BasicScratch() { std::free(block_); }

    BasicScratch(const BasicScratch&) = delete;
    BasicScratch& operator=(const BasicScratch&) = delete;
    BasicScratch(BasicScratch&&) = delete;
    BasicScratch& operator=(BasicScratch&&) = delete;

    [[nodiscard]] bool ok() const noexcept { return block_ != nullptr; }

    // Vector k (0 <= k < count) of n values.
    [[nodiscard]] T* vec(int k) const noexcept { return block_ + static_cast<std::size_t>(k) * length_; }

private:
    T* block_ = nullptr;
    std::size_t length_ = 0;
};

using Scratch = BasicScratch<float>;

}  // namespace velquor

#endif  // VELQUOR_SCRATCH_H
