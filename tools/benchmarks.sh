#!/usr/bin/env bash
# Builds and runs the benchmarks (bench/) and the comparison with Boost.Odeint
# and GSL, and writes docs/benchmarks.txt, docs/comparison.md and the
# pictures docs/cost-per-step.png and docs/work-precision.png (gnuplot).
# Needs Google Benchmark, Boost, GSL and gnuplot (Debian: libbenchmark-dev,
# libboost-dev, libgsl-dev, gnuplot-nox). A few minutes; run it on a quiet
# machine.
# Usage: tools/benchmarks.sh [--redraw]   (builds in build-bench/ of the checkout)
# --redraw: runs nothing and draws docs/cost-per-step.png anew from the
# figures in docs/benchmarks.txt (after a change of the drawing alone).
set -euo pipefail
cd "$(dirname "$0")/.."

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# draw_cost_per_step DATA: docs/cost-per-step.png from DATA, whose lines are
# n, ODESolve's time per step, rkck's and rkstep's time per call, in
# microseconds.
draw_cost_per_step() {
  local at1024
  at1024=$(awk '$1 == 1024 { print $2 }' "$1")
  gnuplot <<PLOT
set terminal pngcairo size 800,560 font ",11"
set output "docs/cost-per-step.png"
set title "Cost per step against the number of equations n (linear system, trace to /dev/null)"
set logscale xy
# Powers of ten as 10^k, and room on the right for the last one, n = 100000.
set format x "10^{%T}"
set format y "10^{%T}"
set xrange [1:200000]
set xlabel "n"
set ylabel "time (microseconds)"
set key top left
set grid
# The reference line passes through ODESolve's point at n = 1024. It is
# drawn first, wide and pale, so that where ODESolve's curve follows it the
# curve runs along its middle instead of hiding it.
plot $at1024 * x / 1024 with lines lw 8 lc rgb "#cccccc" title "proportional to n (through ODESolve at n = 1024)", \
     "$1" using 1:2 with linespoints pt 7 title "ODESolve, per step", \
     "" using 1:4 with linespoints pt 5 title "rkstep, per call (one trial)", \
     "" using 1:3 with linespoints pt 9 title "rkck, per call"
PLOT
}

if [[ "${1:-}" == "--redraw" ]]; then
  # The console table's lines, e.g. "BM_rkck/1024 ... items_per_second=47.0911k/s".
  awk '
    function value(s, unit) {
      unit = substr(s, length(s))
      return unit == "k" ? s * 1e3 : unit == "M" ? s * 1e6 : unit == "G" ? s * 1e9 : s + 0
    }
    !match($0, /items_per_second=[0-9.]+[kMG]?/) { next }
    { split($1, p, "/"); t = 1e6 / value(substr($0, RSTART + 17, RLENGTH - 17)) }
    $1 ~ /^BM_ODESolve\// { solve[p[2]] = t }
    $1 ~ /^BM_rkck\// { rkck[p[2]] = t }
    $1 ~ /^BM_rkstep\// { rkstep[p[2]] = t }
    END { for (n in solve) print n, solve[n], rkck[n], rkstep[n] }' docs/benchmarks.txt | sort -n >"$tmp/steps.dat"
  draw_cost_per_step "$tmp/steps.dat"
  exit
fi

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVELQUOR_TESTS=OFF -DVELQUOR_BENCHMARKS=ON >/dev/null
cmake --build build-bench --target velquor_bench velquor_compare -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

# Column of a Google Benchmark CSV by its header name, quoted or not.
# The file starts with lines about the machine; the header begins with "name".
columns='/^name,/ { for (i = 1; i <= NF; ++i) { h = $i; gsub(/"/, "", h); col[h] = i }; header = 1; next }
  !header { next } { gsub(/"/, "", $1) }'

./build-bench/bench/velquor_bench --benchmark_out="$tmp/bench.csv" --benchmark_out_format=csv | tee docs/benchmarks.txt

# Cost per step against n: ODESolve's time per step, rkck's and rkstep's time per call, in microseconds.
awk -F, "$columns"'
  $1 ~ /^BM_ODESolve\// { split($1, p, "/"); solve[p[2]] = 1e6 / $col["items_per_second"] }
  $1 ~ /^BM_rkck\// { split($1, p, "/"); rkck[p[2]] = 1e6 / $col["items_per_second"] }
  $1 ~ /^BM_rkstep\// { split($1, p, "/"); rkstep[p[2]] = 1e6 / $col["items_per_second"] }
  END { for (n in solve) print n, solve[n], rkck[n], rkstep[n] }' "$tmp/bench.csv" | sort -n >"$tmp/steps.dat"
draw_cost_per_step "$tmp/steps.dat"

./build-bench/bench/velquor_compare --benchmark_out="$tmp/compare.csv" --benchmark_out_format=csv >/dev/null
awk -F, "$columns"'
  { split($1, p, "/"); printf "%s %s %d %d %d %.3e %.0f %d\n", p[1], p[2], $col["accepted"], $col["rejected"],
      $col["evaluations"], $col["max_error"], $col["time_per_step"] * 1e9, $col["completed"] }' \
  "$tmp/compare.csv" >"$tmp/compare.dat"
{
  echo "| integrator | tol | accepted | rejected | evaluations | max error | ns per step | reached x = 100 |"
  echo "|---|---|---:|---:|---:|---:|---:|---|"
  sort -k1,1 -s "$tmp/compare.dat" | awk '{ printf "| %s | %s | %d | %d | %d | %s | %d | %s |\n", $1, $2, $3, $4, $5, $6, $7, $8 ? "yes" : "no" }'
} >"$tmp/table.md"
for method in velquor odeint_float odeint_double gsl; do
  awk -v m="$method" '$1 == m { print $5, $6 }' "$tmp/compare.dat" >"$tmp/$method.dat"
done
gnuplot <<PLOT
set terminal pngcairo size 800,560 font ",11"
set output "docs/work-precision.png"
set title "Work and precision: y'' + 0.2 y' + y = 0 over [0, 100], tol 1e-2 ... 1e-7"
set logscale xy
set xlabel "derivative evaluations"
set ylabel "largest error in y or y' at the accepted steps"
set format y "%.0e"
set grid
plot "$tmp/velquor.dat" with linespoints pt 7 lw 2 title "Velquor (float, extended evaluation)", \
     "$tmp/odeint_float.dat" with linespoints pt 5 title "Boost.Odeint Cash-Karp 5(4), float", \
     "$tmp/odeint_double.dat" with linespoints pt 9 title "Boost.Odeint Cash-Karp 5(4), double", \
     "$tmp/gsl.dat" with linespoints pt 11 title "GSL rkck, standard control, double"
PLOT

{
  echo "# Comparison with general ODE libraries"
  echo
  echo "Generated by \`tools/benchmarks.sh\` ($(date -u +%Y-%m-%d), $(nproc) cores, $(uname -m))."
  echo "The damped oscillator of the fixed run, y'' + 0.2 y' + y = 0 with y(0) = 1,"
  echo "y'(0) = 10, over [0, 100], first step 1, the error of each component"
  echo "tested against tol (|y| + h |y'|) by all four. The error is the largest"
  echo "difference in y or y' from the exact solution at the accepted steps; the"
  echo "time per step is the wall time of a whole integration over its accepted"
  echo "steps, and for Velquor includes writing the step trace to /dev/null."
  echo
  cat "$tmp/table.md"
  echo
  echo "![work-precision diagram](work-precision.png)"
} >docs/comparison.md
cat docs/comparison.md
