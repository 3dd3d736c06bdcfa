#!/usr/bin/env bash
# Compares the trace formatter with snprintf("%f") for all 2^32 float bit
# patterns (a few minutes on several cores); exits 1 on any mismatch.
# Usage: tools/format-all-floats.sh [threads]   (builds in build/ of the checkout)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELQUOR_TESTS=ON >/dev/null
cmake --build build --target format_all_floats -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
time ./build/tests/trace/format_all_floats "$@"
