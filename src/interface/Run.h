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

}  // namespace velquor::detail

#endif  // VELQUOR_RUN_H
