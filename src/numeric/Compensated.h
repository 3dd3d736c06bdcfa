// The checked evaluation of the double formulas: a formula over double
// leaves evaluated in double with its rounding errors carried beside it, so
// that the double the Ext evaluation rounds to can be told without Ext, or
// found untellable (see place_compensated).
//
// Each value carries
// - hi, the plain double evaluation of the formula;
// - lo, the rounding errors of hi, each found exactly by an error-free
//   transformation (TwoSum for a sum, the fused multiply-add for a
//   product) and accumulated in double (lo's own operations are rounded);
// - magnitude, the formula over the absolute values of its leaves, every
//   subtraction an addition, with a floor added at every product (it bounds
//   the errors of results that underflow, see the argument);
// - nonzero, whether some term of the formula multiplied out is nonzero (a
//   leaf that is not zero; a sum when an operand has one, a product when
//   both have, and a zero times a sum, see operator*): 0 only when the
//   formula is an exact zero. Unlike the float leaves, whose
//   products cannot underflow in double, a product of tiny doubles can be a
//   zero in double and not in Ext, so a zero magnitude or value proves
//   nothing here.
// The type counts the roundings as Checked<D, F> does: D the most roundings
// that can meet in one term of the formula multiplied out, F the most leaves
// in one term.
//
// Contraction. The errors of TwoSum and of the product are exact only for
// the very values they are taken of: a product whose rounded value is used
// must not be fused into the sum it feeds (that sum would see the exact
// product while its error term is formed from the rounded one). Every such
// product goes through rounded_product(), which GCC's
// __builtin_assoc_barrier keeps whole (GCC contracts across statements at
// -ffp-contract=fast), and the functions of this file turn contraction off
// for Clang, which contracts by operation. The other operations of the
// file may be fused freely: that only removes roundings from lo, the
// magnitude and the check, which the argument allows.
#ifndef VELQUOR_COMPENSATED_H
#define VELQUOR_COMPENSATED_H

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "numeric/Extended.h"

#if defined(__clang__)
#define VELQUOR_NO_CONTRACTION _Pragma("clang fp contract(off)")
#else
#define VELQUOR_NO_CONTRACTION
#endif

namespace velquor::core {

// The bits of a double.
constexpr int double_exponent_shift = 52;
constexpr std::int64_t double_exponent_mask = 0x7FF;
constexpr std::uint64_t double_fraction_mask = (std::uint64_t{1} << double_exponent_shift) - 1;
constexpr std::uint64_t double_sign_bit = std::uint64_t{1} << 63;

template <int D, int F = 1>
struct Compensated {
    double hi;
    double lo;
    double magnitude;
    std::uint64_t nonzero;  // 1 or 0, on the bits: the loops stay free of branches
};

using CompensatedLeaf = Compensated<0, 1>;

// Added to the magnitude of every product: 2^-970, far above the errors of
// a result that underflows (2^-1075 at most each) and far below the values
// the bound places (2^-958 and up).
constexpr double product_floor = 0x1p-970;

// The rounded product a b, never fused into a later operation.
[[gnu::always_inline]] inline double rounded_product(double a, double b) noexcept {
#if defined(__GNUC__) && !defined(__clang__)
    return __builtin_assoc_barrier(a * b);
#else
    VELQUOR_NO_CONTRACTION
    return a * b;
#endif
}

// a where `which`, else b: on the bits, which keeps the loops free of
// branches (GCC may otherwise turn a choice into a branch, and a loop with
// the fused operation and a branch is not vectorized).
[[gnu::always_inline]] inline double choose(bool which, double a, double b) noexcept {
    const std::uint64_t mask = std::uint64_t{0} - static_cast<std::uint64_t>(which);
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & mask) | (std::bit_cast<std::uint64_t>(b) & ~mask));
}

// (s, t) with s = fl(a + b) and s + t = a + b exactly (Knuth's TwoSum, for
// operands in either order; exact with subnormals too, barring overflow).
struct Sum {
    double s;
    double t;
};
[[gnu::always_inline]] inline Sum two_sum(double a, double b) noexcept {
    VELQUOR_NO_CONTRACTION
    const double s = a + b;
    const double b_part = s - a;
    const double t = (a - (s - b_part)) + (b - b_part);
    return {s, t};
}

// A value of type D = 0 is a leaf (or the absolute value of one): its lo is
// zero, and the operators below leave out the operations on it.
template <int DA, int FA, int DB, int FB>
[[gnu::always_inline]] inline Compensated<std::max(DA, DB) + 1, std::max(FA, FB)> operator+(
    Compensated<DA, FA> a, Compensated<DB, FB> b) noexcept {
    VELQUOR_NO_CONTRACTION
    const Sum st = two_sum(a.hi, b.hi);
    double lo = st.t;
    if constexpr (DA > 0 && DB > 0) {
        lo = (a.lo + b.lo) + st.t;
    } else if constexpr (DA > 0) {
        lo = a.lo + st.t;
    } else if constexpr (DB > 0) {
        lo = b.lo + st.t;
    }
    return {st.s, lo, a.magnitude + b.magnitude, a.nonzero | b.nonzero};
}
template <int DA, int FA, int DB, int FB>
[[gnu::always_inline]] inline Compensated<std::max(DA, DB) + 1, std::max(FA, FB)> operator-(
    Compensated<DA, FA> a, Compensated<DB, FB> b) noexcept {
    return a + Compensated<DB, FB>{-b.hi, -b.lo, b.magnitude, b.nonzero};
}
// hi = fl(a.hi b.hi) with its error exact by the fused operation (unless the
// product underflows), and the cross terms a.hi b.lo + a.lo b.hi (a.lo b.lo
// is left out). A zero times a sum is nonzero when the sum is, as Checked's
// operator* adds its magnitude: the sum's sign decides the sign of the zero,
// and the two evaluations need not see the same.
template <int DA, int FA, int DB, int FB>
[[gnu::always_inline]] inline Compensated<DA + DB + 1, FA + FB> operator*(Compensated<DA, FA> a,
                                                                          Compensated<DB, FB> b) noexcept {
    VELQUOR_NO_CONTRACTION
    const double hi = rounded_product(a.hi, b.hi);
    const double error = std::fma(a.hi, b.hi, -hi);
    double lo = error;
    if constexpr (DA > 0 && DB > 0) {
        lo = error + (a.hi * b.lo + a.lo * b.hi);
    } else if constexpr (DA > 0) {
        lo = error + a.lo * b.hi;
    } else if constexpr (DB > 0) {
        lo = error + a.hi * b.lo;
    }
    std::uint64_t nonzero = a.nonzero & b.nonzero;
    if constexpr (DA >= FA) {  // a has a sum in it (see has_sum)
        nonzero |= a.nonzero & ~b.nonzero;
    }
    if constexpr (DB >= FB) {
        nonzero |= b.nonzero & ~a.nonzero;
    }
    return {hi, lo, a.magnitude * b.magnitude + product_floor, nonzero};
}
// Exact: the sign of hi + lo, which is that of the value unless the value is
// within the error of zero, is taken off both parts.
template <int D, int F>
[[gnu::always_inline]] inline Compensated<D, F> abs(Compensated<D, F> a) noexcept {
    VELQUOR_NO_CONTRACTION
    if constexpr (D == 0) {
        return {std::fabs(a.hi), a.lo, a.magnitude, a.nonzero};
    } else {
        const std::uint64_t sign = std::bit_cast<std::uint64_t>(a.hi + a.lo) & double_sign_bit;
        return {std::bit_cast<double>(std::bit_cast<std::uint64_t>(a.hi) ^ sign),
                std::bit_cast<double>(std::bit_cast<std::uint64_t>(a.lo) ^ sign), a.magnitude, a.nonzero};
    }
}

// The leaf maker of the compensated evaluation: every leaf is a double (a
// value of the state, a double constant), exact in double and in Ext alike.
struct CompensatedLeaves {
    [[gnu::always_inline]] CompensatedLeaf operator()(double x) const noexcept { return of(x); }
    [[gnu::always_inline]] CompensatedLeaf operator()(float x) const noexcept { return of(static_cast<double>(x)); }
    [[gnu::always_inline]] CompensatedLeaf operator()(Ext x) const noexcept { return of(to_double(x)); }

private:
    [[gnu::always_inline]] static CompensatedLeaf of(double x) noexcept {
        return {x, 0.0, std::fabs(x), static_cast<std::uint64_t>((std::bit_cast<std::uint64_t>(x) << 1) != 0)};
    }
};

[[gnu::always_inline]] inline std::int64_t exponent_field(double x) noexcept {
    return static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(x) >> double_exponent_shift) & double_exponent_mask;
}
// The power of two 2^(e - 1023) of a biased exponent e in 1 ... 2046.
[[gnu::always_inline]] inline double power_of_two(std::int64_t biased) noexcept {
    return std::bit_cast<double>(static_cast<std::uint64_t>(biased) << double_exponent_shift);
}
// The least biased exponent of a value the bound places: 2^-958 and up.
constexpr std::int64_t least_placed_exponent = 1023 - 958;
// The least biased exponent of a dividend whose quotient is placed: 2^-900.
constexpr std::int64_t least_dividend_exponent = 1023 - 900;
// A condition as 0 or 1, to be combined without short-circuit.
[[gnu::always_inline]] inline std::int64_t flag(bool b) noexcept { return static_cast<std::int64_t>(b); }

// The bound of a formula with at most D roundings in a term, as a multiple
// of its computed magnitude: (D + 2) 2^-64.
constexpr double compensated_bound(int d) { return (d + 2) * 0x1p-64; }
// Raises a sum of positive doubles, each rounded, above the double its exact
// value rounds to (see place_compensated).
constexpr double outward = 1 + 0x1p-50;

// What the compensated evaluation knows of a formula's Ext value rounded to
// double: `placed` when it is `value`; else an outer bound, a double at least
// as large in magnitude, of the sign of the double evaluation (an infinity
// when it has none).
struct Placement {
    bool placed;
    double value;
    double outer;
};

// The double that the Ext evaluation of the same formula rounds to, when the
// compensated evaluation c can tell it.
//
// The argument. Write u = 2^-53, w = 2^-64, eta = 2^-1075 (the largest
// error of a rounding to a subnormal double or zero), V the exact value of
// the formula over its leaves, M' the exact value of its magnitude formula
// (the floor f = product_floor added at every product) and P its product
// depth (a leaf 0, a sum the larger of its operands', a product the sum of
// its operands' plus one; P <= D). D <= 64 and F <= 15 (checked below).
// - Any overflow, in hi, lo, the magnitude or the check, gives an infinity
//   or not a number that no later operation turns finite, and the value is
//   left to Ext (the check needs a finite s and fl(|t| + B) < P below). So
//   take none. Every double sum is then exact or rounded with a relative
//   error of at most u (a sum that is subnormal is exact), TwoSum is exact,
//   and a product is rounded with an error of at most u |p| + eta; the
//   fused error of a product is exact unless the product is below 2^-969,
//   and then off by at most eta.
// - The Ext evaluation: every term has at most 15 leaves of double range
//   (2^-16110 < |term| < 2^15360), so nothing underflows or overflows in
//   Ext's range, and
//   |Ext value - V| <= gamma_D(w) M' as for float (gamma_D(w) = D w /
//   (1 - D w)).
// - The computed magnitude m >= (1 - u)^(2 D) M' (at a product two
//   roundings, fl(fl(ma mb) + f), the error eta of the first below u f).
// - hi and lo, by induction over the formula: |hi - V| <= gamma_D(u) M'
//   (the plain double evaluation, the error eta of a product below u f), so
//   |lo| <= (gamma_D(u) + e_D) M', where |hi + lo - V| <= e_D M' with
//   e_D <= 3^k (4 (D + 1)^2 u^2 + 4 P eta / f), k the most abs() on a path
//   from a leaf. At a sum c = a + b, with TwoSum's s + t = a.hi + b.hi exact:
//   hi + lo - V = (a.hi + a.lo - Va) + (b.hi + b.lo - Vb) plus the two
//   roundings of lo, at most u |a.lo + b.lo| + u |fl(a.lo + b.lo) + t|,
//   with |t| <= u |s|: e_c <= e + (2.02 D + 1.01) u^2 for the larger e of a
//   and b, and 4 (D + 2)^2 - 4 (D + 1)^2 = 8 D + 12 covers it. At a product:
//   (a.hi + a.lo)(b.hi + b.lo) - Va Vb = Ea Vb + Eb Va + Ea Eb, the error
//   left out is a.lo b.lo, and lo's roundings and the underflows of the
//   fused error and the two cross terms add at most
//   (6.2 max(Da, Db) u^2 + 1.01 u^2) Ma' Mb' + 3.01 eta, with
//   3.01 eta <= 3.01 (eta / f) M'; so e_c <= (ea + eb)(1 + 2^-40) +
//   (1.03 Da Db + 6.2 max(Da, Db) + 1.1) u^2 + 3.01 eta / f, within
//   4 (Da + Db + 2)^2 u^2 + 4 (Pa + Pb + 1) 3^k eta / f. At abs(), the sign
//   of hi + lo is the value's, or the value is within e M' of zero:
//   e at most triples.
// - With the formulas' k <= 1, e_D < 2^-90 for D <= 64, far below
//   the margin 2 w of the bound: B = fl((D + 2) w m) >=
//   (D + 2) w (1 - u)^(2 D + 1) M' >= (gamma_D(w) + e_D) M', provided B is
//   a normal double, which |s| >= 2^-958 ensures (m >= |s| / 2).
// - Hence the Ext value X lies within B of s + t, where (s, t) =
//   TwoSum(hi, lo): |X - s| <= |t| + B. When fl(|t| + B) < Q, half the gap
//   between |s| and the double next to it towards zero (Q a power of two:
//   fl(x) < Q implies x < Q), X lies nearer to s than to either neighbour
//   (the gap away from zero is never the smaller), so it rounds to s.
// - Exact zeros: when no term is nonzero, every operation of both
//   evaluations on the way has zeros or a product of nonzero leaves as
//   operands (a zero times a sum is counted nonzero, see operator*), whose
//   signed results are the same in both formats: hi is the Ext value's zero
//   when finite. Any other zero, a subnormal s or one below 2^-958, is left
//   to Ext.
// - The outer bound of a value left to Ext with such an s: |X| <= |s| + |t|
//   + B, and fl(fl(|s| + fl(|t| + B)) (1 + 2^-50)) >= (|s| + |t| + B)(1 - u)^3
//   (1 + 8 u) >= (|s| + |t| + B)(1 + u), at least the double |X| rounds to.
// The check runs on the bits and without short-circuit, so that several
// components can be evaluated at once.
template <int D, int F>
[[gnu::always_inline]] inline Placement place_compensated(Compensated<D, F> c) noexcept {
    VELQUOR_NO_CONTRACTION
    static_assert(D <= 64 && F <= 15, "the bound is argued for at most 64 roundings and 15 leaves in a term");
    const Sum st = two_sum(c.hi, c.lo);
    const double reach = std::fabs(st.t) + compensated_bound(D) * c.magnitude;
    const std::int64_t exponent = exponent_field(st.s);
    const std::int64_t normal = flag(exponent >= least_placed_exponent) & flag(exponent != double_exponent_mask);
    // Half the gap below |s|: 2^(E - 53) for an exponent E, half that when |s|
    // is a power of two. Meaningful where normal.
    const std::int64_t power = flag((std::bit_cast<std::uint64_t>(st.s) & double_fraction_mask) == 0);
    const double half_gap = power_of_two(std::max(exponent, least_placed_exponent) - 53 - power);
    const std::int64_t bounded = normal & flag(reach < half_gap);
    const std::int64_t exact_zero = flag(c.nonzero == 0) & flag(exponent_field(c.hi) != double_exponent_mask);
    const double outer = choose(normal != 0, (std::fabs(st.s) + reach) * outward, INFINITY);
    return {(bounded | exact_zero) != 0, choose(exact_zero != 0, c.hi, st.s), std::copysign(outer, st.s)};
}

// The quotient a / b that the Ext evaluation rounds to double, when the
// double quotient can tell it: q = fl(a / b) is the double nearest a / b,
// and the Ext quotient rounded again to double differs from it only where
// the Ext quotient is the midpoint between q and its neighbour on the side
// of a / b, that is, where a / b lies within 2^-64 |a / b| of that midpoint.
// The remainder r = a - q b is exact by the fused operation (|a| >= 2^-900,
// q normal), a / b = q + r / b, and the midpoint lies at q + g sign(r / b),
// g half the gap on that side; so the quotient is placed when
// |fl(|r| - g |b|)| > 2^-63 |a| (g |b| exact: g is a power of two). False
// otherwise, q then being the double quotient.
[[gnu::always_inline]] inline bool place_quotient(double a, double b, double* out) noexcept {
    VELQUOR_NO_CONTRACTION
    const double q = a / b;
    const double r = std::fma(-q, b, a);
    *out = q;
    const std::int64_t eq = exponent_field(q);
    const std::int64_t ea = exponent_field(a);
    const std::int64_t in_range =
        flag(ea >= least_dividend_exponent) & flag(eq >= least_placed_exponent) & flag(eq != double_exponent_mask);
    const std::int64_t power = flag((std::bit_cast<std::uint64_t>(q) & double_fraction_mask) == 0);
    const auto towards_zero = static_cast<std::int64_t>(
        (std::bit_cast<std::uint64_t>(r) ^ std::bit_cast<std::uint64_t>(b) ^ std::bit_cast<std::uint64_t>(q)) >> 63);
    const double g = power_of_two(std::max(eq, least_placed_exponent) - 53 - (power & towards_zero));
    const double distance = std::fabs(std::fabs(r) - g * std::fabs(b));
    return (in_range & flag(distance > 0x1p-63 * std::fabs(a))) != 0;
}

}  // namespace velquor::core

#endif  // VELQUOR_COMPENSATED_H
