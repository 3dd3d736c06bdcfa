// The damped oscillator ODE_1 that comes with Velquor, integrated from
// x = 0 to 100 exactly as the Velquor program does: the step trace on
// standard output, then the step counts. The trace is the same, byte for
// byte, wherever and however the library was built.
#include <cstdio>

#include <velquor/ODE.h>
#include <velquor/ODESolver.h>

int main() {
    float y[2] = {1.0F, 10.0F};
    float xs[100];
    float rows[2][100];
    float* ys[2] = {rows[0], rows[1]};
    int nok = 0;
    int nbad = 0;
    int nrec = 0;
    const int status = ODESolve(y, 2, 0.0F, 100.0F, 1e-6F, 1.0F, 0.0F, &nok, &nbad, ODE_1, xs, ys, 0.5F, &nrec, 100);
    std::printf("nok: %d nbad: %d Total: %d", nok, nbad, nok + nbad);
    return status;
}
