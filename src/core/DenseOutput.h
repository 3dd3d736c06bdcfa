// The dense output: a continuous extension of each accepted step of order 4
// (its error over the step is of order h^5), at no call of the system
// beyond the driver's own: the derivative at a step's end, which the next
// step needs anyway (only the last step's end costs one more call).
//
// The extension is the quartic with the step's values y0, y1 and
// derivatives f0, f1 at its ends and the value ym at its middle, ym being
// y0 + h (m1 f0 + m3 k3 + m4 k4 + m6 k6 + m7 f1), a combination of the
// step's stages that matches the solution at x0 + h/2 to order 4. (Of the
// family of such combinations, the one without k2 and k5, whose weights at
// the step's end are the fifth-order weights: the quartic through ym is
// then exactly the step's continuous Runge-Kutta extension of order 4.)
#ifndef VELQUOR_CORE_DENSEOUTPUT_H
#define VELQUOR_CORE_DENSEOUTPUT_H

#include "numeric/Checked.h"
#include "numeric/Extended.h"

namespace velquor::core {

// The weights of the middle value: the T value nearest to each fraction.
template <class T>
struct Midpoint {
    static constexpr Ext m1 = nearest<T>(331, 3024);
    static constexpr Ext m3 = nearest<T>(875, 2484);
    static constexpr Ext m4 = nearest<T>(625, 9504);
    static constexpr Ext m6 = nearest<T>(-104, 1771);
    static constexpr Ext m7 = nearest<T>(1, 32);
};

// The middle value of an accepted step of size h from y0, f0 the
// derivative there: ym = y0 + h (m1 f0 + m3 k3 + m4 k4 + m6 k6 + m7 f1),
// the sum left to right, then times h, y0 added last; k3, k4, k6 the
// step's stages, f1 the derivative at its end; n values each.
template <class T>
void dense_midpoint(int n, T h, const T* y0, const T* f0, const T* k3, const T* k4, const T* k6, const T* f1, T* ym) {
    using M = Midpoint<T>;
    for (int i = 0; i < n; ++i) {
        ym[i] = evaluate<T>([&](auto v) {
            return v(y0[i]) + v(h) * (v(M::m1) * v(f0[i]) + v(M::m3) * v(k3[i]) + v(M::m4) * v(k4[i]) +
                                      v(M::m6) * v(k6[i]) + v(M::m7) * v(f1[i]));
        });
    }
}

// One accepted step as the dense output sees it: from (x0, y0) with the
// derivative f0 to (x1, y1) with f1, and its middle value ym; n values each.
template <class T>
struct DenseStep {
    T x0;
    T x1;
    const T* y0;
    const T* f0;
    const T* y1;
    const T* f1;
    const T* ym;
    int n;
};

// The state at x on the step (x between x0 and x1) into y (n values). At the
// ends it is the step's own state; between them, with H = x1 - x0 and
// theta = (x - x0) / H, both formed in Ext and not rounded, and D = y1 - y0,
//   y0 + theta D + theta (theta - 1) ((1 - 2 theta) D + (theta - 1) H f0 + theta H f1)
//      + 16 theta^2 (theta - 1)^2 (ym - (y0 + y1) / 2 - H (f0 - f1) / 8),
// the cubic with the values and derivatives at the ends, and the quartic
// term, zero with its derivative at both ends, that brings it to ym at the
// middle; evaluated in Ext and rounded once to T.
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
    constexpr Ext half = 0.5;
    constexpr Ext eighth = 0.125;
    constexpr Ext sixteen = 16;
    const ExactEvaluation<T> eval;
    for (int i = 0; i < s.n; ++i) {
        y[i] = eval([&](auto v) {
            const auto rise = v(s.y1[i]) - v(s.y0[i]);
            const auto th = v(theta);
            const auto h = v(step);
            const auto bump = th * (th - v(one));
            return v(s.y0[i]) + th * rise +
                   bump * ((v(one) - v(two) * th) * rise + (th - v(one)) * h * v(s.f0[i]) + th * h * v(s.f1[i])) +
                   v(sixteen) * bump * bump *
                       (v(s.ym[i]) - v(half) * (v(s.y0[i]) + v(s.y1[i])) - v(eighth) * h * (v(s.f0[i]) - v(s.f1[i])));
        });
    }
}

}  // namespace velquor::core

#endif  // VELQUOR_CORE_DENSEOUTPUT_H
