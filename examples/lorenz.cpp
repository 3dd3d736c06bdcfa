// The Lorenz system with its parameters in a capturing lambda, its values on
// a grid of 0.05 from one call per grid point, each call continuing from the
// step that the one before proposed.
#include <cstdio>
#include <vector>

#include <velquor/velquor.hpp>

int main() {
    const double sigma = 10.0;
    const double rho = 28.0;
    const double beta = 8.0 / 3.0;
    const auto lorenz = [=](double /*x*/, const double* y, double* dydx) {
        dydx[0] = sigma * (y[1] - y[0]);
        dydx[1] = y[0] * (rho - y[2]) - y[1];
        dydx[2] = y[0] * y[1] - beta * y[2];
    };

    std::vector<double> y = {1.0, 1.0, 1.0};
    velquor::Settings<double> settings{.tolerance = 1e-10, .first_step = 0.01, .atol = 1e-10};
    double x = 0.0;
    int steps = 0;
    for (int k = 1; k <= 200; ++k) {
        const auto r = velquor::integrate(lorenz, y, x, 0.05 * k, settings);
        if (!r.reached()) {
            std::fprintf(stderr, "at x = %g: %s\n", r.x, r.message);
            return 1;
        }
        x = r.x;
        settings.first_step = r.hnext;  // continue with the step size reached
        steps += r.nok + r.nbad;
        if (k % 20 == 0) {
            std::printf("x = %5.2f  y = (%10.5f, %10.5f, %10.5f)\n", x, y[0], y[1], y[2]);
        }
    }
    std::printf("%d steps for 200 grid points\n", steps);
    return 0;
}
