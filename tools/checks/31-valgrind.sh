#!/usr/bin/env bash
# Usage: tools/checks/31-valgrind.sh  (runs Velquor's fixed run and its failure paths, and the integrator's tests, under valgrind; builds in build/)
# Every run must end without a memory error and with every heap block freed
# (--leak-check=full, all leak kinds count as errors), with exit status 0 and
# the expected line on standard error. Valgrind runs long double arithmetic
# in double precision, so the trace differs from the golden one there (363
# steps, the double-precision figures); only the memory is checked, and the
# shape of the results file. Allocation failures use the failing calloc of
# tests/support/calloc_fault.cpp, preloaded; valgrind is told to leave that
# calloc alone (nouserintercepts) and still tracks the blocks it hands out.
# tools/valgrind.supp names the one block that is not the program's: the
# pool that the linked-in C++ runtime keeps for the life of the process.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

if [[ ! -f build/CMakeCache.txt ]]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELQUOR_TESTS=ON > /dev/null
fi
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" > /dev/null
# The program with the shared C library: valgrind follows the heap through
# it (and the failing calloc can be preloaded into it).
exe=$root/build/tests/Velquor-dynamic
shim=$root/build/tests/libcalloc_fault.so

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

valgrind=(valgrind -q --trace-children=yes --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all --error-exitcode=99
  --soname-synonyms=somalloc=nouserintercepts --suppressions="$root/tools/valgrind.supp")
failures=0
runs=0

# check NAME STDERR_PATTERN COMMAND...: runs COMMAND under valgrind in a
# clean directory; all of standard error must match the extended regular
# expression STDERR_PATTERN.
check() {
  local name=$1 expected=$2
  shift 2
  rm -rf ./* && runs=$((runs + 1))
  local status=0
  "${valgrind[@]}" "$@" > out.txt 2> err.txt || status=$?
  if [[ $status -ne 0 ]] || ! [[ "$(cat err.txt)" =~ ^${expected}$ ]]; then
    echo "FAIL: $name (status $status)"; cat err.txt; failures=$((failures + 1))
    return 1
  fi
}
# The results file: the header and 100 samples, the last at the end point.
complete() {
  [[ "$(wc -l < results.csv)" == "101" && "$(head -n 1 results.csv)" == "x, y[0], y[1]" &&
     "$(tail -n 1 results.csv)" == 100.000000,* ]] || { echo "FAIL: $1: results.csv incomplete"; failures=$((failures + 1)); }
}

check "fixed run" "" "$exe" results.csv && complete "fixed run"
check "no argument" "" "$exe"
check "two arguments" "" "$exe" a.csv b.csv
check "missing directory" "Cannot open file: missing/results\.csv for write" "$exe" missing/results.csv
check "empty path" "Cannot open file:  for write" "$exe" ""
check "results on a full disk" "Cannot write file: /dev/full" "$exe" /dev/full
# Standard output on a full disk, and on a pipe whose reader has gone.
rm -rf ./* && runs=$((runs + 1))
status=0
"${valgrind[@]}" "$exe" results.csv > /dev/full 2> err.txt || status=$?
[[ $status -eq 0 && "$(cat err.txt)" == "Cannot write standard output" ]] || { echo "FAIL: stdout on /dev/full"; cat err.txt; failures=$((failures + 1)); }
complete "stdout on /dev/full"
rm -rf ./* && runs=$((runs + 1))
{ "${valgrind[@]}" "$exe" results.csv 2> err.txt; echo $? > status.txt; } | head -n 3 > /dev/null
[[ "$(cat status.txt)" == "0" ]] || { echo "FAIL: stdout | head -3"; cat err.txt; failures=$((failures + 1)); }
complete "stdout | head -3"
# Standard output closed by the caller: /dev/null takes its place.
rm -rf ./* && runs=$((runs + 1))
status=0
"${valgrind[@]}" "$exe" results.csv >&- 2> err.txt || status=$?
[[ $status -eq 0 && "$(cat err.txt)" == "Cannot write standard output" ]] || { echo "FAIL: stdout closed"; cat err.txt; failures=$((failures + 1)); }
complete "stdout closed"

# Allocation k fails: 1-4 the sample storage in main, 5 the driver's one
# block for all its vectors; there is no sixth, so k = 6 fails nothing.
for k in 1 2 3 4 5 6; do
  case $k in
    1 | 2 | 3 | 4) message="Out of memory in Velquor" ;;
    5) message="Out of memory in ODESolve" ;;
    *) message="" ;;
  esac
  check "allocation $k" "$message" env CALLOC_FAIL_AT="$k" LD_PRELOAD="$shim" "$exe" results.csv || true
  [[ $k -le 4 || -f results.csv ]] || { echo "FAIL: allocation $k: no results file"; failures=$((failures + 1)); }
  [[ $k -ne 6 ]] || complete "allocation $k"
done

# The integrator's own tests: caller errors, driver failures (underflow,
# hmin, the step limit), misbehaving systems, allocation failures.
for t in tests/integrator_tests tests/failures/caller_error_tests tests/allocation_tests; do
  check "$t" "" "$root/build/$t" --gtest_brief=1 || true
done

echo "valgrind: $runs runs, $failures failures"
[[ $failures -eq 0 ]]
