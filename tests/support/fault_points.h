// Where each heap allocation of a call of ODESolve happens, read from the
// trace of the call made without faults, and what the call must leave when
// that allocation fails.
//
// The driver makes one allocation for its own vectors; then every step one in
// rkstep, made after the step's number is printed, and every trial one in
// rkck, made before the trial's errmax line. When allocation k fails, the
// call ends there: the trace stops at that point, the steps before count as
// in the full run, and the samples recorded until then (the start of the
// failing step included) stay recorded.
#ifndef VELQUOR_TESTS_FAULT_POINTS_H
#define VELQUOR_TESTS_FAULT_POINTS_H

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace velquor_tests {

struct FaultPoint {
    bool fails = false;   // false: the call makes fewer allocations than k
    std::string message;  // the one line on standard error
    std::string trace;    // the trace up to the failure
    int nok = 0;
    int nbad = 0;
    int step = 0;        // the failing step, 0 for the driver's own allocation
    std::string xstart;  // x of the failing step's start as the trace prints it; empty for x1
};

inline bool is_step_number(const std::string& line) {
    if (line.empty()) {
        return false;
    }
    return std::ranges::all_of(line, [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// trace: the standard output of the unfaulted call, from its first step on.
// k: the allocation that fails, 1 being the driver's own.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): one case per kind of allocation, in run order
inline FaultPoint fault_point(const std::string& trace, long k) {
    FaultPoint p;
    if (k == 1) {
        p.fails = true;
        p.message = "Out of memory in ODESolve\n";
        return p;
    }
    std::istringstream in(trace);
    std::string done;  // the trace of the lines before this one
    long allocation = 1;
    int trials = 0;  // errmax lines of the current step
    int step_number = 0;
    std::string xline_of_previous;  // "x, y..., " line of the last finished step
    std::string xline;
    for (std::string line; std::getline(in, line);) {
        const bool step = is_step_number(line);
        const bool trial = line.rfind("errmax: ", 0) == 0;
        if (step) {
            if (line != "1") {
                ++(trials > 1 ? p.nbad : p.nok);
                xline_of_previous = xline;
            }
            trials = 0;
            ++step_number;
            done += line + "\n";
        }
        if (step || trial) {
            if (++allocation == k) {
                p.fails = true;
                p.message = step ? "Out of memory in rkstep\n" : "Out of memory in rkck\n";
                p.trace = done;
                p.step = step_number;
                p.xstart = xline_of_previous.substr(0, xline_of_previous.find(','));
                return p;
            }
        }
        if (trial) {
            ++trials;
        }
        if (!step) {
            done += line + "\n";
        }
        if (!step && !trial && line.rfind("hdid: ", 0) != 0 && line.find(", ") != std::string::npos) {
            xline = line;
        }
    }
    return p;
}

}  // namespace velquor_tests

#endif  // VELQUOR_TESTS_FAULT_POINTS_H
