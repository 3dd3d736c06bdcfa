// The systems and the cases of the reference test (reference_test.cpp),
// drawn from its fixed seeds: shared with tests/numeric/power/, which runs the
// integrator on the same cases to collect every base of the step control's
// powers. Only the raw output of std::mt19937, which the standard fixes,
// and exact conversions go into a case, so every platform draws the same
// cases (Draw::decades uses the C library's pow, whose result is rounded to
// float).
#ifndef VELQUOR_TESTS_REFERENCE_CASES_H
#define VELQUOR_TESTS_REFERENCE_CASES_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <velquor/ODESolver.h>

namespace reference_cases {

using L = long double;

// ---------------------------------------------------------------------------
// The systems: fixed coefficients, each with a start state and the range of
// interval lengths it is integrated over.

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A damped rotation.
inline void spiral(float /*x*/, float* y, float* dydx) {
    dydx[0] = -0.3F * y[0] + 2.0F * y[1];
    dydx[1] = -2.0F * y[0] - 0.3F * y[1];
}

// Three coupled modes, one fast (rate 40), which keeps the step small.
inline void modes(float /*x*/, float* y, float* dydx) {
    dydx[0] = -y[0] + 0.5F * y[1];
    dydx[1] = -40.0F * y[1] + y[2];
    dydx[2] = 0.2F * y[0] - 0.05F * y[2] + 0.7F * y[1];
}

// Van der Pol with mu = 3: slow phases and sharp turns.
inline void van_der_pol(float /*x*/, float* y, float* dydx) {
    dydx[0] = y[1];
    dydx[1] = 3.0F * (1.0F - y[0] * y[0]) * y[1] - y[0];
}

// y' = -y^3 + a polynomial in x.
inline void cubic(float x, float* y, float* dydx) { dydx[0] = -y[0] * y[0] * y[0] + 0.5F * x - 0.25F * x * x; }

// y' = y^2 + 1/4: from y = 1 it blows up within about one unit of x and then
// overflows: steps shrink towards the pole and end in an underflow or below
// hmin; trials past it, with infinite and NaN errors, are rejected.
inline void blowup(float /*x*/, float* y, float* dydx) { dydx[0] = y[0] * y[0] + 0.25F; }

// A rotation whose second derivative is NaN for x in [1.5, 1.75].
inline void nan_window(float x, float* y, float* dydx) {
    dydx[0] = -y[1];
    dydx[1] = x >= 1.5F && x <= 1.75F ? nan : y[0];
}

// Zero at x = 0 and huge beyond.
inline void switch_on(float x, float* /*y*/, float* dydx) { dydx[0] = x > 0.0F ? 1e21F : 0.0F; }

// A constant derivative: every stage sees the same slope, so the error
// estimate is the slope times a sum of error weights that nearly cancels,
// which the library's double evaluation cannot place and hands to Ext.
inline void constant_slope(float /*x*/, float* /*y*/, float* dydx) {
    dydx[0] = 0.75F;
    dydx[1] = -1.25F;
}

struct System {
    const char* name;
    DerivFunc rhs;
    int n;
    float y0[3];
    float span_lo;
    float span_hi;
};

inline const System systems[] = {
    {"spiral", spiral, 2, {1.0F, -0.5F, 0.0F}, 0.1F, 20.0F},
    {"modes", modes, 3, {1.0F, 2.0F, -1.0F}, 0.1F, 10.0F},
    {"van_der_pol", van_der_pol, 2, {2.0F, 0.0F, 0.0F}, 0.5F, 15.0F},
    {"cubic", cubic, 1, {3.0F, 0.0F, 0.0F}, 0.1F, 8.0F},
    {"blowup", blowup, 1, {1.0F, 0.0F, 0.0F}, 0.5F, 3.0F},
    {"nan_window", nan_window, 2, {1.0F, 0.0F, 0.0F}, 0.5F, 8.0F},
    {"constant_slope", constant_slope, 2, {1.0F, -2.0F, 0.0F}, 0.5F, 10.0F},
};
constexpr int max_n = 3;

// ---------------------------------------------------------------------------
// Drawing the cases: only the raw output of the fixed-seed generator, which
// the standard fixes, so every platform draws the same cases.

class Draw {
public:
    explicit Draw(std::uint32_t seed) : gen_(seed) {}

    // Uniform in [0, 1).
    double unit() { return static_cast<double>(gen_() >> 8U) * 0x1p-24; }
    float uniform(double lo, double hi) { return static_cast<float>(lo + (hi - lo) * unit()); }
    // 10^u with u uniform in [lo, hi).
    float decades(double lo, double hi) { return static_cast<float>(std::pow(10.0, lo + (hi - lo) * unit())); }
    float sign() { return (gen_() & 1U) != 0 ? -1.0F : 1.0F; }
    template <typename T, std::size_t N>
    T pick(const T (&choices)[N]) {
        return choices[gen_() % N];
    }

private:
    std::mt19937 gen_;
};

// A random state for a system: mostly moderate, sometimes huge (which makes
// the blow-up system overflow), sometimes zero.
inline void random_state(Draw& draw, int n, float* y) {
    for (int i = 0; i < n; ++i) {
        const double kind = draw.unit();
        const float sign = draw.sign();  // drawn first: the order of operands is not fixed
        y[i] = kind < 0.05 ? 0.0F : sign * (kind < 0.9 ? draw.decades(-3, 2) : draw.decades(10, 25));
    }
}

struct Params {
    float x1;
    float x2;
    float tol;
    float hstart;
    float hmin;
    float dxsample;
    int maxrec;
};

inline Params draw_params(Draw& draw, const System& sys) {
    Params p{};
    p.x1 = draw.unit() < 0.5 ? 0.0F : draw.uniform(-5, 5);
    const float span = draw.unit() < 0.05 ? 0.0F : draw.uniform(sys.span_lo, sys.span_hi);
    p.x2 = (float)((L)p.x1 + (L)span);
    p.tol = draw.decades(-7, -2);
    // hstart: zero, tiny (1e-44 is subnormal), moderate, huge.
    const float hstarts[] = {0.0F, 1e-44F, 1e-30F, 1e-6F, draw.uniform(0.01, 2), draw.uniform(0.01, 2), 1e30F, 3e38F};
    p.hstart = draw.pick(hstarts);
    // hmin: below zero no proposal fails, so h = 0 runs to the step limit.
    const float hmins[] = {0.0F, 0.0F, 1e-8F, 1e-4F, -1.0F};
    p.hmin = draw.pick(hmins);
    const float dxsamples[] = {0.0F, draw.uniform(0, 1), draw.uniform(0, 5)};
    p.dxsample = draw.pick(dxsamples);
    const int maxrecs[] = {0, 1, 5, 100};
    p.maxrec = draw.pick(maxrecs);
    return p;
}

// The rkstep calls of the reference test: a system, a state, its derivative
// and error scale, a step and a tolerance.
struct RkstepCase {
    const System* sys;
    float x;
    float y[max_n];
    float dydx[max_n];
    float yscale[max_n];
    float h;
    float tol;
};

// 100 per system, drawn from seed 7.
inline std::vector<RkstepCase> rkstep_cases() {
    Draw draw(7U);
    std::vector<RkstepCase> cases;
    for (const System& sys : systems) {
        for (int k = 0; k < 100; ++k) {
            RkstepCase c{&sys, 0.0F, {}, {}, {}, 0.0F, 0.0F};
            const float xs[] = {0.0F, draw.uniform(-5, 5), draw.decades(3, 7)};
            c.x = draw.pick(xs);
            random_state(draw, sys.n, c.y);
            sys.rhs(c.x, c.y, c.dydx);
            const float hs[] = {0.0F, 1e-30F, 1e-44F, draw.decades(-7, 1), draw.decades(-3, 1), 10.0F};
            c.h = draw.pick(hs);
            c.tol = draw.decades(-7, -2);
            const bool driver_scale = draw.unit() < 0.7;
            for (int i = 0; i < sys.n; ++i) {
                c.yscale[i] = driver_scale ? (float)(fabsl((L)c.y[i]) + fabsl((L)c.dydx[i] * (L)c.h) + (L)1e-30)
                                           : draw.decades(-6, 2);
            }
            cases.push_back(c);
        }
    }
    return cases;
}

// Steps of the smallest subnormal size from x = 0 on switch_on, whose error
// (|yerr| = 2.0143404e-26) does not fall with h, with the scale that rejects
// the trial by the factor excess: the shrunk step rounds back to the same
// subnormal, which the library reports as an underflow.
struct SubnormalStepCase {
    float excess;
    float h;
    float tol;
    float yscale;
};

inline std::vector<SubnormalStepCase> subnormal_step_cases() {
    std::vector<SubnormalStepCase> cases;
    for (const float excess : {2.0F, 4.0F, 8.0F}) {
        const float tol = 1e-3F;
        cases.push_back(
            {excess, std::numeric_limits<float>::denorm_min(), tol, (float)(2.0143404e-26L / ((L)excess * (L)tol))});
    }
    return cases;
}

// The ODESolve calls: 60 per system, drawn from seed 1234567.
struct OdeSolveCase {
    const System* sys;
    Params p;
};

inline std::vector<OdeSolveCase> odesolve_cases() {
    Draw draw(1234567U);
    std::vector<OdeSolveCase> cases;
    for (const System& sys : systems) {
        for (int k = 0; k < 60; ++k) {
            cases.push_back({&sys, draw_params(draw, sys)});
        }
    }
    return cases;
}

}  // namespace reference_cases

#endif  // VELQUOR_TESTS_REFERENCE_CASES_H
