#include <cstdio>
#include <vector>

#include <velquor/velquor.hpp>

int main() {
    const double damping = 0.2;  // y'' + 0.2 y' + y = 0 as a system of two
    const auto oscillator = [damping](double /*x*/, const double* y, double* dydx) {
        dydx[0] = y[1];
        dydx[1] = -damping * y[1] - y[0];
    };
    std::vector<double> y = {1.0, 10.0};                             // y(0), y'(0); then y(10), y'(10)
    velquor::Points<double> at(2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});  // values wanted at these x
    velquor::Settings<double> settings{.tolerance = 1e-8, .atol = 1e-8, .points = &at};
    settings.events.push_back({.g = [](double /*x*/, const double* y) { return y[0]; },  // where y = 0,
                               .direction = velquor::Direction::falling});               // from above
    const auto r = velquor::integrate(oscillator, y, 0.0, 10.0, settings);
    if (!r.reached()) {
        std::printf("%s at x = %g\n", r.message, r.x);
        return 1;
    }
    for (int j = 0; j < at.size(); ++j) {
        std::printf("x = %2g: y = %9.6f, y' = %9.6f\n", at.x(j), at.y(0, j), at.y(1, j));
    }
    for (const auto& e : r.events) {
        std::printf("y falls through 0 at x = %.6f, y' = %9.6f\n", e.x, e.y[1]);
    }
    std::printf("%d steps, %ld evaluations\n", r.nok + r.nbad, r.nfev);
    return 0;
}
