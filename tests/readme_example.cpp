#include <cstdio>

#include <velquor/ODESolver.h>

// Your system: dy/dx = -y, exponential decay.
void decay(float /*x*/, float* y, float* dydx) { dydx[0] = -y[0]; }

int main() {
    float y[1] = {1.0F};  // y(0); holds y(5) afterwards
    float xs[50];         // sample storage: x ...
    float row[50];        // ... and one row per component
    float* ys[1] = {row};
    int nok = 0;
    int nbad = 0;
    int nrec = 0;
    // From x = 0 to 5 with tolerance 1e-6, first step 0.1, no hmin, and a
    // sample at least every 0.5. The step trace goes to standard output.
    int status = ODESolve(y, 1, 0.0F, 5.0F, 1e-6F, 0.1F, 0.0F, &nok, &nbad, decay, xs, ys, 0.5F, &nrec, 50);
    std::printf("\nstatus %d: y(5) = %f in %d steps, %d samples\n", status, y[0], nok + nbad, nrec);
    return status;
}
