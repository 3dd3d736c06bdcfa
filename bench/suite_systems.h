// The suite's systems, each written once in its state type T, and the
// error test and integration of Boost.Odeint that both of the suite's
// translation units use (bench/suite.cpp, and bench/suite_native.cpp built
// with -march=native).
//
// Each system is a type with a constructor from its size n, a call
// operator (x, const T* y, T* dydx) and a static problem(n): the interval,
// the first step and the start.
#ifndef VELQUOR_BENCH_SUITE_SYSTEMS_H
#define VELQUOR_BENCH_SUITE_SYSTEMS_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <type_traits>
#include <vector>

#include "odeint.h"

namespace suite {

// A system's problem: its size, interval, first step and start.
struct Problem {
    int n;
    double x1;
    double x2;
    double h0;
    std::vector<double> start;
};

template <class T>
std::vector<T> in(const std::vector<double>& v) {
    return {v.begin(), v.end()};
}

// What an integration did.
struct Outcome {
    long steps = 0;
    long trials = 0;
    long calls = 0;
    double x = 0;  // where it ended
    bool reached = false;
};

// The error test of a peer: each component's error estimate against
// absolute + relative (|y| + slope |h y'|) at the step's start.
// slope 1 with absolute 1e-30 relative is Velquor's step-scaled control;
// slope 0 is near its tolerances control (which takes the larger of |y| at
// the start and at the end).
struct ErrorTest {
    double absolute;
    double relative;
    double slope;
};

constexpr int max_trials = 10000000;

// ---------------------------------------------------------------------------
// Systems whose size is chosen.

// The coupled chain: q_i' = p_i, p_i' = -k_i q_i - c (2 q_i - q_{i-1} -
// q_{i+1}) - d p_i, with q_{-1} = q_m = 0.
template <class T>
struct Chain {
    std::vector<T> stiffness;
    T coupling = T(0.5);
    T damping = T(0.05);

    explicit Chain(int n) : stiffness(static_cast<std::size_t>(n / 2)) {
        for (std::size_t i = 0; i < stiffness.size(); ++i) {
            stiffness[i] = static_cast<T>(1.0 + 0.5 * std::sin(1.0 + static_cast<double>(i)));
        }
    }
    void operator()(T /*x*/, const T* y, T* dydx) const {
        const auto m = static_cast<std::ptrdiff_t>(stiffness.size());
        for (std::ptrdiff_t i = 0; i < m; ++i) {
            const T q = y[2 * i];
            const T left = i > 0 ? y[2 * i - 2] : T(0);
            const T right = i + 1 < m ? y[2 * i + 2] : T(0);
            dydx[2 * i] = y[2 * i + 1];
            dydx[2 * i + 1] = -stiffness[static_cast<std::size_t>(i)] * q - coupling * (T(2) * q - left - right) -
                              damping * y[2 * i + 1];
        }
    }
    static Problem problem(int n, double x2 = 20.0) {
        Problem p{n, 0.0, x2, 0.1, std::vector<double>(static_cast<std::size_t>(n))};
        for (std::size_t i = 0; i + 1 < p.start.size(); i += 2) {
            p.start[i] = std::cos(0.3 * static_cast<double>(i));
            p.start[i + 1] = std::sin(0.7 * static_cast<double>(i) + 0.2);
        }
        return p;
    }
};

// x_i' = (x_{i+1} - x_{i-2}) x_{i-1} - x_i + 8 on a ring, started near the
// fixed point with a different offset per component.
template <class T>
struct Lorenz96 {
    int n;
    T forcing = T(8);

    explicit Lorenz96(int size) : n(size) {}
    void operator()(T /*x*/, const T* y, T* dydx) const {
        for (int i = 0; i < n; ++i) {
            const T next = y[(i + 1) % n];
            const T before = y[(i + n - 1) % n];
            const T before2 = y[(i + n - 2) % n];
            dydx[i] = (next - before2) * before - y[i] + forcing;
        }
    }
    static Problem problem(int n) {
        Problem p{n, 0.0, 2.0, 0.01, std::vector<double>(static_cast<std::size_t>(n))};
        for (std::size_t i = 0; i < p.start.size(); ++i) {
            p.start[i] = 8.0 + 0.5 * std::sin(1.3 * static_cast<double>(i));
        }
        return p;
    }
};

// u_t = u_xx on n interior points, the ends held at zero, a smooth bump in
// the middle of a zero background (the zeros and the subnormal values at
// its front reach every formula).
template <class T>
struct Heat {
    int n;
    T inverse_square;  // 1 / dx^2

    explicit Heat(int size) : n(size), inverse_square(static_cast<T>((size + 1.0) * (size + 1.0))) {}
    void operator()(T /*x*/, const T* u, T* dudx) const {
        for (int i = 0; i < n; ++i) {
            const T left = i > 0 ? u[i - 1] : T(0);
            const T right = i + 1 < n ? u[i + 1] : T(0);
            dudx[i] = inverse_square * (left - T(2) * u[i] + right);
        }
    }
    static Problem problem(int n) {
        Problem p{n, 0.0, 2e-3, 1e-6, std::vector<double>(static_cast<std::size_t>(n))};
        for (std::size_t i = 0; i < p.start.size(); ++i) {
            const double s = (static_cast<double>(i) + 1.0) / (n + 1.0) - 0.5;
            if (std::fabs(s) < 0.1) {
                const double c = std::cos(5.0 * std::numbers::pi * s);
                p.start[i] = c * c;
            }
        }
        return p;
    }
};

// y_i' = -l_i y_i, rates from 1 to 100, over [0, 10]: most components
// pass through the subnormal range to zero, in float and, for the faster
// ones, in double.
template <class T>
struct Decay {
    std::vector<T> rate;

    explicit Decay(int n) : rate(static_cast<std::size_t>(n)) {
        for (std::size_t i = 0; i < rate.size(); ++i) {
            rate[i] = static_cast<T>(1.0 + 99.0 * static_cast<double>(i) / std::max(1.0, n - 1.0));
        }
    }
    void operator()(T /*x*/, const T* y, T* dydx) const {
        for (std::size_t i = 0; i < rate.size(); ++i) {
            dydx[i] = -rate[i] * y[i];
        }
    }
    static Problem problem(int n) {
        Problem p{n, 0.0, 10.0, 1e-3, std::vector<double>(static_cast<std::size_t>(n))};
        for (std::size_t i = 0; i < p.start.size(); ++i) {
            p.start[i] = 1.0 + 0.01 * static_cast<double>(i % 7);
        }
        return p;
    }
};

// The Brusselator with diffusion on [0, 1], n/2 grid points, the state
// (u_i, v_i) interleaved: u' = a + u^2 v - (b + 1) u + alpha u_xx,
// v' = b u - u^2 v + alpha v_xx, a = 1, b = 3, alpha = 1/50, the ends held
// at u = 1, v = 3; u starts as 1 + sin(2 pi x), v at 3. Over [0, 10].
template <class T>
struct Brusselator {
    std::size_t points;
    T diffusion;  // alpha / dx^2
    T a = T(1);
    T b = T(3);

    explicit Brusselator(int n)
        : points(static_cast<std::size_t>(n / 2)),
          diffusion(static_cast<T>((static_cast<double>(points) + 1.0) * (static_cast<double>(points) + 1.0) / 50.0)) {}
    void operator()(T /*x*/, const T* y, T* dydx) const {
        for (std::size_t i = 0; i < points; ++i) {
            const T u = y[2 * i];
            const T v = y[2 * i + 1];
            const T u_left = i > 0 ? y[2 * i - 2] : a;
            const T u_right = i + 1 < points ? y[2 * i + 2] : a;
            const T v_left = i > 0 ? y[2 * i - 1] : b;
            const T v_right = i + 1 < points ? y[2 * i + 3] : b;
            const T uuv = u * u * v;
            dydx[2 * i] = a + uuv - (b + T(1)) * u + diffusion * (u_left - T(2) * u + u_right);
            dydx[2 * i + 1] = b * u - uuv + diffusion * (v_left - T(2) * v + v_right);
        }
    }
    static Problem problem(int n) {
        Problem p{n, 0.0, 10.0, 1e-3, std::vector<double>(static_cast<std::size_t>(n))};
        const std::size_t points = p.start.size() / 2;
        for (std::size_t i = 0; i < points; ++i) {
            const double x = (static_cast<double>(i) + 1.0) / (static_cast<double>(points) + 1.0);
            p.start[2 * i] = 1.0 + std::sin(2.0 * std::numbers::pi * x);
            p.start[2 * i + 1] = 3.0;
        }
        return p;
    }
};

// The outer solar system's initial values (positions in AU relative to the
// Sun, velocities in AU per 100 days, k^2 = G in those units), in the form
// of class C's fifth problem of the non-stiff test set below.
constexpr double gravity = 2.95912208286;
constexpr std::array<double, 6> planet_mass = {1.00000597682,      0.000954786104043,  0.000285583733151,
                                               0.0000437273164546, 0.0000517759138449, 0.00000277777777778};
constexpr std::array<std::array<double, 3>, 5> planet_position = {{{3.42947415189, 3.35386959711, 1.35494901715},
                                                                   {6.64145542550, 5.97156957878, 2.18231499728},
                                                                   {11.2630437207, 14.6952576794, 6.27960525067},
                                                                   {-30.1552268759, 1.65699966404, 1.43785752721},
                                                                   {-21.1238353380, 28.4465098142, 15.3882659679}}};
constexpr std::array<std::array<double, 3>, 5> planet_velocity = {
    {{-0.557160570446, 0.505696783289, 0.230578543901},
     {-0.415570776342, 0.365682722812, 0.169143213293},
     {-0.325325669158, 0.189706021964, 0.0877265322780},
     {-0.0240476254170, -0.287659532608, -0.117219543175},
     {-0.176860753121, -0.216393453025, -0.0148647893090}}};

// n / 6 bodies of different masses gravitating in 3-D, every body free (the
// Sun moves too): the state holds the positions (3 per body), then the
// velocities. Six bodies: the Sun and the outer planets above, over
// [0, 20] (2000 days); more bodies repeat the planets on orbits of other
// radii and phases, with other masses.
template <class T>
struct NBody {
    std::size_t bodies;
    std::vector<T> mass;  // G m_j

    explicit NBody(int n) : bodies(static_cast<std::size_t>(n / 6)), mass(bodies) {
        for (std::size_t j = 0; j < bodies; ++j) {
            const std::size_t repeat = j / 6;
            mass[j] = static_cast<T>(gravity * planet_mass[j % 6] / (1.0 + static_cast<double>(repeat)));
        }
    }
    void operator()(T /*x*/, const T* y, T* dydx) const {
        const T* q = y;
        const T* v = y + 3 * bodies;
        T* dq = dydx;
        T* dv = dydx + 3 * bodies;
        for (std::size_t i = 0; i < 3 * bodies; ++i) {
            dq[i] = v[i];
            dv[i] = T(0);
        }
        for (std::size_t i = 0; i < bodies; ++i) {
            for (std::size_t j = i + 1; j < bodies; ++j) {
                const T dx = q[3 * j] - q[3 * i];
                const T dy = q[3 * j + 1] - q[3 * i + 1];
                const T dz = q[3 * j + 2] - q[3 * i + 2];
                const T r2 = dx * dx + dy * dy + dz * dz;
                const T inverse_cube = T(1) / (r2 * std::sqrt(r2));
                const T to_i = mass[j] * inverse_cube;
                const T to_j = mass[i] * inverse_cube;
                dv[3 * i] += to_i * dx;
                dv[3 * i + 1] += to_i * dy;
                dv[3 * i + 2] += to_i * dz;
                dv[3 * j] -= to_j * dx;
                dv[3 * j + 1] -= to_j * dy;
                dv[3 * j + 2] -= to_j * dz;
            }
        }
    }
    static Problem problem(int n) {
        Problem p{n, 0.0, 20.0, 1e-3, std::vector<double>(static_cast<std::size_t>(n))};
        const std::size_t bodies = p.start.size() / 6;
        for (std::size_t j = 1; j < bodies; ++j) {
            const auto& q = planet_position[(j - 1) % 5];
            const auto& v = planet_velocity[(j - 1) % 5];
            const std::size_t repeat = (j - 1) / 5;
            const double scale = 1.0 + 0.25 * static_cast<double>(repeat);  // radius; the speed with 1/sqrt of it
            const double turn = 0.7 * static_cast<double>(repeat);          // phase, about the z axis
            const double c = std::cos(turn);
            const double s = std::sin(turn);
            const double slow = 1.0 / std::sqrt(scale);
            p.start[3 * j] = scale * (c * q[0] - s * q[1]);
            p.start[3 * j + 1] = scale * (s * q[0] + c * q[1]);
            p.start[3 * j + 2] = scale * q[2];
            p.start[3 * bodies + 3 * j] = slow * (c * v[0] - s * v[1]);
            p.start[3 * bodies + 3 * j + 1] = slow * (s * v[0] + c * v[1]);
            p.start[3 * bodies + 3 * j + 2] = slow * v[2];
        }
        return p;
    }
};

// ---------------------------------------------------------------------------
// The non-stiff test set of Hull, Enright, Fellen and Sedgwick: 25
// problems in classes A (single equations), B (small systems), C (moderate
// systems), D (orbits of eccentricity 0.1 to 0.9) and E (higher-order
// equations written as systems), each over [0, 20]. Each has a fixed size
// (its constructor's argument is ignored); the first step is 1e-3 for all.

template <int N>
Problem classic_problem(std::array<double, N> start) {
    return {N, 0.0, 20.0, 1e-3, std::vector<double>(start.begin(), start.end())};
}

template <int N>
Problem classic_unit_start() {  // (1, 0, ..., 0)
    std::array<double, N> start{};
    start[0] = 1.0;
    return classic_problem<N>(start);
}

template <class T>
struct A1 {
    static constexpr int size = 1;
    explicit A1(int /*n*/) {}
    void operator()(T /*x*/, const T* y, T* d) const { d[0] = -y[0]; }
    static Problem problem(int /*n*/) { return classic_problem<1>({1.0}); }
};

template <class T>
struct A2 {
    static constexpr int size = 1;
    explicit A2(int /*n*/) {}
    void operator()(T /*x*/, const T* y, T* d) const { d[0] = -y[0] * y[0] * y[0] / T(2); }
    static Problem problem(int /*n*/) { return classic_problem<1>({1.0}); }
};

template <class T>
struct A3 {
    static constexpr int size = 1;
    explicit A3(int /*n*/) {}
    void operator()(T x, const T* y, T* d) const { d[0] = y[0] * std::cos(x); }
    static Problem problem(int /*n*/) { return classic_problem<1>({1.0}); }
};

template <class T>
struct A4 {
    static constexpr int size = 1;
    explicit A4(int /*n*/) {}
    void operator()(T /*x*/, const T* y, T* d) const { d[0] = y[0] / T(4) * (T(1) - y[0] / T(20)); }
    static Problem problem(int /*n*/) { return classic_problem<1>({1.0}); }
};

template <class T>
struct A5 {
    static constexpr int size = 1;
    explicit A5(int /*n*/) {}
    void operator()(T x, const T* y, T* d) const { d[0] = (y[0] - x) / (y[0] + x); }
    static Problem problem(int /*n*/) { return classic_problem<1>({4.0}); }
};

template <class T>
struct B1 {
    static constexpr int size = 2;
    explicit B1(int /*n*/) {}
    void operator()(T /*x*/, const T* y, T* d) const {
        d[0] = T(2) * (y[0] - y[0] * y[1]);
        d[1] = -(y[1] - y[0] * y[1]);
    }
    static Problem problem(int /*n*/) { return classic_problem<2>({1.0, 3.0}); }
};

template <class T>
struct B2 {
    static constexpr int size = 3;
    explicit B2(int /*n*/) {}
    void operator()(T /*x*/, const T* y, T* d) const {
        d[0] = -y[0] + y[1];
        d[1] = y[0] - T(2) * y[1] + y[2];
        d[2] = y[1] - y[2];
    }
    static Problem problem(int /*n*/) { return classic_problem<3>({2.0, 0.0, 1.0}); }
};

template <class T>
struct B3 {
    static constexpr int size = 3;
    explicit B3(int /*n*/) {}
    void operator()(T /*x*/, const T* y, T* d) const {
        d[0] = -y[0];
        d[1] = y[0] - y[1] * y[1];
        d[2] = y[1] * y[1];
    }
    static Problem problem(int /*n*/) { return classic_problem<3>({1.0, 0.0, 0.0}); }
};

template <class T>
struct B4 {
    static constexpr int size = 3;
    explicit B4(int /*n*/) {}
    void operator()(T /*x*/, const T* y, T* d) const {
        const T r = std::sqrt(y[0] * y[0] + y[1] * y[1]);
        d[0] = -y[1] - y[0] * y[2] / r;
        d[1] = y[0] - y[1] * y[2] / r;
        d[2] = y[0] / r;
    }
    static Problem problem(int /*n*/) { return classic_problem<3>({3.0, 0.0, 0.0}); }
};

template <class T>
struct B5 {
    static constexpr int size = 3;
    explicit B5(int /*n*/) {}
    void operator()(T /*x*/, const T* y, T* d) const {
        d[0] = y[1] * y[2];
        d[1] = -y[0] * y[2];
        d[2] = T(-0.51) * y[0] * y[1];
    }
    static Problem problem(int /*n*/) { return classic_problem<3>({0.0, 1.0, 1.0}); }
};

// A radioactive decay chain: y_1' = -y_1, y_i' = y_{i-1} - y_i, y_10' = y_9.
template <class T>
struct C1 {
    static constexpr int size = 10;
    explicit C1(int /*n*/) {}
    void operator()(T /*x*/, const T* y, T* d) const {
        d[0] = -y[0];
        for (int i = 1; i < 9; ++i) {
            d[i] = y[i - 1] - y[i];
        }
        d[9] = y[8];
    }
    static Problem problem(int /*n*/) { return classic_unit_start<10>(); }
};

// The same with rates i: y_i' = (i - 1) y_{i-1} - i y_i, y_10' = 9 y_9.
template <class T>
struct C2 {
    static constexpr int size = 10;
    explicit C2(int /*n*/) {}
    void operator()(T /*x*/, const T* y, T* d) const {
        d[0] = -y[0];
        for (int i = 1; i < 9; ++i) {
            d[i] = T(i) * y[i - 1] - T(i + 1) * y[i];
        }
        d[9] = T(9) * y[8];
    }
    static Problem problem(int /*n*/) { return classic_unit_start<10>(); }
};

// The tridiagonal system y_i' = y_{i-1} - 2 y_i + y_{i+1} (y_0 = y_{N+1} =
// 0): C3 with 10 equations, C4 with 51.
template <class T, int N>
struct Tridiagonal {
    static constexpr int size = N;
    explicit Tridiagonal(int /*n*/) {}
    void operator()(T /*x*/, const T* y, T* d) const {
        for (int i = 0; i < N; ++i) {
            d[i] = (i > 0 ? y[i - 1] : T(0)) - T(2) * y[i] + (i + 1 < N ? y[i + 1] : T(0));
        }
    }
    static Problem problem(int /*n*/) { return classic_unit_start<N>(); }
};
template <class T>
using C3 = Tridiagonal<T, 10>;
template <class T>
using C4 = Tridiagonal<T, 51>;

// The five outer planets about the Sun, in heliocentric coordinates: the
// positions (3 per planet), then the velocities.
template <class T>
struct C5 {
    static constexpr int size = 30;
    explicit C5(int /*n*/) {}
    void operator()(T /*x*/, const T* y, T* d) const {
        const T* q = y;
        T* a = d + 15;
        std::array<T, 5> r3{};
        for (std::size_t i = 0; i < 5; ++i) {
            const T r2 = q[3 * i] * q[3 * i] + q[3 * i + 1] * q[3 * i + 1] + q[3 * i + 2] * q[3 * i + 2];
            r3[i] = r2 * std::sqrt(r2);
        }
        for (std::size_t i = 0; i < 15; ++i) {
            d[i] = y[15 + i];
        }
        const T k2 = T(gravity);
        for (std::size_t i = 0; i < 5; ++i) {
            const T mi = T(planet_mass[i + 1]);
            for (std::size_t c = 0; c < 3; ++c) {
                T sum = -(T(planet_mass[0]) + mi) * q[3 * i + c] / r3[i];
                for (std::size_t j = 0; j < 5; ++j) {
                    if (j != i) {
                        const T dx = q[3 * j] - q[3 * i];
                        const T dy = q[3 * j + 1] - q[3 * i + 1];
                        const T dz = q[3 * j + 2] - q[3 * i + 2];
                        const T d2 = dx * dx + dy * dy + dz * dz;
                        const T d3 = d2 * std::sqrt(d2);
                        sum += T(planet_mass[j + 1]) * ((q[3 * j + c] - q[3 * i + c]) / d3 - q[3 * j + c] / r3[j]);
                    }
                }
                a[3 * i + c] = k2 * sum;
            }
        }
    }
    static Problem problem(int /*n*/) {
        std::array<double, 30> start{};
        for (std::size_t i = 0; i < 5; ++i) {
            for (std::size_t c = 0; c < 3; ++c) {
                start[3 * i + c] = planet_position[i][c];
                start[15 + 3 * i + c] = planet_velocity[i][c];
            }
        }
        return classic_problem<30>(start);
    }
};

// The Kepler orbit y'' = -y / |y|^3 from (1 - e, 0) with velocity
// (0, sqrt((1 + e) / (1 - e))): D1 to D5 for e = 0.1, 0.3, 0.5, 0.7, 0.9.
template <class T, int Tenths>
struct Orbit {
    static constexpr int size = 4;
    explicit Orbit(int /*n*/) {}
    void operator()(T /*x*/, const T* y, T* d) const {
        const T r2 = y[0] * y[0] + y[1] * y[1];
        const T r3 = r2 * std::sqrt(r2);
        d[0] = y[2];
        d[1] = y[3];
        d[2] = -y[0] / r3;
        d[3] = -y[1] / r3;
    }
    static Problem problem(int /*n*/) {
        const double e = Tenths / 10.0;
        return classic_problem<4>({1.0 - e, 0.0, 0.0, std::sqrt((1.0 + e) / (1.0 - e))});
    }
};
template <class T>
using D1 = Orbit<T, 1>;
template <class T>
using D2 = Orbit<T, 3>;
template <class T>
using D3 = Orbit<T, 5>;
template <class T>
using D4 = Orbit<T, 7>;
template <class T>
using D5 = Orbit<T, 9>;

// Bessel's equation of order 1/2 on x + 1: y'' + y'/(x + 1) + (1 - 1/(4 (x + 1)^2)) y = 0, from J_{1/2}(1).
template <class T>
struct E1 {
    static constexpr int size = 2;
    explicit E1(int /*n*/) {}
    void operator()(T x, const T* y, T* d) const {
        const T t = x + T(1);
        d[0] = y[1];
        d[1] = -(y[1] / t + (T(1) - T(0.25) / (t * t)) * y[0]);
    }
    static Problem problem(int /*n*/) { return classic_problem<2>({0.6713967071418031, 0.09540051444747446}); }
};

// Van der Pol's equation: y'' = (1 - y^2) y' - y, from (2, 0).
template <class T>
struct E2 {
    static constexpr int size = 2;
    explicit E2(int /*n*/) {}
    void operator()(T /*x*/, const T* y, T* d) const {
        d[0] = y[1];
        d[1] = (T(1) - y[0] * y[0]) * y[1] - y[0];
    }
    static Problem problem(int /*n*/) { return classic_problem<2>({2.0, 0.0}); }
};

// Duffing's equation: y'' = y^3 / 6 - y + 2 sin(2.78535 x), from rest.
template <class T>
struct E3 {
    static constexpr int size = 2;
    explicit E3(int /*n*/) {}
    void operator()(T x, const T* y, T* d) const {
        d[0] = y[1];
        d[1] = y[0] * y[0] * y[0] / T(6) - y[0] + T(2) * std::sin(T(2.78535) * x);
    }
    static Problem problem(int /*n*/) { return classic_problem<2>({0.0, 0.0}); }
};

// A fall with quadratic drag: y'' = 0.032 - 0.4 y'^2, from (30, 0).
template <class T>
struct E4 {
    static constexpr int size = 2;
    explicit E4(int /*n*/) {}
    void operator()(T /*x*/, const T* y, T* d) const {
        d[0] = y[1];
        d[1] = T(0.032) - T(0.4) * y[1] * y[1];
    }
    static Problem problem(int /*n*/) { return classic_problem<2>({30.0, 0.0}); }
};

// The pursuit curve y'' = sqrt(1 + y'^2) / (25 - x), from (0, 0).
template <class T>
struct E5 {
    static constexpr int size = 2;
    explicit E5(int /*n*/) {}
    void operator()(T x, const T* y, T* d) const {
        d[0] = y[1];
        d[1] = std::sqrt(T(1) + y[1] * y[1]) / (T(25) - x);
    }
    static Problem problem(int /*n*/) { return classic_problem<2>({0.0, 0.0}); }
};

// ---------------------------------------------------------------------------
// Boost.Odeint: the controlled runge_kutta_cash_karp54 on std::vector,
// try_step in a loop with the last step clamped to the end.

template <class T, class F>
Outcome run_odeint(const F& f, const Problem& p, const ErrorTest& test) {
    namespace odeint = boost::numeric::odeint;
    using State = std::vector<T>;
    using Stepper = odeint::runge_kutta_cash_karp54<State, T>;
    using Checker = odeint::default_error_checker<T, typename Stepper::algebra_type, typename Stepper::operations_type>;
    Outcome o;
    auto system = [&f, &o](const State& y, State& dydx, T x) {
        ++o.calls;
        f(x, y.data(), dydx.data());
    };
    odeint::controlled_runge_kutta<Stepper> stepper(
        Checker(static_cast<T>(test.absolute), static_cast<T>(test.relative), T(1), static_cast<T>(test.slope)));
    State y = in<T>(p.start);
    auto x = static_cast<T>(p.x1);
    auto h = static_cast<T>(p.h0);
    const auto end = static_cast<T>(p.x2);
    while (x < end && o.trials < max_trials && h > T(0)) {
        if (x + h > end) {
            h = end - x;
        }
        ++o.trials;
        if (stepper.try_step(system, y, x, h) == odeint::success) {
            ++o.steps;
        }
    }
    o.x = x;
    o.reached = x >= end;
    return o;
}

}  // namespace suite

#endif  // VELQUOR_BENCH_SUITE_SYSTEMS_H
