// Boost.Odeint for the comparisons, included with GCC's uninitialized-value
// warnings off: GCC takes Odeint's copy of a stepper's members, not yet
// written, for a use of uninitialized values.
#ifndef VELQUOR_BENCH_ODEINT_H
#define VELQUOR_BENCH_ODEINT_H

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/numeric/odeint.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif  // VELQUOR_BENCH_ODEINT_H
