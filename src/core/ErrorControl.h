// The error control: the scale each component's error estimate is measured
// against, the step's own (formed from its start) or the caller's.
#ifndef VELQUOR_CORE_ERRORCONTROL_H
#define VELQUOR_CORE_ERRORCONTROL_H

#include "numeric/Checked.h"
#include "numeric/Extended.h"

namespace velquor::core {

// Added to every component of the step's own error scale.
constexpr Ext scale_floor = 1e-30;

// The error scale of a component: |y| + |dydx h| + scale_floor, with h the
// step before any clamp. The driver computes it for every trial from the
// step's start instead of keeping a vector of it; the values are the same.
template <class T>
struct ScaleFromStart {
    const T* y;
    const T* dydx;
    T h;
    template <class Evaluation>
    T operator()(int i, Evaluation& eval) const {
        return eval([&](auto v) { return abs(v(y[i])) + abs(v(dydx[i]) * v(h)) + v(scale_floor); });
    }
};

// The error scale the caller supplies, one value per component.
template <class T>
struct ScaleFromArray {
    const T* yscale;
    template <class Evaluation>
    T operator()(int i, Evaluation& /*eval*/) const {
        return yscale[i];
    }
};

}  // namespace velquor::core

#endif  // VELQUOR_CORE_ERRORCONTROL_H
