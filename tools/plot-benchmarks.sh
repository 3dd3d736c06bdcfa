#!/usr/bin/env bash
# Usage: tools/plot-benchmarks.sh   (draws docs/cost-per-step.png and docs/work-precision.png from the committed figures)
#
# The pictures of the comparison, from the tables of docs/comparison.md
# (written by tools/benchmarks.sh) and from docs/double-work-precision.dat
# (written by tools/double-bench.sh): nothing is measured here. Needs
# gnuplot (Debian: gnuplot-nox).
set -euo pipefail
cd "$(dirname "$0")/.."

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The rows of a table of docs/comparison.md whose header starts with HEADER,
# as blank-separated columns.
table() {
  awk -v header="$1" '
    index($0, header) == 1 { inside = 1; getline; next }
    inside && /^\|/ { line = $0; gsub(/^\| | \|$/, "", line); gsub(/ \| /, " ", line); print line; next }
    inside { exit }' docs/comparison.md
}
table "| integrator | tol |" >"$tmp/oscillator.dat"
table "| integrator | n |" >"$tmp/size.dat"
[[ -s "$tmp/oscillator.dat" && -s "$tmp/size.dat" ]] || { echo "plot-benchmarks: no tables in docs/comparison.md" >&2; exit 1; }
for method in odesolve quiet odeint_float quiet_ext; do
  awk -v m="$method" '$1 == m { print $2, $4 / 1e3 }' "$tmp/size.dat" | sort -n >"$tmp/size-$method.dat"
done
for method in odesolve odeint_float odeint_double gsl; do
  awk -v m="$method" '$1 == m { print $5, $6 }' "$tmp/oscillator.dat" >"$tmp/$method.dat"
done

gnuplot <<PLOT
set terminal pngcairo size 800,560 font ",11"
set output "docs/cost-per-step.png"
set title "Time per step against the number of equations n (n/2 oscillators, tol 1e-6)"
set logscale xy
set xrange [1:400000]
set format x "10^{%L}"
set format y "10^{%L}"
set xlabel "n"
set ylabel "time per accepted step (microseconds)"
set key top left
set grid
plot "$tmp/size-odesolve.dat" with linespoints pt 7 title "ODESolve, trace to /dev/null", \
     "$tmp/size-quiet.dat" with linespoints pt 5 title "velquor::integrate, no trace", \
     "$tmp/size-odeint_float.dat" with linespoints pt 9 title "Boost.Odeint Cash-Karp 5(4), float", \
     "$tmp/size-quiet_ext.dat" with linespoints pt 4 dt 2 title "velquor::integrate, every value in x87 extended precision"
PLOT

gnuplot <<PLOT
set terminal pngcairo size 1200,560 font ",11"
set output "docs/work-precision.png"
set multiplot layout 1,2 title "Work and precision: y'' + 0.2 y' + y = 0 over [0, 100], first step 1"
set logscale xy
set xlabel "derivative evaluations"
set format y "10^{%L}"
set format x "10^{%L}"
set grid
set key bottom left
set title "float state, tol 1e-2 ... 1e-7"
set ylabel "largest error in y or y' at the accepted steps"
plot "$tmp/odesolve.dat" with linespoints pt 7 lw 2 title "Velquor, float", \
     "$tmp/odeint_float.dat" with linespoints pt 5 title "Boost.Odeint, float", \
     "$tmp/odeint_double.dat" with linespoints pt 9 title "Boost.Odeint, double", \
     "$tmp/gsl.dat" with linespoints pt 11 title "GSL rkck, double"
set title "double state, tol 1e-2 ... 1e-12"
set ylabel "error in y or y' at x = 100"
plot "docs/double-work-precision.dat" index "velquor" using 4:5 with linespoints pt 7 lw 2 title "Velquor, double", \
     "" index "odeint" using 4:5 with linespoints pt 9 title "Boost.Odeint, double", \
     "" index "gsl" using 4:5 with linespoints pt 11 title "GSL rkck, double"
unset multiplot
PLOT
echo "plot-benchmarks: docs/cost-per-step.png, docs/work-precision.png"
