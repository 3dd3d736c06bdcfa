// The system as the integrator calls it, and the test of a finite value.
#ifndef VELQUOR_CORE_SYSTEM_H
#define VELQUOR_CORE_SYSTEM_H

#include <cmath>

namespace velquor::core {

// The derivative function of a system as the core calls it: a context and a
// plain function, so that one compiled loop serves function pointers,
// lambdas with captures and C callbacks alike. It may throw; the core keeps
// nothing that would leak.
template <class T>
struct System {
    void* context;
    void (*evaluate)(void* context, T x, const T* y, T* dydx);

    void operator()(T x, const T* y, T* dydx) const { evaluate(context, x, y, dydx); }
};

template <class T>
bool finite(T v) noexcept {
    return std::isfinite(v);
}

// Calls of the system in one trial: stages 2 to 6.
constexpr int stages_per_trial = 5;

}  // namespace velquor::core

#endif  // VELQUOR_CORE_SYSTEM_H
