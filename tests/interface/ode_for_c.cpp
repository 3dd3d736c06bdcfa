// The program's oscillator for the C test: a C function over ODE_1.
#include <velquor/ODE.h>

extern "C" void velquor_test_ode_1(float x, const float* y, float* dydx) {
    ODE_1(x, const_cast<float*>(y), dydx);  // ODE_1 only reads y
}
