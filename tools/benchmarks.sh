#!/usr/bin/env bash
# Usage: tools/benchmarks.sh [--print] [SOURCE_DIR]
#
# The benchmark suite (bench/suite.cpp), one run, and its tables: builds it
# (in build-suite/ of the checkout, or of SOURCE_DIR, another checkout to
# measure), runs it pinned to two processors (taskset, where there is one),
# and writes the tables between the suite markers of docs/performance.md and
# the picture docs/suite-chain.png (gnuplot), or with --print the tables to
# standard output only. Each system, each integrator timed alone in
# interleaved rounds: Velquor's paths, Boost.Odeint (also built with
# -march=native), GSL, ODESolve with its trace, the non-stiff test set.
# Needs Google Benchmark, Boost, GSL (Debian: libbenchmark-dev, libboost-dev,
# libgsl-dev), python3 and gnuplot. 8 to 15 minutes on 2 cores; the ratios
# are of the same rounds, the absolute times move with the machine's load.
# (tools/oscillator-bench.sh runs the older comparison on copies of one
# oscillator, docs/comparison.md.)
set -euo pipefail
cd "$(dirname "$0")/.."
doc=$PWD/docs/performance.md
tools=$PWD/tools

print=0
if [[ "${1:-}" == "--print" ]]; then
  print=1
  shift
fi
source_dir=${1:-$PWD}

cmake -S "$source_dir" -B "$source_dir/build-suite" -DCMAKE_BUILD_TYPE=Release -DVELQUOR_TESTS=OFF \
  -DVELQUOR_BENCHMARKS=ON >/dev/null
cmake --build "$source_dir/build-suite" --target velquor_suite -j 2 >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Two of the processors this process may use.
pin=()
cpus=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')
if command -v taskset >/dev/null && [[ "$cpus" == *,* ]]; then
  pin=(taskset -c "$cpus")
fi
start=$(date +%s)
"${pin[@]}" "$source_dir/build-suite/bench/velquor_suite" --benchmark_out="$tmp/suite.json" \
  --benchmark_out_format=json >&2
seconds=$(($(date +%s) - start))

commit=$(git -C "$source_dir" rev-parse --short HEAD 2>/dev/null || echo "(a tree outside git)")
python3 "$tools/suite_tables.py" "$tmp/suite.json" "$commit" "$seconds" "$tmp" >"$tmp/tables.md"

if [[ $print == 1 ]]; then
  cat "$tmp/tables.md"
  exit 0
fi
# The tables replace what stands between the markers.
python3 - "$doc" "$tmp/tables.md" <<'PY'
import sys

doc, tables = sys.argv[1], open(sys.argv[2]).read()
text = open(doc).read()
begin, end = "<!-- suite tables: tools/benchmarks.sh -->\n", "<!-- end of the suite tables -->\n"
head, rest = text.split(begin)
_, tail = rest.split(end)
open(doc, "w").write(head + begin + tables + end + tail)
PY
gnuplot <<PLOT
set terminal pngcairo size 800,480 font ",11"
set output "docs/suite-chain.png"
set title "The coupled chain: Velquor's time over Boost.Odeint's, same precision (commit $commit)"
set logscale x
set format x "10^{%L}"
set xlabel "n (equations)"
set ylabel "time per integration, ratio"
set yrange [0:*]
set key bottom left
set xrange [1:3e6]
set grid
plot 1 with lines lc "black" dt 3 title "the goal", \
     "$tmp/chain.dat" using 1:2 with linespoints pt 7 title "float / Odeint float", \
     "$tmp/chain.dat" using 1:3 with linespoints pt 6 dt 2 title "float / Odeint float, -march=native", \
     "$tmp/chain.dat" using 1:4 with linespoints pt 5 title "double / Odeint double", \
     "$tmp/chain.dat" using 1:5 with linespoints pt 4 dt 2 title "double / Odeint double, -march=native"
PLOT
echo "benchmarks: tables written into docs/performance.md, picture docs/suite-chain.png"
