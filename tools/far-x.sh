#!/usr/bin/env bash
# Usage: tools/far-x.sh   (from anywhere; builds in build-far-x/ of the checkout)
#
# Builds the tool tools/far_x/ against this checkout and prints its table:
# the end error of the oscillator y'' = -y over an interval of length 100,
# from x1 = 0 up to 1e6 (docs/accuracy-far-x.md).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S tools/far_x -B build-far-x -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build-far-x --target far_x > /dev/null
build-far-x/far_x
