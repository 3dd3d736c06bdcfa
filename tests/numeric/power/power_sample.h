// Bases shared by the tests of src/numeric/Power.cpp: the edge set, the sample
// whose digest every platform must reproduce, and what Power.h promises where
// MPFR gives a NaN.
#ifndef VELQUOR_TESTS_POWER_SAMPLE_H
#define VELQUOR_TESTS_POWER_SAMPLE_H

#include <bit>
#include <cstdint>
#include <vector>

#include "numeric/Power.h"

namespace power_sample {

inline std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }
inline std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
inline float from_bits(std::uint32_t u) { return std::bit_cast<float>(u); }

constexpr std::uint64_t positive_infinity = 0x7FF0000000000000U;
constexpr std::uint64_t default_nan = 0x7FF8000000000000U;

// The NaN Power.h promises for a NaN x: widened, quiet, sign and payload kept.
inline std::uint64_t widened_nan(std::uint32_t u) {
    return (static_cast<std::uint64_t>(u >> 31) << 63) | 0x7FF8000000000000U |
           (static_cast<std::uint64_t>(u & 0x7FFFFFU) << 29);
}

// The bit patterns of the edge set: zeros, subnormals, the normal limits, 1
// and its neighbours, every power of two and its neighbours, the exact cases
// 2^(4k), the largest float, infinities, NaNs of both signs and kinds,
// negative values, and the bases that come closest to a midpoint (from the
// proof tool).
inline std::vector<std::uint32_t> edge_set() {
    std::vector<std::uint32_t> v = {
        0x00000000U,
        0x80000000U,  // zeros
        0x00000001U,
        0x00000002U,
        0x00000003U,
        0x00012345U,
        0x00400000U,  // subnormals
        0x007FFFFEU,
        0x007FFFFFU,
        0x00800000U,
        0x00800001U,  // the normal limit
        0x3F7FFFFDU,
        0x3F7FFFFEU,
        0x3F7FFFFFU,
        0x3F800000U,
        0x3F800001U,
        0x3F800002U,
        0x3F800003U,  // 1
        0x7F7FFFFEU,
        0x7F7FFFFFU,  // the largest
        0x7F800000U,
        0xFF800000U,  // infinities
        0x7F800001U,
        0x7FBFFFFFU,
        0x7FC00000U,
        0x7FC00001U,
        0x7FFFFFFFU,
        0x7FA55AA5U,  // NaNs
        0xFF800001U,
        0xFFC00000U,
        0xFFFFFFFFU,
        0xFFA55AA5U,  // negative NaNs
        0x80000001U,
        0x807FFFFFU,
        0x80800000U,
        0xBF800000U,
        0xBF800001U,
        0xC0000000U,
        0xFF7FFFFFU,  // negatives
        // From tools/power-proof.sh: the bases whose powers come closest to a
        // midpoint (x^-0.25 within about 2^-80 relatively, x^-0.2 within 2^-85),
        // and those with the largest residual rho of the first approximation.
        0x001F0F47U,
        0x20CA35EAU,
        0x01003DDBU,
        0x05803ECAU,
    };
    for (std::uint32_t e = 1; e < 255; ++e) {  // powers of two and their neighbours
        v.push_back(e << 23);
        v.push_back((e << 23) + 1);
        v.push_back((e << 23) - 1);
    }
    for (std::uint32_t k = 0; k < 23; ++k) {  // subnormal powers of two
        v.push_back(std::uint32_t{1} << k);
    }
    return v;
}

// The sample whose digest is fixed: every 4099th non-negative pattern and the
// edge set.
inline std::vector<std::uint32_t> digest_sample() {
    std::vector<std::uint32_t> v = edge_set();
    for (std::uint64_t u = 0; u < 0x80000000U; u += 4099) {
        v.push_back(static_cast<std::uint32_t>(u));
    }
    return v;
}

// FNV-1a over the bytes of each result's bits, the quarter's and the
// fifth's in turn.
class Digest {
public:
    void add(double v) {
        std::uint64_t b = bits(v);
        for (int k = 0; k < 8; ++k) {
            hash_ = (hash_ ^ (b & 0xFFU)) * 0x100000001B3ULL;
            b >>= 8;
        }
    }
    [[nodiscard]] std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xCBF29CE484222325ULL;
};

// The digest of the two functions over digest_sample(), which MPFR's
// correctly rounded values also give (tests/numeric/power/power_mpfr_test.cpp).
constexpr std::uint64_t sample_digest = 0x851B224F3FC2EFF6ULL;

inline std::uint64_t digest_of_functions() {
    Digest d;
    for (const std::uint32_t u : digest_sample()) {
        d.add(velquor::power_minus_quarter(from_bits(u)));
        d.add(velquor::power_minus_fifth(from_bits(u)));
    }
    return d.value();
}

}  // namespace power_sample

#endif  // VELQUOR_TESTS_POWER_SAMPLE_H
