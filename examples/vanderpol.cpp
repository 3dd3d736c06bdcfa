// The Van der Pol oscillator y'' - mu (1 - y^2) y' + y = 0 with mu = 1,
// integrated with Velquor from x = 0 to 20 starting at y = 0.5, y' = 0. The
// solution winds out onto the limit cycle, whose amplitude is about 2.009.
// ODESolve prints its step trace on standard output; this program then
// prints the samples it recorded and a summary.
#include <cmath>
#include <cstdio>

#include <velquor/ODESolver.h>

namespace {

constexpr float mu = 1.0F;

void van_der_pol(float /*x*/, float* y, float* dydx) {
    dydx[0] = y[1];
    dydx[1] = mu * (1.0F - y[0] * y[0]) * y[1] - y[0];
}

}  // namespace

int main() {
    constexpr int n = 2;
    constexpr int maxrec = 64;
    float y[n] = {0.5F, 0.0F};  // y and y' at x = 0; at x = 20 afterwards
    float xs[maxrec] = {};
    float rows[n][maxrec] = {};
    float* ys[n] = {rows[0], rows[1]};
    int nok = 0;
    int nbad = 0;
    int nrec = 0;

    // Tolerance 1e-6, first step 0.1, no smallest step, a sample at least
    // every 0.5.
    const int status =
        ODESolve(y, n, 0.0F, 20.0F, 1e-6F, 0.1F, 0.0F, &nok, &nbad, van_der_pol, xs, ys, 0.5F, &nrec, maxrec);

    std::printf("\nx, y, y'\n");
    float peak = 0.0F;  // the largest |y| sampled on the cycle, after x = 10
    for (int j = 0; j < nrec; ++j) {
        std::printf("%f, %f, %f\n", static_cast<double>(xs[j]), static_cast<double>(ys[0][j]),
                    static_cast<double>(ys[1][j]));
        if (xs[j] >= 10.0F) {
            peak = std::fmax(peak, std::fabs(ys[0][j]));
        }
    }
    std::printf("status %d: y(20) = %f, y'(20) = %f after %d steps (%d reduced), %d samples, peak |y| %.2f\n", status,
                static_cast<double>(y[0]), static_cast<double>(y[1]), nok + nbad, nbad, nrec,
                static_cast<double>(peak));
    return status;
}
