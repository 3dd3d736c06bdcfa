// Control of the failing calloc in calloc_fault.cpp.
#ifndef VELQUOR_TESTS_CALLOC_FAULT_H
#define VELQUOR_TESTS_CALLOC_FAULT_H

extern "C" {
// The k-th calloc from now fails (k >= 1); 0 disarms. Resets the count.
void calloc_fault_arm(long k);
// Calls of calloc since the last arming.
long calloc_fault_calls();
// Blocks from calloc not yet freed.
long calloc_fault_live();
}

// Under AddressSanitizer its own allocator serves calloc and free, and a
// preloaded replacement cannot run before it: the fault tests skip there.
#if defined(__SANITIZE_ADDRESS__)
#define VELQUOR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELQUOR_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef VELQUOR_ADDRESS_SANITIZER
inline constexpr bool calloc_fault_usable = false;
#else
inline constexpr bool calloc_fault_usable = true;
#endif

#endif  // VELQUOR_TESTS_CALLOC_FAULT_H
