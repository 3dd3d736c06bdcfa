// Boost.Odeint's integrations of the suite's systems, built with
// -march=native (see suite_native.h).
#include "suite_native.h"

namespace suite {

#define VELQUOR_SUITE_DEFINE(S, T)                                                      \
    Outcome run_odeint_native(const S<T>& f, const Problem& p, const ErrorTest& test) { \
        return run_odeint<T>(f, p, test);                                               \
    }
#define VELQUOR_SUITE_DEFINE_BOTH(S) VELQUOR_SUITE_DEFINE(S, float) VELQUOR_SUITE_DEFINE(S, double)
#define VELQUOR_SUITE_DEFINE_DOUBLE(S) VELQUOR_SUITE_DEFINE(S, double)
VELQUOR_SUITE_SYSTEMS(VELQUOR_SUITE_DEFINE_BOTH)
VELQUOR_SUITE_CLASSIC(VELQUOR_SUITE_DEFINE_DOUBLE)

}  // namespace suite
