// The system as the integrator calls it, and the test of a finite value.
#ifndef VELQUOR_CORE_SYSTEM_H
#define VELQUOR_CORE_SYSTEM_H

#include <cmath>

#include "numeric/Environment.h"

namespace velquor::core {

// The derivative function of a system as the core calls it: a context and a
// plain function, so that one compiled loop serves function pointers,
// lambdas with captures and C callbacks alike. It may throw; the core keeps
// nothing that would leak.
template <class T>
struct System {
    void* context;
    void (*evaluate)(void* context, T x, const T* y, T* dydx);

    // The system is called in the working floating-point environment, which
    // holds again after it returns, whatever the system did to it.
    void operator()(T x, const T* y, T* dydx) const {
        evaluate(context, x, y, dydx);
        keep_working_environment();
    }
};

template <class T>
bool finite(T v) noexcept {
    return std::isfinite(v);
}

// Calls of the system in one trial: stages 2 to 6.
constexpr int stages_per_trial = 5;

}  // namespace velquor::core

#endif  // VELQUOR_CORE_SYSTEM_H
