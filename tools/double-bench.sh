#!/usr/bin/env bash
# Builds bench/double_bench.cpp and runs it: writes the work-precision data
# of the double integrator, Boost.Odeint and GSL to
# docs/double-work-precision.dat (for gnuplot: index "velquor", "odeint",
# "gsl"; columns tol, accepted, rejected, evaluations, end error), then runs
# the speed benchmarks (interleaved, 5 repetitions) and prints, for each n,
# the median time per equation and step of each and their ratio.
# Needs Google Benchmark, Boost and GSL (Debian: libbenchmark-dev,
# libboost-dev, libgsl-dev). A few minutes; run it on a quiet machine.
# Usage: tools/double-bench.sh [CPU]   (builds in build-bench/; CPU: pin the benchmarks to it with taskset)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVELQUOR_TESTS=OFF -DVELQUOR_BENCHMARKS=ON >/dev/null
cmake --build build-bench --target velquor_double_bench -j "$jobs" >/dev/null
bench=./build-bench/bench/velquor_double_bench
pin=()
if [[ $# -gt 0 ]]; then
  pin=(taskset -c "$1")
fi

"$bench" --work-precision >docs/double-work-precision.dat
echo "wrote docs/double-work-precision.dat"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"${pin[@]}" "$bench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_out="$tmp/bench.csv" --benchmark_out_format=csv \
  >/dev/null 2>"$tmp/bench.log" || { cat "$tmp/bench.log"; exit 1; }
# The header of the CSV begins with "name"; the lines before it describe the machine.
awk -F, '/^name,/ { for (i = 1; i <= NF; ++i) { h = $i; gsub(/"/, "", h); col[h] = i }; header = 1; next }
  !header { next }
  { gsub(/"/, "", $1) }
  $1 ~ /_median$/ { split($1, p, "[/_]"); t[p[1], p[2]] = $col["per_equation_step"] * 1e9; ns[p[2]] = 1 }
  END {
    printf "%8s %22s %22s %7s\n", "n", "velquor ns/(eq step)", "odeint ns/(eq step)", "ratio"
    for (n in ns) printf "%8d %22.2f %22.2f %7.2f\n", n, t["velquor", n], t["odeint", n], t["velquor", n] / t["odeint", n]
  }' "$tmp/bench.csv" | sort -n
