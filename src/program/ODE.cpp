#include <velquor/ODE.h>

#include "numeric/Checked.h"
#include "numeric/Extended.h"

namespace {
constexpr double damping = -0.2;  // a double constant
}  // namespace

// y[1] * damping - y[0] in extended precision, rounded to float (evaluated as
// Checked.h says).
void ODE_1(float /*x*/, float* y, float* dydx) {
    dydx[0] = y[1];
    dydx[1] = velquor::core::evaluate<float>([&](auto v) { return v(y[1]) * v(damping) - v(y[0]); });
}
