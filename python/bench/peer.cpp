// The C++ interface on the Python benchmark's problems, timed here: the
// Lorenz system from (1, 1, 1) over [0, 50] and the heat equation
// u_t = u_xx on 1000 interior points x of [0, 1] from u = 4 x (1 - x) over
// [0, 0.002], with the
// tolerances given, recording every accepted step as solve_ivp does.
// Prints the best of REPEATS runs in seconds and the evaluations per run.
//
//     velquor_python_peer lorenz|heat RTOL ATOL REPEATS
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <velquor/velquor.hpp>

namespace {

constexpr int heat_points = 1000;

void lorenz(double /*t*/, const double* y, double* dydx) {
    const double sigma = 10.0;
    const double rho = 28.0;
    const double beta = 8.0 / 3.0;
    dydx[0] = sigma * (y[1] - y[0]);
    dydx[1] = y[0] * (rho - y[2]) - y[1];
    dydx[2] = y[0] * y[1] - beta * y[2];
}

void heat(double /*t*/, const double* u, double* dudt) {
    const double inv_dx2 = double(heat_points + 1) * double(heat_points + 1);
    for (int i = 0; i < heat_points; ++i) {
        const double left = i > 0 ? u[i - 1] : 0.0;
        const double right = i + 1 < heat_points ? u[i + 1] : 0.0;
        dudt[i] = ((left - 2.0 * u[i]) + right) * inv_dx2;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "Usage: velquor_python_peer lorenz|heat RTOL ATOL REPEATS\n");
        return 2;
    }
    const bool is_lorenz = std::strcmp(argv[1], "lorenz") == 0;
    velquor::Settings<double> s{.tolerance = std::strtod(argv[2], nullptr)};
    s.atol = std::strtod(argv[3], nullptr);
    const int repeats = std::atoi(argv[4]);
    std::vector<double> y0;
    if (is_lorenz) {
        y0 = {1.0, 1.0, 1.0};
    } else {
        for (int i = 0; i < heat_points; ++i) {
            const double x = double(i + 1) / double(heat_points + 1);
            y0.push_back(4.0 * x * (1.0 - x));
        }
    }
    const double t_end = is_lorenz ? 50.0 : 0.002;
    double best = INFINITY;
    long nfev = 0;
    for (int k = 0; k < repeats; ++k) {
        std::vector<double> y = y0;
        std::vector<double> ts;
        std::vector<double> ys;
        const auto record = [&](double t, const double* state, double /*h*/) {
            ts.push_back(t);
            ys.insert(ys.end(), state, state + y.size());
        };
        const auto start = std::chrono::steady_clock::now();
        const auto r = is_lorenz ? velquor::integrate(lorenz, y, 0.0, t_end, s, record)
                                 : velquor::integrate(heat, y, 0.0, t_end, s, record);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!r.reached()) {
            std::fprintf(stderr, "%s\n", r.message);
            return 1;
        }
        best = std::min(best, took.count());
        nfev = r.nfev;
    }
    std::printf("%.9g %ld\n", best, nfev);
    return 0;
}
