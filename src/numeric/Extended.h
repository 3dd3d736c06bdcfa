// The numeric layer, at the bottom of the tree: the extended type and its
// roundings (Extended.h, with SoftExtended.h, the same type on integers),
// the checked double evaluation of the float formulas (Checked.h) and the
// correctly rounded powers of the step control (Power.h, StepPower.h). It
// uses nothing of the project's but itself; every other layer builds on it.
//
// The numeric convention of the integrator, in one place.
//
// Every scalar and every vector element is a float. Every expression over
// such values is evaluated in `Ext`, a binary floating-point type with a
// 64-bit significand that rounds to nearest and never traps, and is rounded
// to float only where it is stored, by `to_float`. Double constants enter an
// expression as double values, widened exactly.
//
// The step control depends on every rounding: evaluating the same formulas in
// double or in float changes accept and reject decisions, and with them the
// trace and the step counts.
#ifndef VELQUOR_EXTENDED_H
#define VELQUOR_EXTENDED_H

#include <cfloat>
#include <cmath>
#include <limits>

// The hardware long double serves where it is the 64-bit-significand format
// (x86, x86-64). Elsewhere (113-bit long double on AArch64 Linux, 53-bit on
// Apple silicon and with MSVC), and when VELQUOR_SOFT_EXTENDED is defined,
// the same format computed on integers does; both give the same bits.
#if defined(VELQUOR_SOFT_EXTENDED) || LDBL_MANT_DIG != 64
#define VELQUOR_EXT_IS_SOFTWARE 1
#include "numeric/SoftExtended.h"
#else
#define VELQUOR_EXT_IS_SOFTWARE 0
#endif

namespace velquor {

static_assert(std::numeric_limits<float>::digits == 24 && std::numeric_limits<float>::is_iec559,
              "Velquor needs IEEE single-precision float");
static_assert(std::numeric_limits<double>::digits == 53 && std::numeric_limits<double>::is_iec559,
              "Velquor needs IEEE double-precision double");
// With x87 evaluation of float and double (32-bit x86 without SSE) a value
// stored to a float could keep extended precision, which breaks the rounding
// at every store. The CMake build adds -msse2 -mfpmath=sse there itself.
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0
#error \
    "Velquor needs float and double expressions evaluated in their own type (FLT_EVAL_METHOD 0); on 32-bit x86 build with -msse2 -mfpmath=sse"
#endif

#if VELQUOR_EXT_IS_SOFTWARE

using Ext = soft::Extended;

// Widening is exact: every float and every double is an Ext value.
constexpr Ext ext(float v) noexcept { return v; }
constexpr Ext ext(double v) noexcept { return v; }

// The one rounding of the convention: Ext to the nearest float.
constexpr float to_float(Ext v) noexcept { return static_cast<float>(v); }

// Ext to double, for printing a value that is never stored and for the
// double-precision power function.
constexpr double to_double(Ext v) noexcept { return static_cast<double>(v); }

using soft::abs;

#else

using Ext = long double;

static_assert(std::numeric_limits<Ext>::digits == 64, "the hardware Ext needs a 64-bit significand");

// Widening is exact: every float and every double is an Ext value.
constexpr Ext ext(float v) noexcept { return v; }
constexpr Ext ext(double v) noexcept { return v; }

// The one rounding of the convention: Ext to the nearest float.
constexpr float to_float(Ext v) noexcept { return static_cast<float>(v); }

// Ext to double, for printing a value that is never stored and for the
// double-precision power function.
constexpr double to_double(Ext v) noexcept { return static_cast<double>(v); }

inline Ext abs(Ext v) noexcept { return std::fabs(v); }

#endif

// Which NaN an operation passes on, and how it quiets a signalling one,
// differs between the x87 (which quiets as it loads), SSE, other processors
// and the software type, so the sign and payload of a NaN inside a
// computation differ between evaluation paths and builds. A NaN result
// that leaves the library is therefore always the one quiet NaN of its
// type, positive and without payload (float 0x7FC00000, double
// 0x7FF8000000000000): with_one_nan(v) at its store.
template <class T>
constexpr T canonical_nan = std::numeric_limits<T>::quiet_NaN();

template <class T>
constexpr T with_one_nan(T v) noexcept {
    return v != v ? canonical_nan<T> : v;
}

// The rounding of the convention for either state type: Ext to the nearest
// float or double.
template <class T>
constexpr T round_to(Ext v) noexcept;
template <>
constexpr float round_to<float>(Ext v) noexcept {
    return to_float(v);
}
template <>
constexpr double round_to<double>(Ext v) noexcept {
    return to_double(v);
}

// The value of type T (float or double) nearest to num/den, ties to even,
// computed exactly on integers by long division, so that no double rounding
// can creep in, whatever the compiler does with constant expressions. For
// 0 < |num| < 2^62 and 0 < den < 2^32 with 2^-100 < |num/den| < 2^24; a
// constant outside that range does not compile.
template <class T>
constexpr T nearest(long long num, long long den) {
    constexpr int digits = std::numeric_limits<T>::digits;
    if (num == 0 || den <= 0 || den >= (1LL << 32) || num >= (1LL << 62) || num <= -(1LL << 62)) {
        throw "nearest: fraction out of range";
    }
    const bool negative = num < 0;
    const auto p = static_cast<unsigned long long>(negative ? -num : num);
    const auto q = static_cast<unsigned long long>(den);
    if (p / q >= (1ULL << 24)) {
        throw "nearest: fraction out of range";
    }
    // The integer part (below 2^24, so never more than `digits` bits), then
    // one quotient bit at a time until the quotient has `digits` bits; the
    // remainder stays below q < 2^32.
    unsigned long long mant = p / q;
    unsigned long long rem = p % q;
    int shift = 0;
    while (mant < (1ULL << (digits - 1))) {
        rem <<= 1;
        mant = (mant << 1) | (rem >= q ? 1ULL : 0ULL);
        rem = rem >= q ? rem - q : rem;
        if (++shift > 124) {
            throw "nearest: fraction out of range";
        }
    }
    // The next quotient bit and the rest decide the rounding.
    const unsigned long long twice_rem = 2 * rem;
    if (twice_rem > q || (twice_rem == q && (mant & 1ULL) != 0)) {
        ++mant;  // may reach 2^digits, which is still exact in T
    }
    auto value = static_cast<T>(mant);
    for (int i = 0; i < shift; ++i) {
        value *= T(0.5);  // exact: the result stays a normal value
    }
    return negative ? -value : value;
}

// The float nearest to num/den (see nearest).
constexpr float nearest_float(long long num, long long den) { return nearest<float>(num, den); }

}  // namespace velquor

#endif  // VELQUOR_EXTENDED_H
