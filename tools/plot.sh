#!/usr/bin/env bash
# Pictures of the fixed run: tools/plot.sh [OUTDIR [BUILDDIR]] writes solution.png, steps.png and error.png
# into OUTDIR (default docs/), running the Velquor of BUILDDIR (default build/, built if missing). Needs gnuplot.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/docs}")
build=$(realpath -m "${2:-$root/build}")

if ! command -v gnuplot >/dev/null; then
  echo "tools/plot.sh: gnuplot not found (Debian package gnuplot-nox)" >&2
  exit 1
fi
if [[ ! -x "$build/Velquor" ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target Velquor >/dev/null
fi
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/Velquor" results.csv >trace.txt

# The trace, step by step: the step number, one "errmax:" line per trial, the
# state "x, y[0], y[1], " after the step, then "hdid: .. hnext: .. x-x2: ..".
#   states.dat    x, y[0], y[1] at the start and after every step
#   steps.dat     x at the start of a step, the step taken
#   rejected.dat  x at the start of a step, the size of a rejected trial, the
#                 step finally taken
# The trace prints no trial sizes. The first trial of a step is the size the
# step before proposed (for step 1 the run's first step, hstart), cut at the
# end of the interval; any further one follows from the shrink rule and the
# printed errmax. hstart, tol and the initial state are the fixed run's.
awk -v hstart=1 -v tol=1e-6 '
  function shrink(h, e) { e = e / tol; c = 0.9 * h * e ^ -0.25; return c >= 0.1 * h ? c : 0.1 * h }
  NR == 1 { x = 0; hnext = hstart; print 0, 1, 10 > "states.dat" }
  /^[0-9]+$/ { trials = 0; next }
  /^errmax: / { err[++trials] = $2; next }
  /, $/ { split($0, v, ", "); xnew = v[1]; print v[1], v[2], v[3] > "states.dat"; next }
  /^hdid: / {
    x2 = xnew - $6
    h = hnext; if (x + h > x2) h = x2 - x
    for (t = 1; t < trials; ++t) { print x, h, $2 > "rejected.dat"; h = shrink(h, err[t]) }
    print x, $2 > "steps.dat"
    x = xnew; hnext = $4; ++steps; if (trials > 1) ++reduced
  }
  END {
    if (steps == 0) { print "tools/plot.sh: no steps in the trace" > "/dev/stderr"; exit 1 }
    print steps, reduced + 0 > "counts"
  }
' trace.txt
touch rejected.dat
# The samples of the results file, without its header, separated by blanks.
tail -n +2 results.csv | tr -d ',' >samples.dat
read -r steps reduced <counts

gnuplot <<GNUPLOT
set terminal pngcairo size 800,400 font ",10"
set datafile separator whitespace
set grid
set key top right
set xlabel "x"
set xrange [0:100]
# The exact solution of y'' + 0.2 y' + y = 0, y(0) = 1, y'(0) = 10.
w = sqrt(0.99)
b = 10.1 / w
y0(x) = exp(-x / 10) * (cos(w * x) + b * sin(w * x))
y1(x) = exp(-x / 10) * (10 * cos(w * x) - (b / 10 + w) * sin(w * x))
set samples 2000

# Two panels: the solution itself, and its size on a log scale, where the
# end of the run, damped to about 1e-4, shows as well as its start. The
# results file holds the first 99 step starts (to x = 55) and the end point;
# the trace has the state after every step.
set terminal pngcairo size 800,600 font ",10"
set output "$out/solution.png"
set multiplot layout 2,1 title "Fixed run: the state after every step (from the trace) and the results file, on the exact solution"
set lmargin 10
set rmargin 3
set ylabel "y"
set key top right spacing 0.9
unset xlabel
set format x ""
plot y0(x) with lines lw 1.2 lc rgb "#4a7ab5" title "y[0] exact", \
     y1(x) with lines lw 1.2 lc rgb "#d2813a" title "y[1] exact", \
     "states.dat" using 1:2 with points pt 7 ps 0.3 lc rgb "#1c3f6e" title "y[0] after each step", \
     "states.dat" using 1:3 with points pt 7 ps 0.3 lc rgb "#8c4a12" title "y[1] after each step", \
     "samples.dat" using 1:2 with points pt 6 ps 0.9 lc rgb "#1c3f6e" title "y[0] in results.csv", \
     "samples.dat" using 1:3 with points pt 4 ps 0.8 lc rgb "#8c4a12" title "y[1] in results.csv"
set xlabel "x"
set format x "%g"
set ylabel "|y|"
set logscale y
set format y "10^{%T}"
set yrange [1e-6:30]
set key bottom left spacing 0.9
plot abs(y0(x)) with lines lw 1 lc rgb "#4a7ab5" title "|y[0]| exact", \
     abs(y1(x)) with lines lw 1 lc rgb "#d2813a" title "|y[1]| exact", \
     "states.dat" using 1:(abs(\$2)) with points pt 7 ps 0.35 lc rgb "#1c3f6e" title "|y[0]| after each step", \
     "states.dat" using 1:(abs(\$3)) with points pt 7 ps 0.35 lc rgb "#8c4a12" title "|y[1]| after each step"
unset multiplot
unset logscale y
set format y "%g"
set autoscale y
set key top right spacing 1
set lmargin -1
set rmargin -1
set terminal pngcairo size 800,400 font ",10"

set output "$out/steps.png"
# Padded, so that the marks at x = 0 (the rejected first trial, h = 1) and at
# x = 100 stand clear of the frame.
set xrange [-3:103]
set title "Fixed run: step sizes ($steps steps, $reduced of them after a rejected trial)"
set ylabel "step size h"
set logscale y
set yrange [0.1:1.5]
set ytics (0.1, 0.15, 0.2, 0.3, 0.5, 0.7, 1)
plot "steps.dat" using 1:2 with linespoints pt 7 ps 0.4 lw 1 lc rgb "#4a7ab5" title "step taken, at its start x", \
     "rejected.dat" using 1:3:(0):(\$2 - \$3) with vectors nohead lw 1 lc rgb "#c0392b" notitle, \
     "rejected.dat" using 1:2 with points pt 2 ps 1.2 lw 1.5 lc rgb "#c0392b" title "rejected trial"
unset logscale y
set ytics autofreq
set autoscale y

set xrange [0:100]
set output "$out/error.png"
set title "Fixed run: error against the exact solution after every step (printed to six decimals)"
set ylabel "|y - exact|"
set logscale y
set format y "10^{%T}"
set yrange [1e-8:1e-4]
plot "states.dat" using 1:(abs(\$2 - y0(\$1))) with points pt 7 ps 0.4 lc rgb "#4a7ab5" title "y[0]", \
     "states.dat" using 1:(abs(\$3 - y1(\$1))) with points pt 5 ps 0.35 lc rgb "#d2813a" title "y[1]", \
     5e-7 with lines dt 2 lc rgb "#555555" title "half a unit in the sixth decimal"
GNUPLOT
echo "tools/plot.sh: wrote $out/solution.png, $out/steps.png, $out/error.png"
