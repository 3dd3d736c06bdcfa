// Boost.Odeint compiled a second time, with -march=native, in a shared
// library of its own (bench/suite_native.cpp): its instances of Odeint's
// and the standard library's templates are hidden there, so that they do
// not replace, nor are replaced by, those of bench/suite.cpp built for the
// baseline processor. Each system of the suite has its instances listed
// below, float and double, and the non-stiff test set double.
#ifndef VELQUOR_BENCH_SUITE_NATIVE_H
#define VELQUOR_BENCH_SUITE_NATIVE_H

#include "suite_systems.h"

// The systems integrated in both precisions, and those in double only.
#define VELQUOR_SUITE_SYSTEMS(X) X(Chain) X(Lorenz96) X(Heat) X(Decay) X(Brusselator) X(NBody)
// The test set, a line per class.
// clang-format off
#define VELQUOR_SUITE_CLASSIC(X)  \
    X(A1) X(A2) X(A3) X(A4) X(A5) \
    X(B1) X(B2) X(B3) X(B4) X(B5) \
    X(C1) X(C2) X(C3) X(C4) X(C5) \
    X(D1) X(D2) X(D3) X(D4) X(D5) \
    X(E1) X(E2) X(E3) X(E4) X(E5)
// clang-format on

namespace suite {

// run_odeint (suite_systems.h) as compiled for the processor at hand, one
// overload per system and state type (plain functions: an instance of a
// template over the suite's hidden types would be hidden too).
#define VELQUOR_SUITE_DECLARE(S, T)                                                                   \
    __attribute__((visibility("default"))) Outcome run_odeint_native(const S<T>& f, const Problem& p, \
                                                                     const ErrorTest& test);
#define VELQUOR_SUITE_DECLARE_BOTH(S) VELQUOR_SUITE_DECLARE(S, float) VELQUOR_SUITE_DECLARE(S, double)
#define VELQUOR_SUITE_DECLARE_DOUBLE(S) VELQUOR_SUITE_DECLARE(S, double)
VELQUOR_SUITE_SYSTEMS(VELQUOR_SUITE_DECLARE_BOTH)
VELQUOR_SUITE_CLASSIC(VELQUOR_SUITE_DECLARE_DOUBLE)

}  // namespace suite

#endif  // VELQUOR_BENCH_SUITE_NATIVE_H
