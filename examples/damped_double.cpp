// The damped oscillator y'' + 0.2 y' + y = 0, y(0) = 1, y'(0) = 10, in
// double precision: integrated from x = 0 to 100 at tolerance 1e-10 with
// first step 1 under the step's own error scale (the program's control), its samples (the starts of steps at least 0.5
// apart, then the end point) printed as "x y y'", then the step counts and, last, the largest difference in y or y'
// from the exact solution
//     y = e^(-x/10) (cos wx + (10 + 1/10)/w sin wx),  w = sqrt(0.99),
// over the start and every accepted step.
//
// The output is the same bytes wherever the program is built:
// - the integrator rounds every value it stores and nothing else;
// - the system is written with one fused multiply-add, which rounds once
//   by definition, so no compiler can contract it differently;
// - numbers are printed by std::to_chars, which the C++ standard defines
//   exactly (the shortest text that reads back as the same double; for the
//   error, printf's "%.3e"), whatever the C library;
// - the exact solution is computed in long double (64 or more significand
//   bits on x86 and 64-bit Linux), a thousand times finer than the error's
//   printed digits.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <velquor/velquor.hpp>

namespace {

constexpr double x1 = 0.0;
constexpr double x2 = 100.0;
constexpr int capacity = 256;  // samples: at most 201 step starts 0.5 apart, and the end point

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

// The shortest decimal text that reads back as v.
std::string shortest(double v) {
    char text[32];
    char* const end = std::to_chars(text, text + sizeof text, v).ptr;
    return {text, end};
}

}  // namespace

int main() {
    std::vector<double> y = {1.0, 10.0};
    velquor::Samples<double> samples(2, capacity, 0.5);
    double max_error = 0;
    const auto observe = [&](double x, const double* state, double /*h*/) {
        const Exact e = exact(x);
        max_error =
            std::fmax(max_error, static_cast<double>(std::fmax(std::fabs(state[0] - e.y), std::fabs(state[1] - e.dy))));
    };
    const auto oscillator = [](double /*x*/, const double* state, double* dydx) {
        dydx[0] = state[1];
        dydx[1] = std::fma(-0.2, state[1], -state[0]);
    };
    const velquor::Result<double> r = velquor::integrate(oscillator, y, x1, x2,
                                                         {.tolerance = 1e-10,
                                                          .first_step = 1.0,
                                                          .samples = &samples,
                                                          .error_control = velquor::ErrorControl::step_scaled},
                                                         observe);

    std::string out = "x y y'\n";
    for (int j = 0; j < samples.size(); ++j) {
        out += shortest(samples.x(j)) + ' ' + shortest(samples.y(0, j)) + ' ' + shortest(samples.y(1, j)) + '\n';
    }
    out += "nok: " + std::to_string(r.nok) + " nbad: " + std::to_string(r.nbad) +
           " evaluations: " + std::to_string(r.nfev) + '\n';
    char error[32];
    char* const end = std::to_chars(error, error + sizeof error, max_error, std::chars_format::scientific, 3).ptr;
    out += "max error: " + std::string(error, end) + '\n';
    std::fputs(out.c_str(), stdout);
    if (!r.reached() || samples.filled()) {
        std::fprintf(stderr, "%s\n", r.reached() ? "samples: storage full" : r.message);
        return 1;
    }
    return 0;
}
