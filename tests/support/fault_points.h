// Where each heap allocation of a call of ODESolve happens, and what the call
// must leave when that allocation fails.
//
// The driver makes one allocation, for all its vectors, before the first
// step, and none after it: when it fails the call ends at once with no
// trace, no counts and no samples; a later k fails nothing.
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
inline FaultPoint fault_point(const std::string& /*trace*/, long k) {
    FaultPoint p;
    if (k == 1) {
        p.fails = true;
        p.message = "Out of memory in ODESolve\n";
    }
    return p;
}

}  // namespace velquor_tests

#endif  // VELQUOR_TESTS_FAULT_POINTS_H
