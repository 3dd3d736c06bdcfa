#!/usr/bin/env bash
# Usage: tools/checks/50-plots.sh [BUILDDIR]   (default build/) -- tools/plot.sh makes PNG pictures of the fixed run.
# Runs tools/plot.sh into a temporary directory and checks that each picture
# is a PNG image of the expected size with something drawn on it, and that
# docs/accuracy.md shows the committed copies under docs/.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}

if ! command -v gnuplot >/dev/null; then
  if [[ "${CI:-}" == "true" ]]; then
    echo "50-plots: gnuplot is missing (Debian package gnuplot-nox, listed in .ci/packages)" >&2
    exit 1
  fi
  echo "50-plots: skipped, gnuplot is not installed (Debian package gnuplot-nox)"
  exit 0
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tools/plot.sh "$tmp" "$build" >/dev/null

# A PNG starts with its 8-byte signature and then the IHDR chunk, whose first
# two 4-byte fields are the width and height: solution.png has two panels
# (800x600), the others one (800x400). At 800x400 axes, grid and labels
# alone come to about 12 KB; with the data drawn the pictures are above
# 30 KB.
min_bytes=20000
status=0
declare -A expected_size=([solution]=800x600 [steps]=800x400 [error]=800x400)
for name in solution steps error; do
  png="$tmp/$name.png"
  if [[ ! -s "$png" ]]; then
    echo "50-plots: $name.png was not made" >&2
    status=1
    continue
  fi
  signature=$(od -An -tx1 -N8 "$png" | tr -d ' \n')
  size=$(od -An -tu1 -j16 -N8 "$png" | awk '{ printf "%dx%d", (($1*256+$2)*256+$3)*256+$4, (($5*256+$6)*256+$7)*256+$8 }')
  bytes=$(stat -c %s "$png")
  if [[ "$signature" != "89504e470d0a1a0a" ]]; then
    echo "50-plots: $name.png is not a PNG image" >&2
    status=1
  elif [[ "$size" != "${expected_size[$name]}" ]]; then
    echo "50-plots: $name.png is $size, not ${expected_size[$name]}" >&2
    status=1
  elif ((bytes < min_bytes)); then
    echo "50-plots: $name.png has only $bytes bytes: nothing drawn?" >&2
    status=1
  else
    echo "50-plots: $name.png: PNG, $size, $bytes bytes"
  fi
  if [[ ! -s "docs/$name.png" ]] || ! grep -q "($name.png)" docs/accuracy.md; then
    echo "50-plots: docs/accuracy.md does not show docs/$name.png" >&2
    status=1
  fi
done
exit "$status"
