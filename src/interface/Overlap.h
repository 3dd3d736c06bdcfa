// Whether two of a caller's vectors share storage: the test behind the
// routines' rules for outputs written over inputs.
#ifndef VELQUOR_OVERLAP_H
#define VELQUOR_OVERLAP_H

#include <cstddef>
#include <cstdint>

namespace velquor {

// Whether the na values at a and the nb values at b share any byte. The
// addresses are compared as integers: the vectors may or may not be parts
// of one array, which pointer comparison could not tell.
template <class A, class B>
bool overlap(const A* a, std::size_t na, const B* b, std::size_t nb) noexcept {
    if (a == nullptr || b == nullptr || na == 0 || nb == 0) {
        return false;
    }
    const auto a_start = reinterpret_cast<std::uintptr_t>(a);
    const auto b_start = reinterpret_cast<std::uintptr_t>(b);
    return a_start < b_start + nb * sizeof(B) && b_start < a_start + na * sizeof(A);
}

}  // namespace velquor

#endif  // VELQUOR_OVERLAP_H
