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

#include <limits>
#include <memory>

#include "interface/Scratch.h"
#include "trace/LineWriter.h"

namespace velquor::core {
template <class T>
struct EventState;
}  // namespace velquor::core

namespace velquor::detail {

// The events of a call as both interfaces hand them over: count functions,
// function k's value g(k, x, y), its direction (-1, 0, 1) and terminal
// count, and the log, which returns false when it cannot take an occurrence
// (no memory).
template <class T>
struct EventTable {
    int count = 0;
    void* context = nullptr;
    T (*value)(void* context, int k, T x, const T* y) = nullptr;
    int (*direction)(void* context, int k) = nullptr;
    int (*terminal)(void* context, int k) = nullptr;
    void* log_context = nullptr;
    bool (*log)(void* log_context, int k, T x, const T* y, int n) = nullptr;  // null: no log
    bool has_null_function = false;                                           // a function the caller left null
};

template <class T>
struct Options {
    T tolerance;   // the relative tolerance, or the tolerance of the step's own scale
    T first_step;  // magnitude; 0: automatic
    T hmin;
    int max_steps;              // 0: no limit
    TextSink trace;             // no stream and no function: no trace
    SampleStorage<T>* samples;  // null: no samples
    ErrorControl error_control = ErrorControl::tolerances;
    T atol = T(1e-6);
    const T* atol_components = nullptr;  // n values, or null
    bool atol_components_wrong_size = false;
    T max_step = std::numeric_limits<T>::infinity();
    PointStorage<T>* points = nullptr;       // null: no values at points
    SolutionStorage<T>* solution = nullptr;  // null: no solution
    EventTable<T> events = {};
};

Result<float> run(SystemRef<float> f, int n, float* y, float x1, float x2, const Options<float>& options,
                  ObserverRef<float> observer);
Result<double> run(SystemRef<double> f, int n, double* y, double x1, double x2, const Options<double>& options,
                   ObserverRef<double> observer);

// The working memory of one integration: the block of its vectors, n values
// each, and the states of its events.
template <class T>
struct Working {
    T* block;
    core::EventState<T>* states;
};

// The working memory of integrations of n equations with up to `events`
// events, with or without the dense output, allocated once and lent to any
// number of calls of integrate_in, one call at a time: a caller that
// integrates many systems of one size (an ensemble, a workspace per thread)
// allocates nothing per integration.
template <class T>
class Workspace {
public:
    Workspace(int n, int events) noexcept;
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    Workspace(Workspace&&) = delete;
    Workspace& operator=(Workspace&&) = delete;

    [[nodiscard]] bool ok() const noexcept;
    [[nodiscard]] int equations() const noexcept { return n_; }
    [[nodiscard]] int events() const noexcept { return events_; }
    [[nodiscard]] Working<T> working() const noexcept;

private:
    int n_;
    int events_;
    BasicScratch<T> scratch_;
    std::unique_ptr<core::EventState<T>[]> states_;
};

// The C++ interface's integrate in the caller's working memory: the same
// settings, the same integration, the same bits, nothing allocated for the
// integration itself. A workspace that is empty (not ok) gives
// out_of_memory; one for another number of equations, or for fewer events
// than the settings hold, invalid_argument; nothing is integrated then.
Result<float> integrate_in(const Workspace<float>& work, SystemRef<float> f, int n, float* y, float x1, float x2,
                           const Settings<float>& settings, ObserverRef<float> observer);
Result<double> integrate_in(const Workspace<double>& work, SystemRef<double> f, int n, double* y, double x1, double x2,
                            const Settings<double>& settings, ObserverRef<double> observer);

}  // namespace velquor::detail

#endif  // VELQUOR_RUN_H
