// The exact solution of the benchmarks' oscillator y'' + 0.2 y' + y = 0,
// y(0) = 1, y'(0) = 10: y = e^(-x/10) (cos wx + B sin wx), w = sqrt(0.99),
// B = 10.1 / w, and its derivative, in long double.
#ifndef VELQUOR_BENCH_OSCILLATOR_EXACT_H
#define VELQUOR_BENCH_OSCILLATOR_EXACT_H

#include <cmath>

struct Exact {
    long double y;
    long double dy;
};

inline Exact exact(double x) {
    const long double w = std::sqrt(0.99L);
    const long double b = 10.1L / w;
    const long double xl = x;
    const long double decay = std::exp(-xl / 10);
    const long double c = std::cos(w * xl);
    const long double s = std::sin(w * xl);
    return {decay * (c + b * s), decay * ((b * w - 0.1L) * c - (w + 0.1L * b) * s)};
}

#endif  // VELQUOR_BENCH_OSCILLATOR_EXACT_H
