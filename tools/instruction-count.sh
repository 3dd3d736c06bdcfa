#!/usr/bin/env bash
# Counts the instructions of the fixed run, whole process (loader, C library,
# program), with valgrind's callgrind, on the Release build as the README
# builds it. The run gets an empty environment, so that the count does not
# depend on the caller's variables. With --max N, fails when the count is
# above N.
#
# Valgrind carries out x87 extended-precision arithmetic in double precision,
# so under it the run takes the steps of a double evaluation (318 + 45 = 363
# instead of 326 + 36 = 362; see the README): slightly
# more work than the real run. The script checks that the run went through to
# its summary line with nothing on standard error and the full results file.
# Usage: tools/instruction-count.sh [--max N]   (builds in build/ of the checkout)
set -euo pipefail
cd "$(dirname "$0")/.."

max=""
if [[ "${1:-}" == "--max" ]]; then
  max="${2:?--max needs a number}"
fi
valgrind=$(command -v valgrind) || { echo "instruction-count: valgrind is not installed" >&2; exit 1; }

if [[ ! -f build/CMakeCache.txt ]]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build build --target Velquor -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' build/CMakeCache.txt ||
  { echo "instruction-count: build/ is not a Release build" >&2; exit 1; }

exe="$PWD/build/Velquor"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && env -i "$valgrind" --tool=callgrind --callgrind-out-file=callgrind.out --log-file=valgrind.log \
  "$exe" results.csv >fixed_run.out 2>stderr.txt)
summary=$(tail -c 40 "$tmp/fixed_run.out" | sed -n 's/.*\(nok: [0-9]* nbad: [0-9]* Total: [0-9]*\)$/\1/p')
if [[ -z "$summary" || -s "$tmp/stderr.txt" || "$(wc -l <"$tmp/results.csv")" != 101 ]]; then
  echo "instruction-count: the run under callgrind did not complete" >&2
  exit 1
fi

count=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$tmp/valgrind.log")
[[ -n "$count" ]] || { echo "instruction-count: no count in the callgrind log" >&2; exit 1; }
echo "fixed run: $count instructions (whole process, callgrind; under valgrind: $summary)"
if [[ -n "$max" && "$count" -gt "$max" ]]; then
  echo "instruction-count: $count is above the limit of $max" >&2
  exit 1
fi
