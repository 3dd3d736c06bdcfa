// The inside of the two powers of Power.h, for the proof tool and the tests:
// which path decided a result, the fast path's approximation, and the
// fallback run on its own. Not installed; the integrator uses Power.h only.
#ifndef VELQUOR_POWERDETAIL_H
#define VELQUOR_POWERDETAIL_H

#include <cstdint>

namespace velquor::power_detail {

enum class Path : std::uint8_t {
    special,   // zero, infinity, NaN or a negative value: no arithmetic
    fast,      // the fast approximation's rounding test decided
    fallback,  // the fallback decided
};

// What one evaluation did. For a positive finite x, the fast path's
// approximation of the result is (approx_hi * 2^64 + approx_lo) * 2^approx_exp2,
// and rho is the residual 1 - t*y0^n of its first approximation, times 2^78.
// The fallback's fields are set when it ran: whether its decision was certain
// (always, for the quarter; the fifth's is certain when the value is more than
// 2^-110 from the midpoint, relatively), and about how far the exact power
// lies from the midpoint it decided on, as the integer part of log2 of the
// relative distance (-1000 when not known).
struct Detail {
    Path path = Path::special;
    std::uint64_t approx_hi = 0;
    std::uint64_t approx_lo = 0;
    int approx_exp2 = 0;
    std::int64_t rho = 0;
    bool decided = true;
    int distance_log2 = -1000;
};

// The functions of Power.h, with their record in *detail (not null); with
// force_fallback the fallback decides every positive finite x, even those the
// fast path decides.
double quarter(float x, bool force_fallback, Detail* detail) noexcept;
double fifth(float x, bool force_fallback, Detail* detail) noexcept;

// The 64x64 -> 128-bit product as computed from 32-bit halves (where the
// compiler has no 128-bit integers, the only way): high and low words.
void multiply_halves(std::uint64_t a, std::uint64_t b, std::uint64_t* hi, std::uint64_t* lo) noexcept;

}  // namespace velquor::power_detail

#endif  // VELQUOR_POWERDETAIL_H
