// Control of the failing calloc in calloc_fault.cpp.
#ifndef VELQUOR_TESTS_CALLOC_FAULT_H
#define VELQUOR_TESTS_CALLOC_FAULT_H

extern "C" {
// The k-th calloc from now fails (k >= 1); 0 disarms. Resets the count.
void calloc_fault_arm(long k);
// Calls of calloc since the last arming.
long calloc_fault_calls();
}

#endif  // VELQUOR_TESTS_CALLOC_FAULT_H
