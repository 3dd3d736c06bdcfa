#!/usr/bin/env bash
# The wall time of the fixed run against C programs that only write the same
# bytes (the golden files, compiled in): one linked with the shared C
# library, one with the static one. First in pairs: each round runs
# Velquor and then each writer once, standard output to /dev/null, so that
# the load of a shared machine falls on both alike; the median over the
# rounds of Velquor's time over each writer's is printed. Then hyperfine
# runs the three in one invocation and prints each one's time relative to
# the fastest. Needs hyperfine (Debian: hyperfine) and a C compiler; builds
# the program in build/ as the README does. With valgrind installed it also
# counts the writers' instructions.
# Usage: tools/wall-time.sh [RUNS]   (500 runs of each by default)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-500}
command -v hyperfine >/dev/null || { echo "wall-time: hyperfine is not installed" >&2; exit 1; }

if [[ ! -f build/CMakeCache.txt ]]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build build --target Velquor -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bytes() { od -An -v -tx1 "$1" | sed 's/\([0-9a-f][0-9a-f]\)/0x\1,/g'; }
cat >"$tmp/writer.c" <<C
#include <stdio.h>
static const unsigned char trace[] = { $(bytes tests/golden/fixed_run.out) };
static const unsigned char results[] = { $(bytes tests/golden/results.csv) };
int main(int argc, char** argv) {
    if (argc != 2) return 0;
    FILE* f = fopen(argv[1], "w");
    if (f != NULL) {
        fwrite(results, 1, sizeof results, f);
        fclose(f);
    }
    fwrite(trace, 1, sizeof trace, stdout);
    return 0;
}
C
cc -O2 -o "$tmp/writer" "$tmp/writer.c"
cc -O2 -static -o "$tmp/writer-static" "$tmp/writer.c"
cmp -s <("$tmp/writer" "$tmp/w.csv") tests/golden/fixed_run.out && cmp -s "$tmp/w.csv" tests/golden/results.csv ||
  { echo "wall-time: the writer does not write the golden bytes" >&2; exit 1; }

# The writers' instructions, whole process, counted as tools/instruction-count.sh
# counts the program's.
if command -v valgrind >/dev/null; then
  for writer in writer writer-static; do
    (cd "$tmp" && env -i "$(command -v valgrind)" --tool=callgrind --callgrind-out-file=/dev/null \
      --log-file="$writer.log" "./$writer" "$writer.csv" >/dev/null)
    echo "$writer: $(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$tmp/$writer.log") instructions (whole process, callgrind)"
  done
fi

# Rounds of pairs: the elapsed microseconds of each command, one line a round.
paired() {
  local round start
  for ((round = 0; round < runs; ++round)); do
    for cmd in "$@"; do
      start=$EPOCHREALTIME
      $cmd >/dev/null
      printf '%s ' "$(((${EPOCHREALTIME/./} - ${start/./})))"
    done
    echo
  done
}
paired "$PWD/build/Velquor $tmp/v.csv" "$tmp/writer $tmp/w.csv" "$tmp/writer-static $tmp/s.csv" >"$tmp/pairs.txt"
awk '{ r1[NR] = $1 / $2; r2[NR] = $1 / $3 }
  function median(a, n,   i, j, t) {
    for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  END {
    printf "in pairs, %d rounds: Velquor / C writer with the shared C library: %.2f (median)\n", NR, median(r1, NR)
    printf "in pairs, %d rounds: Velquor / C writer with the static C library: %.2f (median)\n", NR, median(r2, NR)
  }' "$tmp/pairs.txt"

hyperfine -N --warmup 50 --runs "$runs" \
  -n "Velquor (the fixed run)" "$PWD/build/Velquor $tmp/v.csv" \
  -n "C writer, shared C library" "$tmp/writer $tmp/w.csv" \
  -n "C writer, static C library" "$tmp/writer-static $tmp/s.csv"
