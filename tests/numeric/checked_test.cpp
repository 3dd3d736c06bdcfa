// The checked evaluation of the formulas (src/numeric/Checked.h,
// Compensated.h): a formula evaluated in double with its bound, for a float
// state, or in compensated double arithmetic, for a double state, gives the
// value of the Ext evaluation rounded to the state type, or admits that it
// cannot and hands the value to Ext.
//
// - Constructed cases on and next to rounding boundaries of float and of
//   double, where the plain double value would round the wrong way, and the
//   values the bound leaves to Ext on purpose (zero, subnormal, infinite,
//   not a number; for double also products that underflow, values below
//   the placed range, heavy cancellation): the result is the Ext one, and
//   the fallback is taken exactly where it must.
// - For double, a million random formulas and quotients against Ext.
// - The whole integrator on systems larger than a block of components, with
//   the evaluation forced to each path in turn, in float and in double: the
//   same trace, byte for byte, and the same state, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <velquor/ODESolver.h>
#include <velquor/velquor.hpp>

#include "core/CashKarp.h"
#include "numeric/Checked.h"
#include "numeric/Extended.h"

namespace {

using velquor::core::ComponentPath;
using velquor::core::ext_fallbacks;
using velquor::core::FallbackEvaluation;

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The formulas of the cases: a * b + c + d, or a * b + c - d, with three
// roundings in its first term (two when a * b + c is contracted into a fused
// operation, which the bound allows), and e + a * (b + c + d), shaped like a
// stage state, a leaf times a sum (and the sum times the leaf).
template <class T>
struct LeavesOf {
    T a, b, c, d;
    bool subtract = false;
    T e = 0;
};
using Leaves = LeavesOf<float>;
template <class L, class V>
auto product_formula(const L& l, V v) {
    const auto abc = v(l.a) * v(l.b) + v(l.c);
    return l.subtract ? abc - v(l.d) : abc + v(l.d);
}
template <class L, class V>
auto stage_formula(const L& l, V v) {
    return v(l.e) + v(l.a) * (v(l.b) + v(l.c) + v(l.d));
}
template <class L, class V>
auto stage_formula_mirrored(const L& l, V v) {
    return v(l.e) + (v(l.b) + v(l.c) + v(l.d)) * v(l.a);
}

template <class T>
struct CaseOf {
    const char* name;
    LeavesOf<T> leaves;
    bool fallback;        // the bound cannot place the value
    bool double_differs;  // the plain double evaluation rounds to another value of T (or zero)
};
using Case = CaseOf<float>;

// The plain double evaluation of a formula, rounded to the state type.
template <int D, int F>
float plain(velquor::core::Checked<D, F> c) {
    return static_cast<float>(c.value);
}
template <int D, int F>
double plain(velquor::core::Compensated<D, F> c) {
    return c.hi;
}

// Each case's result against the Ext one, and the fallback taken exactly
// where the case says.
template <class T, class Formula>
void expect_placed_as_ext(const CaseOf<T>& c, Formula formula) {
    const T expected = velquor::round_to<T>(formula(c.leaves, velquor::core::ExtLeaves{}));
    const long before = ext_fallbacks;
    const T got = FallbackEvaluation<T>{}([&](auto v) { return formula(c.leaves, v); });
    const T from_double = plain(formula(c.leaves, typename velquor::core::CheckedOf<T>::Leaves{}));
    EXPECT_EQ(bits(got), bits(expected)) << c.name << ": " << got << " against " << expected;
    EXPECT_EQ(ext_fallbacks - before, c.fallback ? 1 : 0) << c.name;
    if (!std::isnan(expected)) {
        EXPECT_EQ(bits(from_double) != bits(expected), c.double_differs) << c.name;
    }
}

TEST(Checked, PlacesTheExtValueOrHandsItToExt) {
    const float one_ulp = 0x1p-23F;  // of 1
    const float half_ulp = 0x1p-24F;
    const float tiny = 0x1p-60F;  // below double's resolution at 1, within Ext's
    const Case cases[] = {
        {"far from a boundary", {1.0F, 1.0F, 0x1p-30F, 0.0F}, false, false},
        {"a product far from a boundary", {3.0F, 0.1F, 1.0F, 0.0F}, false, false},
        {"an exact tie, to even", {1.0F, 1.0F, half_ulp, 0.0F}, true, false},
        {"just above a tie", {1.0F, 1.0F, half_ulp, tiny}, true, true},
        {"just below a tie", {1.0F, 1.0F, half_ulp, -tiny}, true, false},
        {"just below a tie, odd below", {1.0F + one_ulp, 1.0F, half_ulp, -tiny}, true, true},
        {"a product just above a tie", {1.0F + 0x1p-12F, 1.0F + 0x1p-12F, 0.0F, tiny}, true, true},
        {"cancellation to zero", {1.0F, 1.0F, -1.0F, 0.0F}, true, false},
        // (1 + 2^-18)(1 + 2^-17) + c - (1 + 3 2^-18) = 2^-35 + c: c = 3 2^-59
        // is lost in the double sum but not in Ext, and decides the float of
        // the small result. Only a magnitude over |leaves| (a subtraction
        // added, a negative leaf taken positive) is large enough to refuse it.
        {"cancellation by a subtraction",
         {1.0F + 0x1p-18F, 1.0F + 0x1p-17F, 0x3p-59F, 1.0F + 0x3p-18F, true},
         true,
         true},
        {"cancellation by a negative leaf",
         {1.0F + 0x1p-18F, 1.0F + 0x1p-17F, 0x3p-59F, -(1.0F + 0x3p-18F)},
         true,
         true},
        {"cancellation to a subnormal", {1.0F, 1.0F, -1.0F, 0x1p-149F}, true, false},
        // Zeros of every term: placed, with the sign of the Ext zero.
        {"negative zero", {-0.0F, 1.0F, -0.0F, -0.0F}, false, false},
        {"a zero from zeros of both signs", {-0.0F, 1.0F, -0.0F, 0.0F}, false, false},
        // Subnormal results: placed away from their rounding boundaries.
        {"subnormal", {0x1p-140F, 0x1p-9F, 0.0F, 0.0F}, false, false},
        {"a subnormal sum", {0x1p-140F, 0x1p-9F, -0x1p-127F, 0x1p-127F + 0x1p-148F}, false, false},
        {"a subnormal tie, to even", {0x3p-141F, 0x1p-9F, 0.0F, 0.0F}, true, false},
        {"just above a subnormal tie", {0x3p-141F, 0x1p-9F + 0x1p-32F, 0.0F, 0.0F}, false, false},
        {"a product below the least subnormal", {0x1p-100F, 0x1p-60F, 0.0F, 0.0F}, false, false},
        {"a negative product below the least subnormal", {-0x1p-100F, 0x1p-60F, 0.0F, 0.0F}, false, false},
        {"the tie between zero and the least subnormal", {0x1p-100F, 0x1p-50F, 0.0F, 0.0F}, true, false},
        {"just above that tie", {0x1p-100F, 0x1p-50F + 0x1p-70F, 0.0F, 0.0F}, false, false},
        {"overflow", {FLT_MAX, 2.0F, 0.0F, 0.0F}, true, false},
        {"infinite leaf", {inf, 1.0F, 1.0F, 0.0F}, true, false},
        {"not a number", {nan, 1.0F, 1.0F, 0.0F}, true, false},
    };
    for (const auto& c : cases) {
        expect_placed_as_ext(c, [](const Leaves& l, auto v) { return product_formula(l, v); });
    }
    // A zero times a sum: zero terms, but the sum's sign decides the zero's.
    const Case stage_cases[] = {
        // The sum is -2^-60 in Ext and +0 in double: the product -0 or +0,
        // the result -0 or +0.
        {"zero times a sum that cancels otherwise", {0.0F, 1.0F, -tiny, -1.0F, false, -0.0F}, true, true},
        {"zero times a sum of zeros", {0.0F, -0.0F, 0.0F, -0.0F, false, -0.0F}, false, false},
        {"a step times a sum of negative zeros", {2.0F, -0.0F, -0.0F, -0.0F, false, -0.0F}, false, false},
        {"a step times a sum of zeros, positive start", {2.0F, -0.0F, -0.0F, -0.0F, false, 0.0F}, false, false},
        {"a step times a subnormal sum, a tie", {0.5F, 0x1p-149F, 0x1p-148F, 0.0F, false, 0.0F}, true, false},
        {"a step times a subnormal sum", {0.5F, 0x1p-148F, 0x1p-147F, 0.0F, false, 0.0F}, false, false},
    };
    for (const auto& c : stage_cases) {
        expect_placed_as_ext(c, [](const Leaves& l, auto v) { return stage_formula(l, v); });
        expect_placed_as_ext(c, [](const Leaves& l, auto v) { return stage_formula_mirrored(l, v); });
    }
}

// The same for double leaves and the compensated evaluation, on and beside
// double rounding boundaries: near 1 doubles are 2^-52 apart, Ext values
// 2^-63; `seen` and `near` are below double's resolution and within Ext's,
// `near` also within the bound (about 2^-61 here), `unseen` below both.
TEST(Checked, PlacesTheExtDoubleOrHandsItToExt) {
    const double one_ulp = 0x1p-52;
    const double half_ulp = 0x1p-53;
    const double seen = 0x1p-60;
    const double near = 0x1p-62;
    const double unseen = 0x1p-70;
    const double inf_d = std::numeric_limits<double>::infinity();
    const double nan_d = std::numeric_limits<double>::quiet_NaN();
    const CaseOf<double> cases[] = {
        {"far from a boundary", {1.0, 1.0, 0x1p-30, 0.0}, false, false},
        {"a product far from a boundary", {3.0, 0.1, 1.0, 0.0}, false, false},
        // (1 + 2^-27)^2 + 3 2^-55 = 1 + 2^-26 + 2^-53 + 2^-55: above the
        // midpoint, which the plain double (its product rounded first) misses.
        {"a product's rounding that the double misses", {1.0 + 0x1p-27, 1.0 + 0x1p-27, 0x3p-55, 0.0}, false, true},
        {"an exact tie, to even", {1.0, 1.0, half_ulp, 0.0}, true, false},
        {"a tie and what Ext sees above it", {1.0, 1.0, half_ulp, seen}, false, true},
        {"a tie and what Ext sees below it", {1.5, 1.0, half_ulp, -seen}, false, false},
        // The bound measures against the gap below |s| on either side: at a
        // power of two, half the gap above.
        {"the same, just above a power of two", {1.0, 1.0, half_ulp, -seen}, true, false},
        {"the same, odd below", {1.0 + one_ulp, 1.0, half_ulp, -seen}, false, true},
        {"a tie and what the bound cannot tell above it", {1.0, 1.0, half_ulp, near}, true, true},
        {"the same below it, odd below", {1.0 + one_ulp, 1.0, half_ulp, -near}, true, true},
        // Ext rounds the sum to the tie, and the tie to even: the value of
        // the convention is not the correctly rounded one here.
        {"a tie and what only the exact value sees", {1.0, 1.0, half_ulp, unseen}, true, false},
        // (1 + 2^-26)(1 + 2^-27) = 1 + 3 2^-27 + 2^-53, a tie.
        {"a product at a tie", {1.0 + 0x1p-26, 1.0 + 0x1p-27, 0.0, 0.0}, true, false},
        {"a product just above a tie", {1.0 + 0x1p-26, 1.0 + 0x1p-27, seen, 0.0}, false, true},
        {"a product nearer above a tie", {1.0 + 0x1p-26, 1.0 + 0x1p-27, near, 0.0}, true, true},
        {"cancellation to zero", {1.0, 1.0, -1.0, 0.0}, true, false},
        // (1 + 2^-30)(1 + 2^-31) - (1 + 2^-30 + 2^-31) = 2^-61, zero in plain
        // double.
        {"heavy cancellation", {1.0 + 0x1p-30, 1.0 + 0x1p-31, -(1.0 + 0x1p-30 + 0x1p-31), 0.0}, true, true},
        {"cancellation by a subtraction",
         {1.0 + 0x1p-30, 1.0 + 0x1p-31, 0.0, 1.0 + 0x1p-30 + 0x1p-31, true},
         true,
         true},
        {"negative zero", {-0.0, 1.0, -0.0, -0.0}, false, false},
        {"a zero from zeros of both signs", {-0.0, 1.0, -0.0, 0.0}, false, false},
        // 2^-1200 is zero in double, not in Ext: not an exact zero.
        {"a product that underflows", {0x1p-600, 0x1p-600, 0.0, 0.0}, true, false},
        {"a negative product that underflows, plus zero", {-0x1p-600, 0x1p-600, 0.0, 0.0}, true, true},
        {"a product that underflows beside a value", {0x1p-600, 0x1p-600, 1.0, 0.0}, false, false},
        {"a subnormal result", {0x1p-1000, 0x1p-60, 0.0, 0.0}, true, false},
        {"a subnormal sum", {0x1p-1000, 0x1p-60, -0x1p-1022, 0x1p-1022}, true, false},
        {"below the placed range", {0x1p-500, 0x1p-470, 0.0, 0.0}, true, false},
        {"in the placed range", {0x1p-500, 0x1p-450, 0.0, 0.0}, false, false},
        {"overflow", {DBL_MAX, 2.0, 0.0, 0.0}, true, false},
        {"an overflow that a subtraction undoes", {DBL_MAX, 2.0, 0.0, DBL_MAX, true}, true, true},
        {"infinite leaf", {inf_d, 1.0, 1.0, 0.0}, true, false},
        {"not a number", {nan_d, 1.0, 1.0, 0.0}, true, false},
    };
    for (const auto& c : cases) {
        expect_placed_as_ext(c, [](const LeavesOf<double>& l, auto v) { return product_formula(l, v); });
    }
    const CaseOf<double> stage_cases[] = {
        // The sum is -2^-60 in Ext and +0 in double: the product -0 or +0,
        // the result -0 or +0.
        {"zero times a sum that cancels otherwise", {0.0, 1.0, -seen, -1.0, false, -0.0}, true, true},
        {"zero times a sum of zeros", {0.0, -0.0, 0.0, -0.0, false, -0.0}, false, false},
        {"a step times a sum of negative zeros", {2.0, -0.0, -0.0, -0.0, false, -0.0}, false, false},
        {"a step times a sum of zeros, positive start", {2.0, -0.0, -0.0, -0.0, false, 0.0}, false, false},
        {"a step times a sum that cancels", {0.5, 1.0 + one_ulp, -1.0, seen, false, 0.0}, true, false},
        {"a step times a tiny sum beside a value", {0x1p-600, 0x1p-600, 0x1p-500, 0.0, false, 1.0}, false, false},
    };
    for (const auto& c : stage_cases) {
        expect_placed_as_ext(c, [](const LeavesOf<double>& l, auto v) { return stage_formula(l, v); });
        expect_placed_as_ext(c, [](const LeavesOf<double>& l, auto v) { return stage_formula_mirrored(l, v); });
    }
}

// A bounded value in a loop whose done settles components: where the bound
// cannot place it, the loop hands on a value at least as large in magnitude
// as the Ext one (or one that is not finite) and leaves the component
// pending, and settling gives the Ext value; a placed one is the Ext value
// at once, and so is every plain value of the component (one it could not
// place makes the loop evaluate the component again before done). Over two
// blocks of components, on and beside ties of both signs, under each
// checked path, in float and in double.
template <class T>
void expect_bounded_values_settled(const std::vector<LeavesOf<T>>& kinds) {
    std::vector<LeavesOf<T>> leaves;
    std::vector<LeavesOf<T>> plain_leaves;
    for (int i = 0; i < 100; ++i) {
        LeavesOf<T> l = kinds[static_cast<std::size_t>(i) % kinds.size()];
        if (i % 2 == 1) {  // the same values negated
            l = {-l.a, l.b, -l.c, -l.d};
        }
        leaves.push_back(l);
        plain_leaves.push_back(kinds[static_cast<std::size_t>(i / 3) % kinds.size()]);
    }
    const int n = static_cast<int>(leaves.size());
    for (const ComponentPath path :
         {ComponentPath::checked, ComponentPath::checked_avx2, ComponentPath::checked_baseline}) {
        const velquor::core::ForcedPath forced(path, true);
        std::vector<T> out(leaves.size());
        std::vector<T> exact(leaves.size());
        std::vector<T> plain(leaves.size());
        std::vector<T> plain_exact(leaves.size());
        for (std::size_t i = 0; i < leaves.size(); ++i) {
            exact[i] = velquor::round_to<T>(product_formula(leaves[i], velquor::core::ExtLeaves{}));
            plain_exact[i] = velquor::round_to<T>(product_formula(plain_leaves[i], velquor::core::ExtLeaves{}));
        }
        int pending_seen = 0;
        int settled_right = 0;
        velquor::core::with_kernel<T>(n, [&](auto kernel) {
            constexpr velquor::core::Kernel k = decltype(kernel)::value;
            ASSERT_NE(k, velquor::core::Kernel::exact);
            velquor::core::for_components<T, k>(
                n,
                [&](int i, int /*slot*/, auto& eval) {
                    const LeavesOf<T>& l = leaves[static_cast<std::size_t>(i)];
                    const LeavesOf<T>& p = plain_leaves[static_cast<std::size_t>(i)];
                    plain[static_cast<std::size_t>(i)] = eval([&](auto v) { return product_formula(p, v); });
                    out[static_cast<std::size_t>(i)] = eval.bounded([&](auto v) { return product_formula(l, v); });
                },
                [&](int start, int end, auto& pending) {
                    std::vector<bool> tentative(static_cast<std::size_t>(end - start));
                    pending.for_each([&](int slot) { tentative[static_cast<std::size_t>(slot)] = true; });
                    for (int i = start; i < end; ++i) {
                        const auto j = static_cast<std::size_t>(i);
                        EXPECT_EQ(bits(plain[j]), bits(plain_exact[j])) << "component " << i;
                        if (!tentative[j - static_cast<std::size_t>(start)]) {
                            EXPECT_EQ(bits(out[j]), bits(exact[j])) << "component " << i;
                        } else {
                            ++pending_seen;
                            EXPECT_TRUE(!std::isfinite(out[j]) || std::fabs(out[j]) >= std::fabs(exact[j]))
                                << "component " << i << ": " << out[j] << " against " << exact[j];
                        }
                    }
                    pending.for_each([&](int slot) {
                        pending.settle(slot);
                        const auto j = static_cast<std::size_t>(start) + static_cast<std::size_t>(slot);
                        settled_right += bits(out[j]) == bits(exact[j]) ? 1 : 0;
                    });
                });
        });
        EXPECT_GT(pending_seen, 10);
        EXPECT_EQ(settled_right, pending_seen);
    }
}

TEST(Checked, BoundedValuesAreOuterBoundsUntilSettled) {
    const float half_ulp = 0x1p-24F;
    const float tiny = 0x1p-60F;
    expect_bounded_values_settled<float>({
        {1.0F, 1.0F, half_ulp, tiny},                    // just above a tie: the upper end is the value
        {1.0F, 1.0F, half_ulp, -tiny},                   // just below a tie: the lower end is
        {1.0F, 1.0F, half_ulp, 0.0F},                    // an exact tie
        {1.0F + 0x1p-12F, 1.0F + 0x1p-12F, 0.0F, tiny},  // a product just above a tie
        {1.0F, 1.0F, -1.0F, 0x1p-149F},                  // a cancellation
        {3.0F, 0.1F, 1.0F, 0.0F},                        // placed
        {-0.0F, 1.0F, -0.0F, -0.0F},                     // an exact zero, placed
    });
    const double near = 0x1p-62;
    expect_bounded_values_settled<double>({
        {1.5, 1.0, 0x1p-53, near},                      // just above a tie
        {1.5, 1.0, 0x1p-53, -near},                     // just below a tie
        {1.0, 1.0, 0x1p-53, 0.0},                       // an exact tie
        {1.0 + 0x1p-26, 1.0 + 0x1p-27, near, 0.0},      // a product just above a tie
        {1.0, 1.0, -1.0, 0x1p-1074},                    // a cancellation to the least subnormal
        {0x1p-600, 0x1p-600, 0.0, 0.0},                 // a product that underflows
        {1.0 + 0x1p-30, 1.0 + 0x1p-31, -1.0, 0x1p-60},  // heavy cancellation
        {3.0, 0.1, 1.0, 0.0},                           // placed
        {-0.0, 1.0, -0.0, -0.0},                        // an exact zero, placed
    });
}

// The bound at its edge: a value whose interval c.value +- (D + 2) 2^-53
// c.magnitude reaches past the midpoint between two floats is not placed,
// one whose interval stops a double short of it is, for several D. The
// midpoint m lies between 1.5 and its float successor; near it doubles are
// 2^-52 apart.
template <int D>
void check_edge_of_bound() {
    const double m = 1.5 + 0x1p-24;
    const double magnitude = 4.0;  // the bound is (D + 2) 2^-51 = (2 D + 4) 2^-52
    const struct {
        double distance;  // of the value below m, in units of 2^-52
        bool placed;
    } cases[] = {{2 * D + 3, false}, {2 * D + 5, true}};
    for (const auto& c : cases) {
        const velquor::core::Checked<D, 1> value{m - c.distance * 0x1p-52, magnitude};
        float out = 0;
        EXPECT_EQ(velquor::core::place(value, &out), c.placed) << "D " << D << ", distance " << c.distance;
        if (c.placed) {
            EXPECT_EQ(out, 1.5F);
        }
    }
}

// The same for the compensated bound: hi + lo with lo = d, so that s = hi
// and t = d, is placed when |t| + (D + 2) 2^-64 magnitude is below half the
// gap below |s| (2^-53 at 1.5, 2^-54 below 1), and not a 2^-80 further.
template <int D>
void check_edge_of_compensated_bound() {
    const double magnitude = 4.0;  // the bound is (D + 2) 2^-62
    const double bound = (D + 2) * 0x1p-62;
    const struct {
        double hi;
        double half_gap;
        double side;  // of t
    } edges[] = {{1.5, 0x1p-53, 1.0}, {1.5, 0x1p-53, -1.0}, {1.0, 0x1p-54, -1.0}};
    for (const auto& e : edges) {
        for (const bool placed : {true, false}) {
            const double t = e.side * (e.half_gap - bound + (placed ? -0x1p-80 : 0x1p-80));
            const velquor::core::Compensated<D, 1> value{e.hi, t, magnitude, 1};
            double out = 0;
            EXPECT_EQ(velquor::core::place(value, &out), placed) << "D " << D << ", hi " << e.hi << ", t " << t;
            if (placed) {
                EXPECT_EQ(out, e.hi);
            }
        }
    }
}

TEST(Checked, TheBoundReachesItsFullWidth) {
    check_edge_of_bound<0>();
    check_edge_of_bound<3>();
    check_edge_of_bound<9>();
    check_edge_of_compensated_bound<0>();
    check_edge_of_compensated_bound<3>();
    check_edge_of_compensated_bound<9>();
}

// Random formulas over double leaves against Ext: the compensated
// evaluation with its fallback gives the Ext value, bit for bit (a NaN for
// a NaN). The leaves mix values of every size and kind (random bits: zeros,
// subnormals, infinities, NaNs), values near 1 a few units apart with
// halves and tiny parts beside them (ties, cancellation), products that
// underflow and overflow; the formulas are shaped like the integrator's
// (a leaf plus a leaf times a sum; the error estimate's five products).
TEST(Checked, RandomDoubleFormulasGiveTheExtValue) {
    std::mt19937_64 gen(2026);
    const auto leaf = [&gen]() -> double {
        const std::uint64_t r = gen();
        const auto sign = (r & 1U) != 0 ? -1.0 : 1.0;
        const auto small = static_cast<double>((r >> 8) % 64);
        switch ((r >> 1) % 8) {
            case 0:
                return std::bit_cast<double>(gen());
            case 1:
                return sign * (1.0 + small * 0x1p-52);
            case 2:
                return sign * std::ldexp(1.0, -static_cast<int>((r >> 16) % 80));  // halves, tiny parts
            case 3:
                return (r & 2U) != 0 ? -0.0 : 0.0;
            case 4:
                return sign * std::ldexp(1.0 + small * 0x1p-50, -400 - static_cast<int>((r >> 16) % 300));
            case 5:
                return sign * std::ldexp(1.0 + small * 0x1p-50, 400 + static_cast<int>((r >> 16) % 620));
            default:
                return std::ldexp(static_cast<double>(static_cast<std::int64_t>(r >> 11)) * 0x1p-53, 2) - 2.0;
        }
    };
    using K = velquor::cash_karp::Tableau<double>;
    long compared = 0;
    long fallbacks = 0;
    long plain_differs = 0;
    for (int k = 0; k < 1000000; ++k) {
        double l[6];
        for (double& x : l) {
            x = leaf();
        }
        // Often the negative of another leaf, or of a product of two, for
        // cancellation.
        if (k % 4 == 1) {
            l[3] = -l[0];
        } else if (k % 4 == 2) {
            l[2] = -(l[0] * l[1]);
        }
        // The three shapes have different types: compare each.
        const auto compare = [&](auto shape) {
            const double expected = velquor::core::ExactEvaluation<double>{}(shape);
            const long before = ext_fallbacks;
            const double got = FallbackEvaluation<double>{}(shape);
            fallbacks += ext_fallbacks - before;
            if (std::isnan(expected)) {
                ASSERT_TRUE(std::isnan(got)) << k;
            } else {
                ASSERT_EQ(bits(got), bits(expected)) << k << ": " << got << " against " << expected;
                plain_differs += bits(plain(shape(velquor::core::CompensatedLeaves{}))) != bits(expected) ? 1 : 0;
            }
            ++compared;
        };
        switch (k % 3) {
            case 0:
                compare([&](auto v) { return v(l[0]) * v(l[1]) + v(l[2]) - v(l[3]); });
                break;
            case 1:
                compare([&](auto v) { return v(l[4]) + v(l[5]) * (v(l[0]) * v(l[1]) + v(l[2]) + v(l[3])); });
                break;
            default:
                compare([&](auto v) {
                    return v(l[5]) * (v(K::e1) * v(l[0]) + v(K::e3) * v(l[1]) + v(K::e4) * v(l[2]) +
                                      v(K::e5) * v(l[3]) + v(K::e6) * v(l[4]));
                });
        }
    }
    EXPECT_EQ(compared, 1000000);
    EXPECT_GT(fallbacks, 1000);
    EXPECT_LT(fallbacks, compared);
    EXPECT_GT(plain_differs, 1000) << "the plain double evaluation, which the cases must catch";
    std::printf("random double formulas: %ld compared, %ld handed to Ext, %ld where plain double differs\n", compared,
                fallbacks, plain_differs);
}

// A quotient of two doubles: the Ext quotient rounded again to double, found
// in double where the remainder tells it. On random pairs of every kind and
// on pairs whose quotient lies near a midpoint between doubles (a = fl(m b),
// m a midpoint), where Ext's double rounding differs from the correctly
// rounded quotient once in a few thousand.
TEST(Checked, DoubleQuotientsAreTheExtOnes) {
    std::mt19937_64 gen(17);
    long fallbacks = 0;
    long double_rounding = 0;
    for (int k = 0; k < 1000000; ++k) {
        auto a = std::bit_cast<double>(gen());
        auto b = std::bit_cast<double>(gen());
        if (k % 2 == 1) {  // near a midpoint
            b = 1.0 + static_cast<double>(gen() >> 12) * 0x1p-52;
            const double q = 1.0 + static_cast<double>(gen() >> 12) * 0x1p-52;
            a = velquor::round_to<double>((velquor::ext(q) + 0x1p-53) * b);  // q + 2^-53 exact in Ext
        }
        const double expected = velquor::core::quotient(a, b);
        const long before = ext_fallbacks;
        const double got = FallbackEvaluation<double>{}.quotient(a, b);
        fallbacks += ext_fallbacks - before;
        if (std::isnan(expected)) {
            ASSERT_TRUE(std::isnan(got));
        } else {
            ASSERT_EQ(bits(got), bits(expected)) << a << " / " << b;
            double_rounding += bits(expected) != bits(a / b) ? 1 : 0;
        }
    }
    EXPECT_GT(double_rounding, 10) << "pairs where Ext's quotient is not the correctly rounded one";
    EXPECT_GT(fallbacks, double_rounding);
    std::printf("double quotients: %ld handed to Ext, %ld where Ext rounds twice to another double\n", fallbacks,
                double_rounding);
}

// A quotient of two floats is evaluated in double, which gives the Ext
// result: on random pairs of every size, ties included.
TEST(Checked, QuotientsInDoubleAreTheExtOnes) {
    std::mt19937 gen(31);
    long compared = 0;
    for (int k = 0; k < 1000000; ++k) {
        const auto a = std::bit_cast<float>(static_cast<std::uint32_t>(gen()));
        const auto b = std::bit_cast<float>(static_cast<std::uint32_t>(gen()));
        const float exact = velquor::round_to<float>(velquor::ext(a) / b);
        const float q = velquor::core::quotient(a, b);
        if (std::isnan(exact)) {
            EXPECT_TRUE(std::isnan(q));
        } else {
            ASSERT_EQ(bits(q), bits(exact)) << a << " / " << b;
        }
        ++compared;
    }
    EXPECT_EQ(compared, 1000000);
}

// rkck with its results written over its inputs (yout the state, yerr the
// derivative) on a constant slope, whose error estimates the checked
// evaluation hands to Ext block by block: the same bits as into vectors of
// their own.
void slope(float /*x*/, float* /*y*/, float* dydx) {
    for (int i = 0; i < 100; ++i) {
        dydx[i] = 0.25F + 0.01F * static_cast<float>(i);
    }
}

TEST(Checked, RkckInPlaceGivesTheSameBits) {
    constexpr int n = 100;
    std::vector<float> y(n);
    std::vector<float> dydx(n);
    for (int i = 0; i < n; ++i) {
        y[static_cast<std::size_t>(i)] = 1.0F + 0.5F * static_cast<float>(i);
    }
    slope(0.0F, y.data(), dydx.data());
    std::vector<float> yout(n);
    std::vector<float> yerr(n);
    velquor::core::component_path = ComponentPath::checked;
    rkck(y.data(), dydx.data(), n, 0.0F, 0.3F, yout.data(), yerr.data(), slope);
    std::vector<float> state = y;
    std::vector<float> slope_then_error = dydx;
    rkck(state.data(), slope_then_error.data(), n, 0.0F, 0.3F, state.data(), slope_then_error.data(), slope);
    velquor::core::component_path = ComponentPath::automatic;
    for (std::size_t i = 0; i < y.size(); ++i) {
        ASSERT_EQ(bits(state[i]), bits(yout[i])) << i;
        ASSERT_EQ(bits(slope_then_error[i]), bits(yerr[i])) << i;
    }
}

// The integrator on a coupled linear system of n equations with random
// coefficients, traced, under a forced evaluation path, in float or double;
// its error control the tolerances, with one absolute tolerance or
// (atol_each) one per component, of different sizes.
template <class T>
struct Integration {
    std::string trace;
    std::vector<T> y;
    int nok = 0;
    int nbad = 0;
    long fallbacks = 0;
};

template <class T>
Integration<T> integrate_with(ComponentPath path, int n, T tol, std::uint32_t seed, bool constant, bool atol_each) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<T> coefficient(-1, 1);
    std::vector<T> diagonal(static_cast<std::size_t>(n));
    std::vector<T> coupling(static_cast<std::size_t>(n));
    Integration<T> r;
    r.y.resize(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < r.y.size(); ++i) {
        diagonal[i] = T(-0.5) + T(0.4) * coefficient(gen);
        coupling[i] = coefficient(gen);
        r.y[i] = 4 * coefficient(gen);
    }
    long calls = 0;
    const auto system = [&](T x, const T* y, T* dydx) {
        ++calls;
        for (int i = 0; i < n; ++i) {
            const auto j = static_cast<std::size_t>(i);
            dydx[i] = constant ? coupling[j] : diagonal[j] * y[i] + coupling[j] * y[(i + 1) % n] + T(0.1) * x;
        }
    };
    velquor::Settings<T> s;
    s.tolerance = tol;
    s.first_step = T(0.5);
    s.trace_to = [&](std::string_view text) { r.trace.append(text); };
    std::vector<T> atols(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < atols.size(); ++i) {
        atols[i] = s.atol * static_cast<T>(1 + 30 * (i % 4));
    }
    if (atol_each) {
        s.atol_components = atols;
    }
    velquor::core::component_path = path;
    const long before = ext_fallbacks;
    const auto result = velquor::integrate(system, r.y, T(0), T(6), s);
    r.fallbacks = ext_fallbacks - before;
    velquor::core::component_path = ComponentPath::automatic;
    r.nok = result.nok;
    r.nbad = result.nbad;
    EXPECT_EQ(result.nfev, calls) << "the calls of the system, as the driver counts them";
    return r;
}

struct IntegrationCase {
    int n;
    double tol;
    bool constant;   // a constant slope: every error estimate goes to Ext
    bool atol_each;  // one absolute tolerance per component
};

template <class T, std::size_t N>
void expect_every_path_the_same(const IntegrationCase (&cases)[N], long* fallbacks) {
    for (const auto& c : cases) {
        const auto tol = static_cast<T>(c.tol);
        const Integration<T> exact = integrate_with<T>(ComponentPath::exact, c.n, tol, 5U, c.constant, c.atol_each);
        ASSERT_GT(exact.nok, 0);
        for (const ComponentPath path :
             {ComponentPath::checked, ComponentPath::checked_avx2, ComponentPath::checked_baseline}) {
            const Integration<T> checked = integrate_with<T>(path, c.n, tol, 5U, c.constant, c.atol_each);
            EXPECT_TRUE(checked.trace == exact.trace) << "n " << c.n << " tol " << c.tol;
            EXPECT_EQ(checked.nok, exact.nok);
            EXPECT_EQ(checked.nbad, exact.nbad);
            for (std::size_t i = 0; i < exact.y.size(); ++i) {
                ASSERT_EQ(bits(checked.y[i]), bits(exact.y[i])) << "n " << c.n << " component " << i;
            }
            if (c.constant) {
                EXPECT_GT(checked.fallbacks, 0) << "n " << c.n;
            }
            *fallbacks += checked.fallbacks;
        }
    }
}

TEST(Checked, EveryPathGivesTheSameTraceAndState) {
    const IntegrationCase float_cases[] = {
        {1, 1e-6, false, false},   {7, 1e-3, false, false},   {64, 1e-5, false, false},
        {200, 1e-7, false, false}, {333, 1e-4, false, false}, {130, 1e-6, true, false},
        {7, 1e-3, false, true},    {200, 1e-7, false, true},  {130, 1e-6, true, true},
    };
    const IntegrationCase double_cases[] = {
        {1, 1e-10, false, false},  {7, 1e-6, false, false},   {64, 1e-12, false, false}, {200, 1e-9, false, false},
        {333, 1e-7, false, false}, {130, 1e-10, true, false}, {200, 1e-9, false, true},  {130, 1e-10, true, true},
    };
    long float_fallbacks = 0;
    long double_fallbacks = 0;
    expect_every_path_the_same<float>(float_cases, &float_fallbacks);
    expect_every_path_the_same<double>(double_cases, &double_fallbacks);
    std::printf(
        "every path: the same traces and states; %ld float and %ld double values handed to Ext on the checked "
        "paths\n",
        float_fallbacks, double_fallbacks);
}

}  // namespace
