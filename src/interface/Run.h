// The interface layer, on top of the core and the trace: the program's
// routines rkck, rkstep and ODESolve (ODESolver.cpp), the C++ interface
// (Interface.cpp) and the C interface (CInterface.cpp), each checking its
// arguments, owning the working memory (Scratch.h) and turning the driver's
// outcome into its own result. Nothing here computes a formula: every value
// comes from the core.
//
// One integration as both interfaces make it: their settings in one form,
// the arguments checked, the working memory allocated once, the driver run
// with the trace, observer and samples asked for, and the outcome reported.
#ifndef VELQUOR_RUN_H
#define VELQUOR_RUN_H

#include <velquor/velquor.hpp>

#include "interface/Scratch.h"
#include "trace/LineWriter.h"

namespace velquor::detail {

template <class T>
struct Options {
    T tolerance;
    T first_step;  // magnitude; 0: the whole interval
    T hmin;
    int max_steps;
    TextSink trace;             // no stream and no function: no trace
    SampleStorage<T>* samples;  // null: no samples
};

Result<float> run(SystemRef<float> f, int n, float* y, float x1, float x2, const Options<float>& options,
                  ObserverRef<float> observer);
Result<double> run(SystemRef<double> f, int n, double* y, double x1, double x2, const Options<double>& options,
                   ObserverRef<double> observer);

// The working memory of integrations of n equations, allocated once and
// handed to any number of calls of run_in, one call at a time: the caller
// that integrates many systems of one size (an ensemble, one workspace per
// thread) allocates nothing per integration.
template <class T>
class Workspace {
public:
    explicit Workspace(int n) noexcept;

    [[nodiscard]] bool ok() const noexcept { return scratch_.ok(); }
    [[nodiscard]] int equations() const noexcept { return n_; }
    [[nodiscard]] T* block() const noexcept { return scratch_.vec(0); }

private:
    int n_;
    BasicScratch<T> scratch_;
};

// The C++ interface's integrate in the caller's working memory: the same
// settings, the same integration, the same bits, nothing allocated. A
// workspace that is empty (not ok) or for another number of equations gives
// out_of_memory or invalid_argument, and nothing is integrated.
Result<float> integrate_in(const Workspace<float>& work, SystemRef<float> f, int n, float* y, float x1, float x2,
                           const Settings<float>& settings, ObserverRef<float> observer);
Result<double> integrate_in(const Workspace<double>& work, SystemRef<double> f, int n, double* y, double x1, double x2,
                            const Settings<double>& settings, ObserverRef<double> observer);

}  // namespace velquor::detail

#endif  // VELQUOR_RUN_H
