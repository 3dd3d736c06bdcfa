// The Cash-Karp tableau: every coefficient the nearest float to its published
// fraction, the error weights with their published bit patterns, and the
// order conditions of rooted trees satisfied to float accuracy, by the
// fifth-order weights up to order 5 and by the embedded weights up to order 4.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "CashKarp.h"

namespace {

using velquor::Ext;
namespace ck = velquor::cash_karp;

struct Coefficient {
    const char* name;
    Ext value;
    long long num;
    long long den;
};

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

TEST(Tableau, EachCoefficientIsTheNearestFloatToItsFraction) {
    for (const Coefficient& c : published) {
        const auto f = static_cast<float>(c.value);
        EXPECT_EQ(static_cast<Ext>(f), c.value) << c.name << " is not a float value";
        const Ext exact = static_cast<Ext>(c.num) / static_cast<Ext>(c.den);
        const Ext half_ulp = (static_cast<Ext>(std::nextafter(std::fabs(f), INFINITY)) - std::fabs(f)) / 2;
        EXPECT_LT(velquor::abs(c.value - exact), half_ulp) << c.name << " is not the float nearest " << c.num
                                                         << "/" << c.den;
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
    [[nodiscard]] Ext gamma() const {
        Ext g = order();
        for (const Tree& c : children) {
            g *= c.gamma();
        }
        return g;
    }
    // Phi_i for every stage i: the product over the children u of
    // sum_j A[i][j] Phi_j(u).
    [[nodiscard]] std::vector<Ext> stage_weights() const {
        std::vector<Ext> phi(stages, 1);
        for (const Tree& c : children) {
            const std::vector<Ext> child = c.stage_weights();
            for (int i = 0; i < stages; ++i) {
                Ext sum = 0;
                for (int j = 0; j < stages; ++j) {
                    sum += A[i][j] * child[static_cast<std::size_t>(j)];
                }
                phi[static_cast<std::size_t>(i)] *= sum;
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
    const std::vector<Ext> phi = t.stage_weights();
    Ext sum = 0;
    for (int i = 0; i < stages; ++i) {
        sum += weights[static_cast<std::size_t>(i)] * phi[static_cast<std::size_t>(i)];
    }
    return static_cast<double>(velquor::abs(sum - 1 / t.gamma()));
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

}  // namespace
