// How the integrator evaluates its formulas: the exact result of the
// convention (Ext evaluation, one rounding to the state type), found for a
// float state mostly in double arithmetic, and for a double state in
// compensated double arithmetic (numeric/Compensated.h).
//
// Each formula is written once, as a generic function of a leaf maker `v`:
// every value entering it (a value of the state, a float or double
// constant) is wrapped as v(value), and the operators do the rest.
//
// - With Ext leaves the formula is the convention itself.
// - With Checked leaves (float state) it is evaluated in double, and beside
//   each value the same formula over the magnitudes of its leaves (every
//   subtraction an addition), and its type counts the roundings that can
//   meet in one term of the formula multiplied out (Checked<D, F>, F the
//   most leaves in such a term). That bounds the distance between the
//   double value and the Ext value (the argument is at `bracket`); when the
//   bound cannot tell which float the Ext value rounds to, the formula is
//   evaluated again in Ext. Either way the result is the float of the
//   convention, bit for bit.
// - With Compensated leaves (double state) it is evaluated in double with
//   the rounding errors carried beside the value, which bounds the distance
//   to the Ext value far below a double's resolution (the argument is at
//   place_compensated); where that cannot tell the double, Ext again. The
//   errors are exact only with a fused multiply-add, so these loops run
//   where the processor has one.
#ifndef VELQUOR_CHECKED_H
#define VELQUOR_CHECKED_H

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "numeric/Compensated.h"
#include "numeric/Extended.h"

namespace velquor::core {

using velquor::abs;

// A formula's value in double and its magnitude: the formula over the
// absolute values of its leaves, every subtraction made an addition.
// Multiplied out, the formula is a sum of terms, each a product of leaves;
// D is the most roundings that can meet in one term (a sum keeps each
// operand's terms and adds its own rounding, a product multiplies the terms
// of both operands, their roundings with them), F the most leaves in one
// term.
template <int D, int F = 1>
struct Checked {
    double value;
    double magnitude;
};

using CheckedLeaf = Checked<0, 1>;

template <int DA, int FA, int DB, int FB>
constexpr Checked<std::max(DA, DB) + 1, std::max(FA, FB)> operator+(Checked<DA, FA> a, Checked<DB, FB> b) noexcept {
    return {a.value + b.value, a.magnitude + b.magnitude};
}
template <int DA, int FA, int DB, int FB>
constexpr Checked<std::max(DA, DB) + 1, std::max(FA, FB)> operator-(Checked<DA, FA> a, Checked<DB, FB> b) noexcept {
    return {a.value - b.value, a.magnitude + b.magnitude};
}
// Whether a formula of this type has a sum in it: a product of leaves alone
// has one rounding fewer than leaves in its one term; every sum adds one.
constexpr bool has_sum(int d, int f) { return d >= f; }
// A product with a sum as an operand: when the other operand is an exact
// zero, the product is a zero whose sign is the sign of the sum's value,
// which the double and the Ext evaluation need not share (a sum that cancels
// to a tiny value in one of them and to zero or the other sign in the
// other). The sum's magnitude is then added to the product's, which keeps
// the bound valid (it only grows) and keeps the product from looking like
// an exact zero to place() (see there).
template <int DA, int FA, int DB, int FB>
constexpr Checked<DA + DB + 1, FA + FB> operator*(Checked<DA, FA> a, Checked<DB, FB> b) noexcept {
    double magnitude = a.magnitude * b.magnitude;
    if constexpr (has_sum(DA, FA)) {
        magnitude += b.magnitude == 0 ? a.magnitude : 0.0;
    }
    if constexpr (has_sum(DB, FB)) {
        magnitude += a.magnitude == 0 ? b.magnitude : 0.0;
    }
    return {a.value * b.value, magnitude};
}
// Exact: no rounding.
template <int D, int F>
constexpr Checked<D, F> abs(Checked<D, F> a) noexcept {
    return {std::fabs(a.value), a.magnitude};
}

// The leaf makers. Every leaf of a formula is a float value or a double
// constant (the tableau's constants are floats held as Ext), so it is exact
// in double and in Ext alike.
struct ExtLeaves {
    constexpr Ext operator()(float x) const noexcept { return ext(x); }
    constexpr Ext operator()(double x) const noexcept { return ext(x); }
    constexpr Ext operator()(Ext x) const noexcept { return x; }
};
struct CheckedLeaves {
    CheckedLeaf operator()(float x) const noexcept { return of(static_cast<double>(x)); }
    CheckedLeaf operator()(double x) const noexcept { return of(x); }
    CheckedLeaf operator()(Ext x) const noexcept { return of(to_double(x)); }

private:
    static CheckedLeaf of(double x) noexcept { return {x, std::fabs(x)}; }
};

// The exponent field of a float's bits.
constexpr int float_exponent_shift = 23;
constexpr std::uint32_t float_exponent_mask = 0xFF;

// The bound of a formula with at most D roundings in a term, as a multiple
// of its computed magnitude: (D + 2) 2^-53.
constexpr double checked_bound(int d) { return (d + 2) * 0x1p-53; }

// The float that the Ext evaluation of the same formula rounds to, in *out,
// when the double evaluation c can tell it; false when it cannot.
//
// The argument. Write u = 2^-53, w = 2^-64, V the exact value of the formula
// over its leaves and M the exact value of its magnitude formula.
// - No intermediate underflows or overflows, in double or in Ext: every
//   leaf is a float or a double constant of float range, every term has at
//   most three leaves (F <= 3, checked below: 2^-447 < |p| < 2^384, far
//   inside double's range), and sums of such terms are integer multiples of
//   2^-447 or zero (they are exact or rounded at a magnitude above that). So
//   each operation obeys fl(a op b) = (a op b)(1 + d), |d| <= u in double,
//   |d| <= w in Ext.
// - Multiplied out, the computed value is the sum of the exact terms, each
//   times at most D such factors (1 + d), so
//   |c.value - V| <= gamma_D(u) M and |Ext value - V| <= gamma_D(w) M, with
//   gamma_D(u) = D u / (1 - D u); and c.magnitude >= (1 - u)^D M, since it
//   is the same formula over non-negative values.
// - Hence the Ext value lies within G M of c.value, G = gamma_D(u) +
//   gamma_D(w). With B = checked_bound(D) c.magnitude, lo = c.value - B and
//   hi = c.value + B, each rounded to double (or fused), lie outside that
//   interval: B (1 - u) - u (|c.value| + B) >= G M, because (D + 2) u
//   (1 - u)^(D + 2) exceeds D u / (1 - D u) + D w / (1 - D w) + u (1 + gamma_D(u))
//   by about u (1 - D 2^-11) > 0 for any D below 2^11.
// - Rounding to float (to nearest, ties to even) is monotonic, so when lo
//   and hi round to the same float, so does everything between them, the
//   Ext value among it.
// - Subnormal results: rounding to float is monotonic on the whole float
//   grid, subnormals included (with gradual underflow, which the entry
//   points keep in the floating-point environment), so a subnormal float
//   that lo and hi both round to is the Ext value's float as well.
// - Zero results from the bound: when lo and hi are both nonzero (hence of
//   one sign, as they round to the same float) the Ext value lies strictly
//   on that side of zero, so it is not an exact zero, and it rounds to the
//   zero of that sign, the float lo and hi round to. When lo or hi is zero
//   the Ext value may be an exact zero, whose sign the bound cannot tell.
// - Exact zeros: a computed magnitude of zero means that every term is
//   zero (a nonzero magnitude cannot underflow, as above). Then both
//   evaluations give a zero of the same sign: every leaf, sum and product
//   of leaves on the way is an exact zero or a product of nonzero leaves,
//   and such operations have the same signed results in every binary
//   format, fused or not; a zero times a sum, whose sign the two
//   evaluations may see differently, makes the magnitude nonzero (see
//   operator*). With a zero bound, lo is the computed zero itself.
// Contraction of a * b + c into a fused operation only removes roundings,
// which leaves every step of the argument valid. A result that is infinite
// or not a number is left to the Ext evaluation (the bound does not place
// infinities).
//
// bracket() also gives hi: the floats lo and hi bracket the Ext value's
// float whether placed or not (when they are finite), as it lies between
// them by monotonic rounding.
template <int D, int F>
bool bracket(Checked<D, F> c, float* out, float* out_hi) noexcept {
    static_assert(F <= 3, "a term of more than three leaves could underflow in double");
    constexpr double factor = checked_bound(D);
    const double bound = factor * c.magnitude;
    const double lo_double = c.value - bound;
    const double hi_double = c.value + bound;
    const auto lo = static_cast<float>(lo_double);
    const auto hi = static_cast<float>(hi_double);
    *out = lo;
    *out_hi = hi;
    // The same finite float (exponent field not 255: infinite, not a
    // number), not a zero that may be the rounding of an exact zero; or an
    // exact zero. On the bits, and without short-circuit, so that several
    // components can be evaluated at once.
    const auto lo_bits = std::bit_cast<std::uint32_t>(lo);
    const auto hi_bits = std::bit_cast<std::uint32_t>(hi);
    const std::uint32_t exponent = (lo_bits >> float_exponent_shift) & float_exponent_mask;
    const auto bounded = static_cast<unsigned>(lo_bits == hi_bits) & static_cast<unsigned>(lo_double != 0) &
                         static_cast<unsigned>(hi_double != 0);
    const auto exact_zero = static_cast<unsigned>(c.magnitude == 0);
    return static_cast<bool>((bounded | exact_zero) & static_cast<unsigned>(exponent != float_exponent_mask));
}

// A quotient of two values of type T, rounded to T. For float it is
// computed in double: the quotient of two floats rounded to double (or to
// Ext) and then to float is the correctly rounded float quotient, because
// both have at least 2 * 24 + 2 bits; so it equals the Ext evaluation. For
// double it is the Ext evaluation (place_quotient finds it in double
// mostly).
template <class T>
T quotient(T a, T b) {
    if constexpr (std::is_same_v<T, float>) {
        return static_cast<float>(static_cast<double>(a) / static_cast<double>(b));
    } else {
        return round_to<T>(ext(a) / b);
    }
}

// The checked evaluation of a formula for each state type: its leaves, and
// what it knows of the Ext value rounded to T.
template <class T>
struct CheckedOf;
template <>
struct CheckedOf<float> {
    using Leaves = CheckedLeaves;
    // Placed, the value; else the end of the bracket on the side of the
    // double value's sign, the one farther from zero (the bound is
    // symmetric, rounding monotonic).
    template <class C>
    static bool place_or_bound(C c, float* out) noexcept {
        float lo = 0;
        float hi = 0;
        const bool placed = bracket(c, &lo, &hi);
        *out = (static_cast<unsigned>(placed) | static_cast<unsigned>(c.value < 0)) != 0 ? lo : hi;
        return placed;
    }
    // A quotient of floats in double is always the Ext one.
    static bool place_quotient(float a, float b, float* out) noexcept {
        *out = quotient(a, b);
        return true;
    }
    static constexpr bool quotients_checked = false;
};
template <>
struct CheckedOf<double> {
    using Leaves = CompensatedLeaves;
    template <class C>
    [[gnu::always_inline]] static bool place_or_bound(C c, double* out) noexcept {
        const Placement p = place_compensated(c);
        *out = choose(p.placed, p.value, p.outer);
        return p.placed;
    }
    [[gnu::always_inline]] static bool place_quotient(double a, double b, double* out) noexcept {
        return velquor::core::place_quotient(a, b, out);
    }
    static constexpr bool quotients_checked = true;
};

template <int D, int F>
bool place(Checked<D, F> c, float* out) noexcept {
    float hi = 0;
    return bracket(c, out, &hi);
}
template <int D, int F>
[[gnu::always_inline]] inline bool place(Compensated<D, F> c, double* out) noexcept {
    const Placement p = place_compensated(c);
    *out = p.value;
    return p.placed;
}

// How often a formula had to be evaluated in Ext after its double
// evaluation could not place it, in this thread: for tests and benchmarks.
inline constinit thread_local long ext_fallbacks = 0;

// The evaluations of formulas, each an object whose call operator takes a
// formula and returns its value rounded to T, and whose quotient(a, b) is
// the quotient of two values of type T rounded to T (a quotient in the
// loops over components goes through the evaluation: for a double state
// it is checked too).

// Ext, rounded to T: the convention as written.
template <class T>
struct ExactEvaluation {
    template <class Formula>
    T operator()(Formula&& formula) const {
        return round_to<T>(formula(ExtLeaves{}));
    }
    template <class Formula>
    T bounded(Formula&& formula) const {
        return (*this)(formula);
    }
    [[nodiscard]] T quotient(T a, T b) const { return core::quotient(a, b); }
};

// The evaluations below have two calls: eval(formula), the formula's value,
// and eval.bounded(formula), which is the same except in the checked loops
// of a for_components whose done callback settles components (see there):
// where the value cannot be placed, bounded gives a value at least as
// large in magnitude as the value's (or an infinity or not a number), and
// leaves the component to be settled.

// The checked evaluation, for the formulas of one component in the order
// the component evaluates them: bit k of `unplaced` is set when it could
// not place the k-th (whose result is then not to be used), and of
// `bounded_ones` when the k-th is a bounded one. Checked quotients count
// among the formulas.
template <class T>
struct CheckedEvaluation {
    using Of = CheckedOf<T>;
    unsigned unplaced = 0;
    unsigned bounded_ones = 0;
    unsigned next = 0;
    template <class Formula>
    T operator()(Formula&& formula) {
        T r = 0;
        unplaced |= (place(formula(typename Of::Leaves{}), &r) ? 0U : 1U) << next;
        ++next;
        return r;
    }
    template <class Formula>
    T bounded(Formula&& formula) {
        T r = 0;
        const bool placed = Of::place_or_bound(formula(typename Of::Leaves{}), &r);
        unplaced |= (placed ? 0U : 1U) << next;
        bounded_ones |= 1U << next;
        ++next;
        return r;
    }
    T quotient(T a, T b) {
        T r = 0;
        const bool placed = Of::place_quotient(a, b, &r);
        if constexpr (Of::quotients_checked) {
            unplaced |= (placed ? 0U : 1U) << next;
            ++next;
        }
        return r;
    }
};

// The checked evaluation, and Ext where it cannot place the value.
template <class T>
struct FallbackEvaluation {
    using Of = CheckedOf<T>;
    template <class Formula>
    T operator()(Formula&& formula) const {
        T r = 0;
        if (place(formula(typename Of::Leaves{}), &r)) {
            return r;
        }
        ++ext_fallbacks;
        return round_to<T>(formula(ExtLeaves{}));
    }
    template <class Formula>
    T bounded(Formula&& formula) const {
        return (*this)(formula);
    }
    [[nodiscard]] T quotient(T a, T b) const {
        T r = 0;
        if (Of::place_quotient(a, b, &r)) {
            return r;
        }
        ++ext_fallbacks;
        return core::quotient(a, b);
    }
};

// The same component again after the checked evaluation: Ext for the
// formulas it could not place, the checked evaluation with the fallback for
// the others (a build that contracts may contract the scalar loop otherwise
// than the vector one, so a value placed there need not be placed here; a
// value placed is the same either way). For a double state with the
// hardware Ext, Ext for all: one component's formulas cost less in Ext than
// compensated outside the loops built for the fused operation (only those
// it could not place count as fallbacks).
template <class T>
struct RepeatEvaluation {
    static constexpr bool all_in_ext = std::is_same_v<T, double> && !VELQUOR_EXT_IS_SOFTWARE;
    unsigned unplaced;
    unsigned next = 0;
    template <class Formula>
    T operator()(Formula&& formula) {
        if (known_unplaced()) {
            ++ext_fallbacks;
            return round_to<T>(formula(ExtLeaves{}));
        }
        if constexpr (all_in_ext) {
            return round_to<T>(formula(ExtLeaves{}));
        } else {
            return FallbackEvaluation<T>{}(formula);
        }
    }
    template <class Formula>
    T bounded(Formula&& formula) {
        return (*this)(formula);
    }
    T quotient(T a, T b) {
        if constexpr (CheckedOf<T>::quotients_checked) {
            if (known_unplaced()) {
                ++ext_fallbacks;
                return core::quotient(a, b);
            }
        }
        if constexpr (all_in_ext) {
            return core::quotient(a, b);
        } else {
            return FallbackEvaluation<T>{}.quotient(a, b);
        }
    }

private:
    bool known_unplaced() {
        const bool known = ((unplaced >> next) & 1U) != 0;
        ++next;
        return known;
    }
};

// Whether the processor has the fused multiply-add that the compensated
// evaluation of the double formulas needs (in hardware: the C library's
// fma computes it in software elsewhere, correctly but slowly).
#if defined(__FMA__) || defined(__ARM_FEATURE_FMA)
constexpr bool processor_has_fma = true;
#elif (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
inline const bool processor_has_fma = [] {
    __builtin_cpu_init();  // may run before the C library's own initialization
    return static_cast<bool>(__builtin_cpu_supports("fma"));
}();
#else
constexpr bool processor_has_fma = false;
#endif

// One formula's value rounded to T. A single value costs less in Ext where
// Ext is the hardware type; the software type is dearer than the checked
// evaluation (for a double state where the fused multiply-add is in
// hardware).
template <class T, class Formula>
T evaluate(Formula&& formula) {
    if constexpr (VELQUOR_EXT_IS_SOFTWARE) {
        if (std::is_same_v<T, float> || processor_has_fma) {
            return FallbackEvaluation<T>{}(formula);
        }
    }
    return ExactEvaluation<T>{}(formula);
}

// Before a loop over components whose iterations are independent: no
// iteration writes what another reads (a vector written is never one read,
// unless it is the very same vector, read and written at the same index), so
// the compiler may evaluate several at once without checking the vectors
// for overlap at run time.
// (Clang's counterpart, vectorize(assume_safety), is a request that warns
// where it cannot be met, as at -O0 or with the sanitizers; Clang checks
// the overlap itself.)
#if defined(__GNUC__) && !defined(__clang__)
#define VELQUOR_INDEPENDENT_ITERATIONS _Pragma("GCC ivdep")
#else
#define VELQUOR_INDEPENDENT_ITERATIONS
#endif

// On x86-64 built for the baseline processor, the checked loops are also
// compiled for AVX2 with FMA (four doubles at a time instead of two, and the
// fused operation of the compensated evaluation in hardware) and chosen at
// run time. The results cannot differ: every value is placed by the bound
// or evaluated in Ext, whatever instructions computed the double values.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(__AVX2__)
#define VELQUOR_AVX2_LOOPS 1
#else
#define VELQUOR_AVX2_LOOPS 0
#endif
// Likewise for AVX-512 (eight doubles at a time, on 512-bit vectors) where
// the build is not for it already.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(__AVX512F__)
#define VELQUOR_AVX512_LOOPS 1
#if defined(__clang__)
#define VELQUOR_TARGET_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,fma"), min_vector_width(512)))
#else
#define VELQUOR_TARGET_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,fma,prefer-vector-width=512")))
#endif
#else
#define VELQUOR_AVX512_LOOPS 0
#endif

// How the loops over components evaluate their formulas.
enum class ComponentPath {
    automatic,         // whichever is faster for the n at hand
    exact,             // Ext for every value
    checked,           // double with the bound, on the widest vectors the processor has
    checked_avx2,      // the same on the AVX2 loops at most (the AVX-512 loops left out)
    checked_baseline,  // the same without the AVX2 and AVX-512 loops
};

// The path of this thread's loops over components; automatic unless a test
// or a benchmark forces one.
inline constinit thread_local ComponentPath component_path = ComponentPath::automatic;

// The path of this thread's loops forced, if `force`, for the lifetime of
// the object.
class ForcedPath {
public:
    ForcedPath(ComponentPath path, bool force) noexcept : saved_(component_path) {
        if (force) {
            component_path = path;
        }
    }
    ~ForcedPath() { component_path = saved_; }
    ForcedPath(const ForcedPath&) = delete;
    ForcedPath& operator=(const ForcedPath&) = delete;
    ForcedPath(ForcedPath&&) = delete;
    ForcedPath& operator=(ForcedPath&&) = delete;

private:
    ComponentPath saved_;
};

// Below this many components the hardware Ext is faster than the checked
// evaluation, and so it is without AVX2 at any n: two doubles at a time,
// each with its magnitude and its check, do no better than one x87 value.
constexpr int checked_min_components = 16;
// The same for the compensated evaluation of double components, which does
// about ten operations for each of Ext's: it pays on eight doubles at a
// time (AVX-512) from about this many components on, and not on four at a
// time (measured against the Ext path on a chain of oscillators; the
// suite's velquor_double against velquor_double_exact).
constexpr int compensated_min_components = 128;

#if VELQUOR_AVX2_LOOPS
inline const bool processor_has_avx2 = [] {
    __builtin_cpu_init();  // may run before the C library's own initialization
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}();
#else
constexpr bool processor_has_avx2 = false;
#endif
#if VELQUOR_AVX512_LOOPS
inline const bool processor_has_avx512 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("fma");
}();
#else
constexpr bool processor_has_avx512 = false;
#endif

// The evaluation of a loop over components.
enum class Kernel { exact, checked, checked_avx2, checked_avx512 };

// Whether a checked kernel evaluates at least four doubles at a time: the
// AVX2 or AVX-512 loops, or any checked loop in a build for a processor that
// has AVX2.
constexpr bool wide(Kernel k) noexcept {
#if defined(__AVX2__)
    return k != Kernel::exact;
#else
    return k == Kernel::checked_avx2 || k == Kernel::checked_avx512;
#endif
}

// Whether a checked kernel evaluates eight doubles at a time: the AVX-512
// loops, or any checked loop in a build for a processor that has AVX-512.
constexpr bool widest_vectors(Kernel k) noexcept {
#if defined(__AVX512F__)
    return k != Kernel::exact;
#else
    return k == Kernel::checked_avx512;
#endif
}

// The kernel for n components of type T: chosen once per trial.
// A forced checked path runs for a double state also without the fused
// operation in hardware (the C library's, slow but exact); automatic does
// not choose it there.
template <class T>
Kernel kernel_for(int n) noexcept {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, double>);
    const Kernel avx2 = processor_has_avx2 ? Kernel::checked_avx2 : Kernel::checked;
    const Kernel widest = processor_has_avx512 ? Kernel::checked_avx512 : avx2;
    switch (component_path) {
        case ComponentPath::exact:
            return Kernel::exact;
        case ComponentPath::checked:
            return widest;
        case ComponentPath::checked_avx2:
            return avx2;
        case ComponentPath::checked_baseline:
            return Kernel::checked;
        case ComponentPath::automatic:
            break;
    }
    if constexpr (std::is_same_v<T, double>) {
        if (!processor_has_fma) {
            return Kernel::exact;
        }
        if (VELQUOR_EXT_IS_SOFTWARE) {
            return widest;
        }
        return widest_vectors(widest) && n >= compensated_min_components ? widest : Kernel::exact;
    } else {
        if (VELQUOR_EXT_IS_SOFTWARE) {
            return widest;
        }
        return wide(widest) && n >= checked_min_components ? widest : Kernel::exact;
    }
}

// run(kernel) for a checked kernel, out of line: with_kernel's caller then
// holds the Ext kernel's run alone, which the compiler inlines there (it
// is the one small systems take, where a call and its register saves cost
// as much as a stage), and each checked run has its own function.
template <Kernel K, class Run>
[[gnu::noinline]] void run_checked_kernel(Run& run) {
    run(std::integral_constant<Kernel, K>{});
}

// Calls run(kernel) with the kernel for n components of type T as a
// compile-time constant (std::integral_constant), so that each loop is
// compiled for it.
template <class T, class Run>
void with_kernel(int n, Run&& run) {
    switch (kernel_for<T>(n)) {
        case Kernel::exact:
            run(std::integral_constant<Kernel, Kernel::exact>{});
            return;
        case Kernel::checked:
            run_checked_kernel<Kernel::checked>(run);
            return;
        case Kernel::checked_avx2:
            run_checked_kernel<Kernel::checked_avx2>(run);
            return;
        case Kernel::checked_avx512:
            run_checked_kernel<Kernel::checked_avx512>(run);
            return;
    }
}

// Components handled together by the checked evaluation: after the checked
// loop over a block, the components with a value it could not place are
// evaluated again, each alone. A multiple of every vector width.
constexpr int component_block = 64;

// The checked evaluation of components start ... end-1 (see
// for_components): in unplaced[slot] the formulas of each that it could not
// place (RepeatEvaluation), in *bounded_ones those of its formulas that are
// bounded ones, and as its result the slots with anything unplaced, bit
// slot. The loop has no branch that depends on the data, so that the
// compiler can evaluate several components at once.
template <class T, class Body>
[[gnu::always_inline]] inline std::uint64_t checked_block(int start, int end, Body& body, unsigned* unplaced,
                                                          unsigned* bounded_ones) {
    unsigned any = 0;
    unsigned bounded = 0;
    VELQUOR_INDEPENDENT_ITERATIONS
    for (int i = start; i < end; ++i) {
        CheckedEvaluation<T> fast;
        body(i, i - start, fast);
        unplaced[i - start] = fast.unplaced;
        any |= fast.unplaced;
        bounded |= fast.bounded_ones;
    }
    *bounded_ones = bounded;
    // The slots with anything unplaced, when there are any.
    std::uint64_t slots = 0;
    if (any != 0) {
        for (int slot = 0; slot < end - start; ++slot) {
            slots |= static_cast<std::uint64_t>(unplaced[slot] != 0) << slot;
        }
    }
    return slots;
}

#if VELQUOR_AVX2_LOOPS
template <class T, class Body>
[[gnu::target("avx2,fma")]] std::uint64_t checked_block_avx2(int start, int end, Body& body, unsigned* unplaced,
                                                             unsigned* bounded_ones) {
    return checked_block<T>(start, end, body, unplaced, bounded_ones);
}
#endif
#if VELQUOR_AVX512_LOOPS
template <class T, class Body>
VELQUOR_TARGET_AVX512 std::uint64_t checked_block_avx512(int start, int end, Body& body, unsigned* unplaced,
                                                         unsigned* bounded_ones) {
    return checked_block<T>(start, end, body, unplaced, bounded_ones);
}
#endif

// The checked loop of the kernel K over one block.
template <class T, Kernel K, class Body>
std::uint64_t checked_block_of(int start, int end, Body& body, unsigned* unplaced, unsigned* bounded_ones) {
#if VELQUOR_AVX512_LOOPS
    if constexpr (K == Kernel::checked_avx512) {
        return checked_block_avx512<T>(start, end, body, unplaced, bounded_ones);
    }
#endif
#if VELQUOR_AVX2_LOOPS
    if constexpr (K == Kernel::checked_avx2) {
        return checked_block_avx2<T>(start, end, body, unplaced, bounded_ones);
    }
#endif
    return checked_block<T>(start, end, body, unplaced, bounded_ones);
}

// The components of a block whose only unplaced values are bounded ones:
// their results hold those values' outer bounds until settled.
template <class T, class Body>
class Pending {
public:
    Pending(Body& body, int start, const unsigned* unplaced, std::uint64_t slots) noexcept
        : body_(body), start_(start), unplaced_(unplaced), slots_(slots) {}
    // Calls f(slot) for each component that holds bounds, in slot order.
    template <class F>
    void for_each(F&& f) const {
        for (std::uint64_t s = slots_; s != 0; s &= s - 1) {
            f(std::countr_zero(s));
        }
    }
    // The component in this slot evaluated again, its bounded values in Ext;
    // it is no longer pending.
    void settle(int slot) {
        RepeatEvaluation<T> again{unplaced_[slot]};
        body_(start_ + slot, slot, again);
        slots_ &= ~(std::uint64_t{1} << slot);
    }

private:
    Body& body_;
    int start_;
    const unsigned* unplaced_;
    std::uint64_t slots_;
};

// The pending components of a block evaluated in Ext: none.
struct NothingPending {
    template <class F>
    void for_each(F&& /*f*/) const {}
    void settle(int /*slot*/) {}
};

// for_components with the Ext kernel, inlined where it is called: every
// value is final as soon as it is evaluated, so each component is a block
// of its own, done right after it (inlined too, done's loops over the block
// are a single step), and a done that settles sees nothing pending.
template <class T, bool Settles, class Body, class Done>
[[gnu::always_inline]] inline void exact_components(int n, Body& body, Done& done) {
    ExactEvaluation<T> exact;
    NothingPending nothing;
    for (int i = 0; i < n; ++i) {
        body(i, 0, exact);
        if constexpr (Settles) {
            done(i, i + 1, nothing);
        } else {
            done(i, i + 1);
        }
    }
}

// for_components with a checked kernel K.
template <class T, Kernel K, bool Settles, class Body, class Done>
void checked_components(int n, Body& body, Done& done) {
    using Components = Pending<T, Body>;
    for (int start = 0; start < n; start += component_block) {
        const int end = std::min(n, start + component_block);
        unsigned unplaced[component_block];
        unsigned bounded_ones = 0;
        std::uint64_t pending = 0;
        for (std::uint64_t s = checked_block_of<T, K>(start, end, body, unplaced, &bounded_ones); s != 0; s &= s - 1) {
            const int slot = std::countr_zero(s);
            if (Settles && (unplaced[slot] & ~bounded_ones) == 0) {
                pending |= std::uint64_t{1} << slot;
            } else {
                RepeatEvaluation<T> again{unplaced[slot]};
                body(start + slot, slot, again);
            }
        }
        if constexpr (Settles) {
            Components components(body, start, unplaced, pending);
            done(start, end, components);
        } else {
            done(start, end);
        }
    }
}

// Runs body(i, slot, evaluation) for i = 0 ... n-1 with the kernel K,
// block by block (at most component_block components; with the Ext kernel
// each component is a block), where slot = i - (the block's first i) <
// component_block; body writes the component's results, and only values it
// reads from elsewhere, so that a component can be evaluated again. After
// each block, done(start, end) sees its final results, for
// i = start ... end-1. A done that takes a third argument,
// done(start, end, pending), settles components instead: the results it
// sees are final but for the components of pending.for_each, whose bounded
// values are the outer bounds of eval.bounded, until it calls
// pending.settle(slot).
template <class T, Kernel K, class Body, class Done>
[[gnu::always_inline]] inline void for_components(int n, Body&& body, Done&& done) {
    constexpr bool settles = std::is_invocable_v<Done&, int, int, Pending<T, std::remove_reference_t<Body>>&>;
    static_assert(component_block <= 64, "a block's slots are the bits of a 64-bit mask");
    if constexpr (K == Kernel::exact) {
        exact_components<T, settles>(n, body, done);
    } else {
        checked_components<T, K, settles>(n, body, done);
    }
}

template <class T, Kernel K, class Body>
void for_components(int n, Body&& body) {
    for_components<T, K>(n, body, [](int /*start*/, int /*end*/) {});
}

}  // namespace velquor::core

#endif  // VELQUOR_CHECKED_H
