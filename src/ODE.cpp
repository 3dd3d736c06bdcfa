#include <velquor/ODE.h>

#include "Extended.h"

namespace {
constexpr velquor::Ext damping = -0.2;  // a double constant, widened
}  // namespace

void ODE_1(float /*x*/, float* y, float* dydx) {
    using velquor::to_float;
    dydx[0] = y[1];
    dydx[1] = to_float(y[1] * damping - y[0]);
}
