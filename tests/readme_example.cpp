#include <cstdio>
#include <vector>

#include <velquor/velquor.hpp>

int main() {
    const double damping = 0.2;  // y'' + 0.2 y' + y = 0 as a system of two
    const auto oscillator = [damping](double /*x*/, const double* y, double* dydx) {
        dydx[0] = y[1];
        dydx[1] = -damping * y[1] - y[0];
    };
    std::vector<double> y = {1.0, 10.0};  // y(0), y'(0); then the state reached
    velquor::Settings<double> settings{.tolerance = 1e-8, .first_step = 0.1, .atol = 1e-8};
    for (int k = 1; k <= 10; ++k) {  // the values at x = 1, 2, ..., 10
        const auto r = velquor::integrate(oscillator, y, k - 1.0, k * 1.0, settings);
        if (!r.reached()) {
            std::printf("%s at x = %g\n", r.message, r.x);
            return 1;
        }
        settings.first_step = r.hnext;  // go on with the step size reached
        std::printf("x = %2g: y = %9.6f, y' = %9.6f (%d steps)\n", r.x, y[0], y[1], r.nok + r.nbad);
    }
    return 0;
}
