#!/usr/bin/env bash
# Usage: tools/double-pow.sh [BUILD]   (BUILD: an x86-64 build with the tests, build/ by default; needs libmpfr-dev)
#
# How the double example's output depends on the power function of the
# step control. Preloads tools/double-pow.c in place of the C library's pow
# and runs BUILD/tests/damped_double: with glibc's pow as the processor
# selects it and with its non-FMA variant, it counts the pow calls, their
# distinct arguments and those on which the result is not correctly rounded
# (against MPFR), and compares the output with tests/golden/damped_double.out;
# then it runs the example with every power correctly rounded (MPFR) and
# compares again.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
exe=$build/tests/damped_double
golden=tests/golden/damped_double.out
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
gcc -O2 -shared -fPIC tools/double-pow.c -o "$tmp/double-pow.so" -lmpfr -lgmp -ldl

# compare LABEL OUTPUT: whether OUTPUT is the golden file, or from which line it differs.
compare() {
  if cmp -s "$2" "$golden"; then
    echo "$1: output is the golden file"
  else
    echo "$1: output differs from the golden file from line $(cmp "$2" "$golden" | sed 's/.* line //')"
  fi
}

for variant in "glibc pow|" "glibc pow, non-FMA variant|GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4"; do
  IFS='|' read -r label tunables <<< "$variant"
  rm -f "$tmp/pow.log"
  env ${tunables:+"$tunables"} VELQUOR_POW_LOG="$tmp/pow.log" LD_PRELOAD="$tmp/double-pow.so" "$exe" >"$tmp/out"
  awk -v label="$label" '{ ++calls } !(($1, $2) in seen) { seen[$1, $2] = 1; ++distinct; if ($3 != $4) ++off }
    END { printf "%s: %d calls, %d distinct arguments, not correctly rounded on %d\n", label, calls, distinct, off }' \
    "$tmp/pow.log"
  compare "$label" "$tmp/out"
done
VELQUOR_POW=mpfr LD_PRELOAD="$tmp/double-pow.so" "$exe" >"$tmp/out"
compare "correctly rounded pow (MPFR)" "$tmp/out"
