// The dense output: a continuous extension of each accepted step, the cubic
// Hermite polynomial through the step's start and end with the system's
// derivatives there. It costs no call of the system beyond the driver's own
// (the derivative at a step's end is the next step's), but for the last
// step's end.
#ifndef VELQUOR_CORE_DENSEOUTPUT_H
#define VELQUOR_CORE_DENSEOUTPUT_H

#include "numeric/Checked.h"
#include "numeric/Extended.h"

namespace velquor::core {

// One accepted step as the dense output sees it: from (x0, y0) with the
// derivative f0 to (x1, y1) with f1, n values each.
template <class T>
struct DenseStep {
    T x0;
    T x1;
    const T* y0;
    const T* f0;
    const T* y1;
    const T* f1;
    int n;
};

// The state at x on the step (x between x0 and x1) into y (n values). At the
// ends it is the step's own state; between them, with H = x1 - x0 and
// theta = (x - x0) / H, both formed in Ext and not rounded,
//   y0 + theta (y1 - y0)
//      + theta (theta - 1) ((1 - 2 theta) (y1 - y0) + (theta - 1) H f0 + theta H f1),
// the cubic with the values y0, y1 and the derivatives f0, f1 at the ends,
// evaluated in Ext and rounded once to T.
template <class T>
void dense_value(const DenseStep<T>& s, T x, T* y) {
    if (x == s.x1 || x == s.x0) {
        const T* end = x == s.x1 ? s.y1 : s.y0;
        for (int i = 0; i < s.n; ++i) {
            y[i] = end[i];
        }
        return;
    }
    const Ext step = ext(s.x1) - ext(s.x0);
    const Ext theta = (ext(x) - ext(s.x0)) / step;
    constexpr Ext one = 1;
    constexpr Ext two = 2;
    const ExactEvaluation<T> eval;
    for (int i = 0; i < s.n; ++i) {
        y[i] = eval([&](auto v) {
            const auto rise = v(s.y1[i]) - v(s.y0[i]);
            const auto th = v(theta);
            const auto h = v(step);
            return v(s.y0[i]) + th * rise +
                   th * (th - v(one)) *
                       ((v(one) - v(two) * th) * rise + (th - v(one)) * h * v(s.f0[i]) + th * h * v(s.f1[i]));
        });
    }
}

}  // namespace velquor::core

#endif  // VELQUOR_CORE_DENSEOUTPUT_H
