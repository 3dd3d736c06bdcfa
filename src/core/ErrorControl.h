// The error control: the scale each component's error estimate is measured
// against. Two controls: the step's own scale formed from its start with a
// tolerance on the ratio (the routines' control), or absolute and relative
// tolerances over the step's start and end, the ratio at most 1. A third
// scale, the caller's array, serves the routine rkstep.
#ifndef VELQUOR_CORE_ERRORCONTROL_H
#define VELQUOR_CORE_ERRORCONTROL_H

#include <cmath>

#include "numeric/Checked.h"
#include "numeric/Extended.h"

namespace velquor::core {

// Added to every component of the step's own error scale.
constexpr Ext scale_floor = 1e-30;

// Which control measures the error of a step.
enum class Control {
    step_scaled,  // ScaleFromStart, the ratio at most the tolerance
    tolerances,   // ScaleByTolerances, the ratio at most 1
};

// Each scale is called as scale(i, yout_i, evaluation) for component i,
// yout_i being the trial's new value of it, and returns the scale rounded
// to T, evaluated as `evaluation` evaluates formulas.

// The error scale of a component: |y| + |dydx h| + scale_floor, with h the
// step before any clamp. The driver computes it for every trial from the
// step's start instead of keeping a vector of it; the values are the same.
template <class T>
struct ScaleFromStart {
    const T* y;
    const T* dydx;
    T h;
    template <class Evaluation>
    T operator()(int i, T /*yout*/, Evaluation& eval) const {
        return eval([&](auto v) { return abs(v(y[i])) + abs(v(dydx[i]) * v(h)) + v(scale_floor); });
    }
};

// The error scale the caller supplies, one value per component.
template <class T>
struct ScaleFromArray {
    const T* yscale;
    template <class Evaluation>
    T operator()(int i, T /*yout*/, Evaluation& /*eval*/) const {
        return yscale[i];
    }
};

// Absolute and relative tolerances: one relative tolerance, and one
// absolute tolerance for every component or one for each.
template <class T>
struct Tolerances {
    T rtol = 0;
    T atol = 0;
    const T* atol_components = nullptr;  // n values, or null: atol for every component
};

// The absolute tolerance of component i, as atol[i]: one for every
// component, or one for each. Two types, so that the loop over the
// components has no branch between them (it stays on the vectors).
template <class T>
struct OneAtol {
    T atol;
    T operator[](int /*i*/) const { return atol; }
};
template <class T>
struct AtolPerComponent {
    const T* atol;
    T operator[](int i) const { return atol[i]; }
};

// The error scale by tolerances: atol_i + rtol max(|y_i|, |yout_i|), the
// larger magnitude of the step's start and end (which is exact, no rounding:
// it is one of the two values), so that a component passing through zero
// keeps the scale of its larger end and one decaying towards zero that of
// its start.
template <class T, class Atol>
struct ScaleByTolerances {
    const T* y;
    T rtol;
    Atol atol;
    template <class Evaluation>
    T operator()(int i, T yout, Evaluation& eval) const {
        const T start = std::fabs(y[i]);
        const T end = std::fabs(yout);
        const T larger = end > start ? end : start;
        const T atol_i = atol[i];
        return eval([&](auto v) { return v(atol_i) + v(rtol) * v(larger); });
    }
};

// run(scale) with the scale of the tolerances tol from the state y, a
// ScaleByTolerances of the one kind of absolute tolerance tol has.
template <class T, class Run>
decltype(auto) with_scale_by_tolerances(const T* y, const Tolerances<T>& tol, Run&& run) {
    if (tol.atol_components != nullptr) {
        return run(ScaleByTolerances<T, AtolPerComponent<T>>{y, tol.rtol, {tol.atol_components}});
    }
    return run(ScaleByTolerances<T, OneAtol<T>>{y, tol.rtol, {tol.atol}});
}

}  // namespace velquor::core

#endif  // VELQUOR_CORE_ERRORCONTROL_H
