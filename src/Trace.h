// The step trace as text: the tracer of the driver loop that writes what the
// design's program prints, through a LineWriter.
//
// A step reads: its number; an errmax line per trial (the unscaled error);
// the new point, each value followed by a comma and a blank; the step taken,
// the step proposed and x - x2. Everything is printf("%f") or "%d" text.
#ifndef VELQUOR_TRACE_H
#define VELQUOR_TRACE_H

#include "Extended.h"
#include "LineWriter.h"

namespace velquor::core {

class TextTrace {
public:
    explicit TextTrace(LineWriter& out) noexcept : out_(out) {}

    void step_number(int nstep) { out_.integer(nstep).text("\n"); }
    // Hands the lines so far to the sink; the loop calls it before every
    // call of the caller's code, so a system that prints, or a process that
    // ends inside a step, finds the trace up to that point.
    void handover() {
        if (!out_.empty()) {
            out_.flush();
        }
    }
    template <class T>
    void errmax(T errmax) {
        out_.text("errmax: ").fixed(static_cast<double>(errmax)).text("\n");
    }
    template <class T>
    void point(T x, const T* y, int n) {
        out_.fixed(static_cast<double>(x)).text(", ");
        for (int i = 0; i < n; ++i) {
            out_.fixed(static_cast<double>(y[i])).text(", ");
        }
        out_.text("\n");
    }
    // x - x2 is printed as evaluated, not rounded to the state type first.
    template <class T>
    void step_sizes(T hdid, T hnext, Ext x_minus_x2) {
        out_.text("hdid: ").fixed(static_cast<double>(hdid)).text(" hnext: ").fixed(static_cast<double>(hnext));
        out_.text(" x-x2: ").fixed(to_double(x_minus_x2)).text("\n");
    }
    void driver_message(const char* text) { out_.string(text); }

private:
    LineWriter& out_;
};

}  // namespace velquor::core

#endif  // VELQUOR_TRACE_H
