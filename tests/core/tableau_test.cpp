// The Cash-Karp tableau: every coefficient the nearest float to its published
// fraction, the error weights with their published bit patterns, and the
// order conditions of rooted trees, by the fifth-order weights up to order 5
// and by the embedded weights up to order 4: exactly on the published
// fractions, and to float accuracy on the constants the step uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/CashKarp.h"

namespace {

using velquor::Ext;
using ck = velquor::cash_karp::Tableau<float>;

// An exact rational number over 64-bit integers, kept in lowest terms with a
// positive denominator. Every operation checks for overflow and throws, so a
// result is either exact or a test failure.
class Fraction {
public:
    Fraction(long long num = 0, long long den = 1) : num_(num), den_(den) {  // NOLINT: implicit from integers
        if (den_ == 0) {
            throw std::domain_error("Fraction: zero denominator");
        }
        if (den_ < 0) {
            num_ = checked_mul(num_, -1);
            den_ = checked_mul(den_, -1);
        }
        const long long g = std::gcd(num_, den_);
        num_ /= g;
        den_ /= g;
    }

    friend Fraction operator+(const Fraction& a, const Fraction& b) {
        const long long g = std::gcd(a.den_, b.den_);
        const long long den = checked_mul(a.den_ / g, b.den_);
        return {checked_add(checked_mul(a.num_, b.den_ / g), checked_mul(b.num_, a.den_ / g)), den};
    }
    friend Fraction operator-(const Fraction& a, const Fraction& b) {
        return a + Fraction(checked_mul(b.num_, -1), b.den_);
    }
    friend Fraction operator*(const Fraction& a, const Fraction& b) {
        const long long g1 = std::gcd(a.num_, b.den_) == 0 ? 1 : std::gcd(a.num_, b.den_);
        const long long g2 = std::gcd(b.num_, a.den_) == 0 ? 1 : std::gcd(b.num_, a.den_);
        return {checked_mul(a.num_ / g1, b.num_ / g2), checked_mul(a.den_ / g2, b.den_ / g1)};
    }
    friend bool operator==(const Fraction& a, const Fraction& b) { return a.num_ == b.num_ && a.den_ == b.den_; }
    friend bool operator<(const Fraction& a, const Fraction& b) { return (a - b).num_ < 0; }
    friend Fraction abs(const Fraction& a) { return {a.num_ < 0 ? checked_mul(a.num_, -1) : a.num_, a.den_}; }
    friend std::ostream& operator<<(std::ostream& out, const Fraction& a) { return out << a.num_ << "/" << a.den_; }

    // The value of a finite float, exactly.
    static Fraction of(float f) {
        int exponent = 0;
        const float mantissa = std::frexp(f, &exponent);  // f = mantissa 2^exponent, 0.5 <= |mantissa| < 1
        const auto m = static_cast<long long>(std::ldexp(mantissa, 24));
        const int shift = exponent - 24;  // f = m 2^shift exactly
        if (shift >= 0) {
            return checked_mul(m, 1LL << shift);
        }
        if (shift <= -63) {
            throw std::overflow_error("Fraction: float too small");
        }
        return {m, 1LL << -shift};
    }

private:
    static long long checked_mul(long long a, long long b) {
        long long r = 0;
        if (__builtin_mul_overflow(a, b, &r)) {
            throw std::overflow_error("Fraction: 64-bit overflow");
        }
        return r;
    }
    static long long checked_add(long long a, long long b) {
        long long r = 0;
        if (__builtin_add_overflow(a, b, &r)) {
            throw std::overflow_error("Fraction: 64-bit overflow");
        }
        return r;
    }

    long long num_;
    long long den_;
};

// Whether f is the float nearest to r: nearer than both neighbours, or as
// near as one of them and even (ties round to even).
bool is_nearest_float(float f, const Fraction& r) {
    const Fraction d = abs(Fraction::of(f) - r);
    const bool even = (std::bit_cast<std::uint32_t>(f) & 1U) == 0;
    const float neighbours[] = {std::nextafter(f, -INFINITY), std::nextafter(f, INFINITY)};
    return std::ranges::none_of(neighbours, [&](float neighbour) {
        const Fraction dn = abs(Fraction::of(neighbour) - r);
        return dn < d || (dn == d && !even);
    });
}

struct Coefficient {
    const char* name;
    Ext value;
    long long num;
    long long den;
};

// clang-format off
const Coefficient published[] = {
    {"a2", ck::a2, 1, 5},           {"a3", ck::a3, 3, 10},          {"a4", ck::a4, 3, 5},
    {"a5", ck::a5, 1, 1},           {"a6", ck::a6, 7, 8},           {"b21", ck::b21, 1, 5},
    {"b31", ck::b31, 3, 40},        {"b32", ck::b32, 9, 40},        {"b41", ck::b41, 3, 10},
    {"b42", ck::b42, -9, 10},       {"b43", ck::b43, 6, 5},         {"b51", ck::b51, -11, 54},
    {"b52", ck::b52, 5, 2},         {"b53", ck::b53, -70, 27},      {"b54", ck::b54, 35, 27},
    {"b61", ck::b61, 1631, 55296},  {"b62", ck::b62, 175, 512},     {"b63", ck::b63, 575, 13824},
    {"b64", ck::b64, 44275, 110592}, {"b65", ck::b65, 253, 4096},   {"c1", ck::c1, 37, 378},
    {"c3", ck::c3, 250, 621},       {"c4", ck::c4, 125, 594},       {"c6", ck::c6, 512, 1771},
    {"e5", ck::e5, -277, 14336},
};
// clang-format on

TEST(Tableau, EachCoefficientIsTheNearestFloatToItsFraction) {
    for (const Coefficient& c : published) {
        const auto f = static_cast<float>(c.value);
        EXPECT_EQ(static_cast<Ext>(f), c.value) << c.name << " is not a float value";
        EXPECT_TRUE(is_nearest_float(f, Fraction(c.num, c.den)))
            << c.name << " = " << Fraction::of(f) << " is not the float nearest " << c.num << "/" << c.den;
    }
}

TEST(Tableau, ErrorWeightsHaveThePublishedBitPatterns) {
    const struct {
        const char* name;
        Ext value;
        std::uint32_t bits;
    } weights[] = {{"e1", ck::e1, 0xBB8CB2CDU},
                   {"e3", ck::e3, 0x3C98EED6U},
                   {"e4", ck::e4, 0xBD0BE623U},
                   {"e5", ck::e5, 0xBC9E4925U},
                   {"e6", ck::e6, 0x3D2029A0U}};
    for (const auto& w : weights) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(w.value)), w.bits) << w.name;
    }
}

// Stage matrix A (row i: stage i + 1) and weight vectors, from the header.
constexpr int stages = 6;
const Ext A[stages][stages] = {
    {0, 0, 0, 0, 0, 0},
    {ck::b21, 0, 0, 0, 0, 0},
    {ck::b31, ck::b32, 0, 0, 0, 0},
    {ck::b41, ck::b42, ck::b43, 0, 0, 0},
    {ck::b51, ck::b52, ck::b53, ck::b54, 0, 0},
    {ck::b61, ck::b62, ck::b63, ck::b64, ck::b65, 0},
};
const Ext nodes[stages] = {0, ck::a2, ck::a3, ck::a4, ck::a5, ck::a6};
const std::vector<Ext> fifth = {ck::c1, 0, ck::c3, ck::c4, 0, ck::c6};
const std::vector<Ext> fourth = {ck::c1 - ck::e1, 0, ck::c3 - ck::e3, ck::c4 - ck::e4, -ck::e5, ck::c6 - ck::e6};

TEST(Tableau, NodesAreTheRowSumsOfTheCouplings) {
    for (int i = 0; i < stages; ++i) {
        Ext sum = 0;
        for (int j = 0; j < i; ++j) {
            sum += A[i][j];
        }
        EXPECT_NEAR(static_cast<double>(sum), static_cast<double>(nodes[i]), 3e-7) << "stage " << i + 1;
    }
}

// A rooted tree, held in canonical form (children sorted), for the order
// conditions sum_i w_i Phi_i(t) = 1 / gamma(t).
struct Tree {
    std::vector<Tree> children;

    [[nodiscard]] std::string key() const {
        std::vector<std::string> keys;
        for (const Tree& c : children) {
            keys.push_back(c.key());
        }
        std::sort(keys.begin(), keys.end());
        std::string k = "[";
        for (const std::string& s : keys) {
            k += s;
        }
        return k + "]";
    }
    [[nodiscard]] int order() const {
        int n = 1;
        for (const Tree& c : children) {
            n += c.order();
        }
        return n;
    }
    [[nodiscard]] long long gamma() const {
        long long g = order();
        for (const Tree& c : children) {
            g *= c.gamma();
        }
        return g;
    }
    // Phi_i for every stage i: the product over the children u of
    // sum_j a[i][j] Phi_j(u), in the arithmetic of Num.
    template <typename Num>
    [[nodiscard]] std::vector<Num> stage_weights(const Num (&a)[stages][stages]) const {
        std::vector<Num> phi(stages, Num(1));
        for (const Tree& c : children) {
            const std::vector<Num> child = c.stage_weights(a);
            for (int i = 0; i < stages; ++i) {
                Num sum(0);
                for (int j = 0; j < stages; ++j) {
                    sum = sum + a[i][j] * child[static_cast<std::size_t>(j)];
                }
                phi[static_cast<std::size_t>(i)] = phi[static_cast<std::size_t>(i)] * sum;
            }
        }
        return phi;
    }
    // Every tree made by attaching one leaf to one node of this tree.
    [[nodiscard]] std::vector<Tree> grown() const {
        std::vector<Tree> out;
        Tree with_leaf = *this;
        with_leaf.children.push_back(Tree{});
        out.push_back(with_leaf);
        for (std::size_t c = 0; c < children.size(); ++c) {
            for (const Tree& g : children[c].grown()) {
                Tree t = *this;
                t.children[c] = g;
                out.push_back(t);
            }
        }
        return out;
    }
};

// All rooted trees of order 1 to max_order, without repeats.
std::vector<Tree> trees_up_to(int max_order) {
    std::vector<Tree> all = {Tree{}};
    std::vector<Tree> last = all;
    for (int order = 2; order <= max_order; ++order) {
        std::vector<Tree> next;
        std::vector<std::string> seen;
        for (const Tree& t : last) {
            for (const Tree& g : t.grown()) {
                if (std::find(seen.begin(), seen.end(), g.key()) == seen.end()) {
                    seen.push_back(g.key());
                    next.push_back(g);
                }
            }
        }
        all.insert(all.end(), next.begin(), next.end());
        last = next;
    }
    return all;
}

double residual(const Tree& t, const std::vector<Ext>& weights) {
    const std::vector<Ext> phi = t.stage_weights(A);
    Ext sum = 0;
    for (int i = 0; i < stages; ++i) {
        sum += weights[static_cast<std::size_t>(i)] * phi[static_cast<std::size_t>(i)];
    }
    return static_cast<double>(velquor::abs(sum - 1 / static_cast<Ext>(t.gamma())));
}

TEST(Tableau, SatisfiesTheOrderConditions) {
    const std::vector<Tree> trees = trees_up_to(5);
    ASSERT_EQ(trees.size(), 17U);  // 1 + 1 + 2 + 4 + 9 rooted trees
    double fourth_at_order5 = 0;
    for (const Tree& t : trees) {
        EXPECT_LT(residual(t, fifth), 1e-6) << "fifth order, tree " << t.key();
        if (t.order() <= 4) {
            EXPECT_LT(residual(t, fourth), 1e-6) << "fourth order, tree " << t.key();
        } else {
            fourth_at_order5 = std::max(fourth_at_order5, residual(t, fourth));
        }
    }
    // The embedded formula is of order 4 only; otherwise yerr would not
    // estimate the error.
    EXPECT_GT(fourth_at_order5, 1e-4);
}

// The published tableau in exact arithmetic: the fractions of the table
// above, looked up by name, and the fourth-order weights, which the header
// holds only as doubles inside the error weights.
Fraction published_fraction(const std::string& name) {
    for (const Coefficient& c : published) {
        if (name == c.name) {
            return {c.num, c.den};
        }
    }
    throw std::invalid_argument("no published coefficient " + name);
}

struct ExactTableau {
    Fraction a[stages][stages];
    Fraction nodes[stages];
    std::vector<Fraction> fifth;
    std::vector<Fraction> fourth{
        Fraction(2825, 27648), 0, Fraction(18575, 48384), Fraction(13525, 55296), Fraction(277, 14336), Fraction(1, 4)};

    ExactTableau() {
        // Stage i + 1 (a single digit) is named by its digit.
        const auto digit = [](int k) { return static_cast<char>('1' + k); };
        for (int i = 1; i < stages; ++i) {
            nodes[i] = published_fraction({'a', digit(i)});
            for (int j = 0; j < i; ++j) {
                a[i][j] = published_fraction({'b', digit(i), digit(j)});
            }
        }
        fifth = {published_fraction("c1"), 0, published_fraction("c3"),
                 published_fraction("c4"), 0, published_fraction("c6")};
    }
};

TEST(TableauExact, NodesAreTheRowSumsOfTheCouplings) {
    const ExactTableau t;
    for (int i = 0; i < stages; ++i) {
        Fraction sum;
        for (int j = 0; j < i; ++j) {
            sum = sum + t.a[i][j];
        }
        EXPECT_EQ(sum, t.nodes[i]) << "stage " << i + 1;
    }
}

Fraction exact_residual(const Tree& tree, const ExactTableau& t, const std::vector<Fraction>& weights) {
    const std::vector<Fraction> phi = tree.stage_weights(t.a);
    Fraction sum;
    for (std::size_t i = 0; i < phi.size(); ++i) {
        sum = sum + weights[i] * phi[i];
    }
    return sum - Fraction(1, tree.gamma());
}

// Exactly zero for the fifth-order weights on all 17 trees up to order 5 and
// for the fourth-order weights on the 8 trees up to order 4; the fourth-order
// weights miss at least one condition of order 5. The error weight of stage 5,
// held directly as a float, is the difference of its two weights.
TEST(TableauExact, PublishedFractionsSatisfyTheOrderConditionsExactly) {
    const ExactTableau t;
    const std::vector<Tree> trees = trees_up_to(5);
    int fourth_missed_at_order5 = 0;
    for (const Tree& tree : trees) {
        EXPECT_EQ(exact_residual(tree, t, t.fifth), Fraction(0)) << "fifth order, tree " << tree.key();
        const Fraction r4 = exact_residual(tree, t, t.fourth);
        if (tree.order() <= 4) {
            EXPECT_EQ(r4, Fraction(0)) << "fourth order, tree " << tree.key();
        } else if (!(r4 == Fraction(0))) {
            ++fourth_missed_at_order5;
        }
    }
    EXPECT_GT(fourth_missed_at_order5, 0);
    EXPECT_EQ(t.fifth[4] - t.fourth[4], published_fraction("e5"));
}

}  // namespace
