// How the end error of an integration grows with the distance of its
// interval from x = 0. The oscillator y'' = -y, as y0' = y1, y1' = -y0, from
// y = (1, 0) at x1 over an interval of fixed length, at every x1 of a list:
// the system does not depend on x, so the exact end state, (cos L, -sin L)
// for the length L, is the same for every x1, and only the arithmetic on x
// differs. Prints two Markdown tables: the end error (the larger of the two
// components' errors) and the steps taken, one row for each integrator; and
// that error split into its phase and its amplitude.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <limits>
#include <numbers>
#include <vector>

#include <velquor/velquor.hpp>

namespace {

constexpr double length = 100.0;
constexpr double tol = 1e-6;
constexpr double hstart = 0.1;
constexpr double starts[] = {0.0, 1e2, 1e4, 1e5, 1e6};

// What one integration over [x1, x1 + length] gives.
struct Outcome {
    bool ok = false;
    double y0 = 0.0;  // y and y' at the end
    double y1 = 0.0;
    int steps = 0;
};

// One integration with the quiet C++ interface in T, float or double (in
// float the same bits as ODESolve, without its trace).
template <typename T>
Outcome integrate_in(double x1) {
    std::vector<T> y = {T(1), T(0)};
    const auto oscillator = [](T /*x*/, const T* s, T* dydx) {
        dydx[0] = s[1];
        dydx[1] = -s[0];
    };
    const auto r = velquor::integrate(oscillator, y, static_cast<T>(x1), static_cast<T>(x1 + length),
                                      {.tolerance = static_cast<T>(tol),
                                       .first_step = static_cast<T>(hstart),
                                       .error_control = velquor::ErrorControl::step_scaled});
    return {r.reached(), static_cast<double>(y[0]), static_cast<double>(y[1]), r.nok + r.nbad};
}

// The integrators measured, one row of the table each.
struct Integrator {
    const char* name;
    Outcome (*integrate)(double x1);
};
constexpr Integrator integrators[] = {
    {"single precision", integrate_in<float>},
    {"double precision", integrate_in<double>},
};

// The spacing of floats, or doubles, at x: how finely an x of that type can
// advance there.
template <typename T>
double spacing(double x) {
    const auto v = static_cast<T>(x);
    return static_cast<double>(std::nextafter(v, std::numeric_limits<T>::infinity()) - v);
}

// The end state against the exact one: the larger component error, and the
// error split into phase (the state is that of another x: the angle of
// (y, -y') against the exact angle) and amplitude (the radius against 1).
struct EndError {
    double largest = 0.0;
    double phase = 0.0;
    double amplitude = 0.0;
};

EndError end_error(const Outcome& o) {
    const double exact0 = std::cos(length);
    const double exact1 = -std::sin(length);
    EndError e;
    e.largest = std::max(std::fabs(o.y0 - exact0), std::fabs(o.y1 - exact1));
    e.phase = std::remainder(std::atan2(-o.y1, o.y0) - length, 2.0 * std::numbers::pi);
    e.amplitude = std::hypot(o.y0, o.y1) - 1.0;
    return e;
}

}  // namespace

int main() {
    Outcome outcomes[std::size(integrators)][std::size(starts)];
    for (std::size_t i = 0; i < std::size(integrators); ++i) {
        for (std::size_t j = 0; j < std::size(starts); ++j) {
            outcomes[i][j] = integrators[i].integrate(starts[j]);
        }
    }

    std::printf("| x1 |");
    for (const double x1 : starts) {
        std::printf(" %g |", x1);
    }
    std::printf("\n|---|");
    for (std::size_t j = 0; j < std::size(starts); ++j) {
        std::printf("---:|");
    }
    std::printf("\n| spacing of floats at x1 + %g |", length);
    for (const double x1 : starts) {
        std::printf(" %.2e |", spacing<float>(x1 + length));
    }
    std::printf("\n| spacing of doubles at x1 + %g |", length);
    for (const double x1 : starts) {
        std::printf(" %.2e |", spacing<double>(x1 + length));
    }
    std::printf("\n");
    for (std::size_t i = 0; i < std::size(integrators); ++i) {
        std::printf("| %s: end error (steps) |", integrators[i].name);
        for (const Outcome& o : outcomes[i]) {
            if (o.ok) {
                std::printf(" %.2e (%d) |", end_error(o).largest, o.steps);
            } else {
                std::printf(" failed after %d steps |", o.steps);
            }
        }
        std::printf("\n");
    }

    std::printf("\n| integrator | x1 | phase error (rad) | amplitude error |\n");
    std::printf("|---|---:|---:|---:|\n");
    for (std::size_t i = 0; i < std::size(integrators); ++i) {
        for (std::size_t j = 0; j < std::size(starts); ++j) {
            const Outcome& o = outcomes[i][j];
            if (!o.ok) {
                continue;
            }
            const EndError e = end_error(o);
            std::printf("| %s | %g | %.2e | %.2e |\n", integrators[i].name, starts[j], e.phase, e.amplitude);
        }
    }
    return 0;
}
