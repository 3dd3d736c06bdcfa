// Dense output of the damped oscillator y'' + 0.2 y' + y = 0, y(0) = 1,
// y'(0) = 10, in double precision at tolerance 1e-10 (atol and rtol):
// - values at given points: x = 0, 0.5, ..., 10 from one call, no step
//   shortened for them, printed as "x y y'" with the largest difference in
//   y or y' from the exact solution
//       y = e^(-x/10) (cos wx + (10 + 1/10)/w sin wx),  w = sqrt(0.99);
// - the solution object of a second call over [0, 10], evaluated after the
//   call: at a few points, outside its interval (no value), and at 10,000
//   points spread over the interval, most of them between the steps, with
//   the largest difference from the exact solution there.
//
// The output is the same bytes wherever the program is built:
// - the integrator and its dense output round every value they store and
//   nothing else;
// - the system is written with one fused multiply-add, which rounds once
//   by definition, so no compiler can contract it differently;
// - numbers are printed by std::to_chars, which the C++ standard defines
//   exactly (the shortest text that reads back as the same double; for the
//   errors, three significant digits), whatever the C library;
// - the exact solution is computed in long double (64 or more significand
//   bits on x86 and 64-bit Linux), a thousand times finer than the errors'
//   printed digits.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <velquor/velquor.hpp>

namespace {

constexpr double x1 = 0.0;
constexpr double x2 = 10.0;
constexpr int grid_points = 21;  // x = 0, 0.5, ..., 10
constexpr int sweep_points = 10000;

// The exact solution and its derivative at x.
struct Exact {
    long double y;
    long double dy;
};
Exact exact(double x) {
    const long double w = std::sqrt(0.99L);
    const long double b = 10.1L / w;
    const long double xl = x;
    const long double decay = std::exp(-xl / 10);
    const long double c = std::cos(w * xl);
    const long double s = std::sin(w * xl);
    return {decay * (c + b * s), decay * ((b * w - 0.1L) * c - (w + 0.1L * b) * s)};
}

double error_at(double x, double y, double dy) {
    const Exact e = exact(x);
    return static_cast<double>(std::fmax(std::fabs(y - e.y), std::fabs(dy - e.dy)));
}

// The shortest decimal text that reads back as v.
std::string shortest(double v) {
    char text[32];
    char* const end = std::to_chars(text, text + sizeof text, v).ptr;
    return {text, end};
}

std::string three_digits(double v) {
    char text[32];
    char* const end = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific, 3).ptr;
    return {text, end};
}

void oscillator(double /*x*/, const double* y, double* dydx) {
    dydx[0] = y[1];
    dydx[1] = std::fma(-0.2, y[1], -y[0]);
}

std::string counts(const velquor::Result<double>& r) {
    return std::to_string(r.nok + r.nbad) + " steps, " + std::to_string(r.nfev) + " evaluations";
}

// Values at given points.
bool at_points(std::string& out) {
    std::vector<double> xs(grid_points);
    for (std::size_t k = 0; k < xs.size(); ++k) {
        xs[k] = static_cast<double>(k) / 2;
    }
    velquor::Points<double> grid(2, xs);
    std::vector<double> y = {1.0, 10.0};
    const velquor::Result<double> r =
        velquor::integrate(oscillator, y, x1, x2, {.tolerance = 1e-10, .atol = 1e-10, .points = &grid});
    if (!r.reached() || grid.reached() != grid.size()) {
        std::fprintf(stderr, "points: %s at x = %g\n", r.message, r.x);
        return false;
    }
    out += "values at given points: x y y'\n";
    double max_error = 0;
    for (int j = 0; j < grid.size(); ++j) {
        out += shortest(grid.x(j)) + ' ' + shortest(grid.y(0, j)) + ' ' + shortest(grid.y(1, j)) + '\n';
        max_error = std::fmax(max_error, error_at(grid.x(j), grid.y(0, j), grid.y(1, j)));
    }
    out += counts(r) + "; max error at the points: " + three_digits(max_error) + '\n';
    return true;
}

// The solution object, evaluated after the call.
bool solution(std::string& out) {
    velquor::Solution<double> s;
    std::vector<double> y = {1.0, 10.0};
    const velquor::Result<double> r =
        velquor::integrate(oscillator, y, x1, x2, {.tolerance = 1e-10, .atol = 1e-10, .solution = &s});
    if (!r.reached()) {
        std::fprintf(stderr, "solution: %s at x = %g\n", r.message, r.x);
        return false;
    }
    out += "solution over [" + shortest(s.x_start()) + ", " + shortest(s.x_end()) + "]: " + std::to_string(s.steps()) +
           " steps stored; " + counts(r) + '\n';
    for (const double x : {0.1, 2.5, 7.25, 10.0, -1.0, 10.5}) {
        const std::vector<double> v = s(x);
        out += "  at " + shortest(x) + ": " + (v.empty() ? "outside" : shortest(v[0]) + ' ' + shortest(v[1])) + '\n';
    }
    double max_error = 0;
    std::vector<double> v(2);
    for (int k = 0; k <= sweep_points; ++k) {
        const double x = x2 * k / sweep_points;
        if (!s(x, v)) {
            std::fprintf(stderr, "solution: no value at x = %g\n", x);
            return false;
        }
        max_error = std::fmax(max_error, error_at(x, v[0], v[1]));
    }
    out += "max error at " + std::to_string(sweep_points + 1) + " points: " + three_digits(max_error) + '\n';
    return true;
}

}  // namespace

int main() {
    std::string out;
    const bool ok = at_points(out) && solution(out);
    std::fputs(out.c_str(), stdout);
    return ok ? 0 : 1;
}
