// The routines rkck, rkstep and ODESolve of ODESolver.h: their argument checks,
// memory, trace and messages around the integrator core (Integrator.h).
#include <velquor/ODESolver.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <limits>

#include "core/Integrator.h"
#include "core/Samples.h"
#include "interface/Overlap.h"
#include "interface/Scratch.h"
#include "numeric/Environment.h"
#include "numeric/Extended.h"
#include "trace/LineWriter.h"
#include "trace/Trace.h"

namespace {

using velquor::ext;
using velquor::LineWriter;
using velquor::Scratch;
using velquor::to_float;
using velquor::core::finite;
namespace core = velquor::core;

// A failure message on standard error, after everything written to standard
// output so far (the trace included), so that the two streams keep their
// order also where standard output is a file or a pipe.
void report(const char* message) {
    std::fflush(stdout);
    std::fputs(message, stderr);
}

// A caller's error: reported in one line on standard error.
void report_invalid(const char* routine, const char* what) {
    std::fflush(stdout);
    std::fprintf(stderr, "Invalid argument in %s: %s\n", routine, what);
}

// A tolerance the error test can divide by.
bool valid_tolerance(float tol) { return tol > 0.0F && finite(tol); }

// A DerivFunc as the core calls it.
core::System<float> system_of(const DerivFunc& rhs) {
    return {const_cast<DerivFunc*>(&rhs), [](void* context, float x, const float* y, float* dydx) {
                // The vectors handed to the system are the integrator's own.
                (*static_cast<DerivFunc*>(context))(x, const_cast<float*>(y), dydx);
            }};
}

// The stage vectors of one rkck or rkstep call, in one zero-filled block.
constexpr int stage_vectors = 5;
core::Stages<float> stages_in(const Scratch& scratch) {
    return {scratch.vec(0), scratch.vec(1), scratch.vec(2), scratch.vec(3), scratch.vec(4)};
}

}  // namespace

namespace {

// One trial into yout and yerr, a NaN among them the one quiet NaN; false
// when there is no scratch memory.
// Results written over any part of an input are formed in vectors of their
// own and copied out at the end, as the inputs are read until the last
// component is done (and a block of components that the checked evaluation
// repeats reads them again).
bool rkck_trial(const float* y, const float* dydx, int n, float x, float h, float* yout, float* yerr,
                const DerivFunc& rhs) {
    const auto length = static_cast<std::size_t>(n);
    const bool over_inputs = velquor::overlap(yout, length, y, length) ||
                             velquor::overlap(yout, length, dydx, length) ||
                             velquor::overlap(yerr, length, y, length) || velquor::overlap(yerr, length, dydx, length);
    const Scratch scratch(n, stage_vectors + (over_inputs ? 2 : 0));
    if (!scratch.ok()) {
        return false;
    }
    float* const out = over_inputs ? scratch.vec(stage_vectors) : yout;
    float* const err = over_inputs ? scratch.vec(stage_vectors + 1) : yerr;
    core::cash_karp_trial(
        y, dydx, n, x, h, stages_in(scratch), system_of(rhs), [] {},
        [&](int i, int /*slot*/, float yout_i, float yerr_i, auto& /*eval*/) {
            out[i] = velquor::with_one_nan(yout_i);
            err[i] = velquor::with_one_nan(yerr_i);
        },
        [](int /*start*/, int /*end*/) {});
    if (over_inputs) {
        std::copy(out, out + n, yout);
        std::copy(err, err + n, yerr);
    }
    return true;
}

}  // namespace

void rkck(const float* y, const float* dydx, int n, float x, float h, float* yout, float* yerr, DerivFunc rhs) {
    const velquor::WorkingEnvironment environment;
    const bool vectors = n == 0 || (y != nullptr && dydx != nullptr && yout != nullptr && yerr != nullptr);
    const auto length = static_cast<std::size_t>(n < 0 ? 0 : n);
    const char* const invalid = n < 0                                          ? "n is negative"
                                : !vectors                                     ? "y, dydx, yout or yerr is null"
                                : rhs == nullptr                               ? "rhs is null"
                                : velquor::overlap(yout, length, yerr, length) ? "yout and yerr overlap"
                                                                               : nullptr;
    if (invalid != nullptr) {
        report_invalid("rkck", invalid);
        if (n <= 0 || !vectors) {
            return;  // nothing that could be written
        }
    } else if (rkck_trial(y, dydx, n, x, h, yout, yerr, rhs)) {
        return;
    } else {
        report("Out of memory in rkck\n");
    }
    // A result that no error test accepts.
    for (int i = 0; i < n; ++i) {
        yout[i] = y[i];
        yerr[i] = std::numeric_limits<float>::infinity();
    }
}

namespace {

// What is wrong with the arguments of an rkstep call, or nullptr.
const char* rkstep_argument_error(const float* y, const float* dydx, int n, const float* x, float h, float tol,
                                  const float* yscale, const float* hdid, const float* hnext, DerivFunc rhs) {
    if (n < 0) {
        return "n is negative";
    }
    if (rhs == nullptr) {
        return "rhs is null";
    }
    if (x == nullptr || hdid == nullptr || hnext == nullptr) {
        return "x, hdid or hnext is null";
    }
    if (n > 0 && (y == nullptr || dydx == nullptr || yscale == nullptr)) {
        return "y, dydx or yscale is null";
    }
    if (!finite(h)) {
        return "h is not finite";
    }
    if (!valid_tolerance(tol)) {
        return "tol is not positive and finite";
    }
    return nullptr;
}

}  // namespace

int rkstep(float* y, const float* dydx, int n, float* x, float h, float tol, const float* yscale, float* hdid,
           float* hnext, DerivFunc rhs) {
    const velquor::WorkingEnvironment environment;
    const char* const invalid = rkstep_argument_error(y, dydx, n, x, h, tol, yscale, hdid, hnext, rhs);
    if (invalid != nullptr) {
        report_invalid("rkstep", invalid);
        return 1;
    }
    const Scratch scratch(n, stage_vectors);
    if (!scratch.ok()) {
        report("Out of memory in rkstep\n");
        return 1;
    }
    const core::Stages<float> stages = stages_in(scratch);
    LineWriter out(stdout);
    core::TextTrace trace(out);
    core::StepState<float> st{*x};
    // The forward rule of the shrink for any sign of h.
    const auto outcome = core::controlled_step(y, dydx, n, st, h, tol, core::ScaleFromArray<float>{yscale},
                                               stages.ystage, stages, system_of(rhs), trace, false);
    out.flush();
    if (outcome != core::StepOutcome::accepted) {
        report("underflow in rkstep\n");
        return 1;
    }
    std::copy(stages.ystage, stages.ystage + n, y);
    *x = st.x;
    *hdid = st.hdid;
    *hnext = st.hnext;
    return 0;
}

namespace {

// Whether the state shares storage with the samples, both written by the
// call: no result could be right in both.
bool storage_overlaps(const float* ystate, int n, const float* xs, const float* const* ys, int maxrec) {
    const auto length = static_cast<std::size_t>(n);
    const auto capacity = static_cast<std::size_t>(maxrec);
    return velquor::overlap(ystate, length, xs, capacity) ||
           std::any_of(ys, ys + n, [&](const float* row) { return velquor::overlap(ystate, length, row, capacity); });
}

// What is wrong with the arguments of an ODESolve call, or nullptr.
const char* odesolve_argument_error(const float* ystate, int n, float x1, float x2, float tol, float hstart, float hmin,
                                    const int* nok, const int* nbad, DerivFunc rhs, const float* xs, float* const* ys,
                                    float dxsample, const int* nrec, int maxrec) {
    if (n < 0) {
        return "n is negative";
    }
    if (maxrec < 0) {
        return "maxrec is negative";
    }
    if (rhs == nullptr) {
        return "rhs is null";
    }
    if (nok == nullptr || nbad == nullptr || nrec == nullptr) {
        return "nok, nbad or nrec is null";
    }
    if (n > 0 && ystate == nullptr) {
        return "ystate is null";
    }
    if (maxrec > 0 && (xs == nullptr || (n > 0 && ys == nullptr) ||
                       std::any_of(ys, ys + n, [](const float* row) { return row == nullptr; }))) {
        return "xs or ys is null with maxrec > 0";
    }
    if (maxrec > 0 && n > 0 && storage_overlaps(ystate, n, xs, ys, maxrec)) {
        return "ystate overlaps xs or ys";
    }
    if (!finite(x1) || !finite(x2)) {
        return "x1 or x2 is not finite";
    }
    if (x2 < x1) {
        return "x2 is below x1";
    }
    if (!finite(to_float(x2 - ext(x1)))) {
        return "x2 - x1 overflows";
    }
    if (!finite(hstart)) {
        return "hstart is not finite";
    }
    if (hstart < 0.0F || (hstart == 0.0F && x2 > x1)) {
        return "hstart is not positive";
    }
    if (!valid_tolerance(tol)) {
        return "tol is not positive and finite";
    }
    if (hmin != hmin) {
        return "hmin is not a number";
    }
    if (maxrec > 0 && !(dxsample >= 0.0F)) {
        return "dxsample is negative or not a number";
    }
    return nullptr;
}

}  // namespace

int ODESolve(float* ystate, int n, float x1, float x2, float tol, float hstart, float hmin, int* nok, int* nbad,
             DerivFunc rhs, float* xs, float** ys, float dxsample, int* nrec, int maxrec) {
    const velquor::WorkingEnvironment environment;
    for (int* const count : {nok, nbad, nrec}) {
        if (count != nullptr) {
            *count = 0;
        }
    }
    const char* const invalid =
        odesolve_argument_error(ystate, n, x1, x2, tol, hstart, hmin, nok, nbad, rhs, xs, ys, dxsample, nrec, maxrec);
    if (invalid != nullptr) {
        report_invalid("ODESolve", invalid);
        return 1;
    }

    const Scratch work(n, core::DriveVectors<float>::count);
    if (!work.ok()) {
        report("Out of memory in ODESolve\n");
        return 1;
    }
    const auto vectors = core::DriveVectors<float>::in(work.vec(0), n);
    std::copy(ystate, ystate + n, vectors.y);

    const core::Problem<float> problem{system_of(rhs),         n, x1, x2, tol, core::first_step(x1, x2, hstart), hmin,
                                       core::default_max_steps};
    // The trace goes to standard output, handed over before every call of
    // rhs and at the end.
    LineWriter out(stdout);
    core::TextTrace trace(out);
    core::NoObserver observer;
    core::SampleTable<float> samples(xs, ys, n, maxrec, dxsample, nrec);
    const core::DriveResult<float> result = core::drive(problem, vectors, trace, observer, samples);
    out.flush();
    *nok = result.nok;
    *nbad = result.nbad;

    switch (result.status) {
        case core::DriveStatus::reached:
            std::copy(result.y, result.y + n, ystate);
            return 0;
        case core::DriveStatus::step_underflow:
            report("underflow in rkstep\n");
            break;
        // The driver's own failures, already in the trace on standard output.
        case core::DriveStatus::step_below_hmin:
            report("Step size below hmin in ODESolve\n");
            break;
        case core::DriveStatus::step_limit:
            report("Too many steps in ODESolve\n");
            break;
        case core::DriveStatus::event:  // no events and no dense output here
        case core::DriveStatus::output_failed:
            break;
    }
    return 1;
}
