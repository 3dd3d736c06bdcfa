// The trace layer, beside the integrator core: the exact decimal text of
// numbers (FixedFormat), lines assembled and handed to a stream or a
// function (LineWriter.h), and the tracer that writes the program's step
// trace (this file). It uses the numeric layer only; the core never
// includes it, and the interfaces hand a tracer to the driver.
//
// The step trace as text: the tracer of the driver loop that writes what the
// Velquor program prints, through a LineWriter.
//
// A step reads: its number; an errmax line per trial (the unscaled error);
// the new point, each value followed by a comma and a blank; the step taken,
// the step proposed and x - x2. Everything is printf("%f") or "%d" text.
#ifndef VELQUOR_TRACE_H
#define VELQUOR_TRACE_H

#include "numeric/Extended.h"
#include "trace/LineWriter.h"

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
        char* p = out_.reserve<sizeof "errmax: \n" + fixed_max_chars>();
        p = LineWriter::put(p, "errmax: ");
        p = format_fixed(static_cast<double>(errmax), p);
        p = LineWriter::put(p, "\n");
        out_.advance(p);
    }
    template <class T>
    void point(T x, const T* y, int n) {
        value(static_cast<double>(x));
        for (int i = 0; i < n; ++i) {
            value(static_cast<double>(y[i]));
        }
        out_.text("\n");
    }
    // x - x2 is printed as evaluated, not rounded to the state type first.
    template <class T>
    void step_sizes(T hdid, T hnext, Ext x_minus_x2) {
        constexpr std::size_t most = sizeof "hdid:  hnext:  x-x2: \n" + 3 * fixed_max_chars;
        char* p = out_.reserve<most>();
        p = LineWriter::put(p, "hdid: ");
        p = format_fixed(static_cast<double>(hdid), p);
        p = LineWriter::put(p, " hnext: ");
        p = format_fixed(static_cast<double>(hnext), p);
        p = LineWriter::put(p, " x-x2: ");
        p = format_fixed(to_double(x_minus_x2), p);
        p = LineWriter::put(p, "\n");
        out_.advance(p);
    }
    void driver_message(const char* text) { out_.string(text); }

private:
    // A value of the point line and the comma and blank after it.
    void value(double v) {
        char* p = out_.reserve<fixed_max_chars + 2>();
        p = format_fixed(v, p);
        p = LineWriter::put(p, ", ");
        out_.advance(p);
    }

    LineWriter& out_;
};

}  // namespace velquor::core

#endif  // VELQUOR_TRACE_H
