#!/usr/bin/env bash
# Builds Velquor with its tests and runs every test: the CTest suite, then
# each further check in tools/checks/ (one script per check, run in name
# order; each can also be run alone).
# Usage: tools/test.sh   (from anywhere; builds in build/ of the checkout)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
werror=OFF
if [[ "${CI:-}" == "true" ]]; then
  werror=ON
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELQUOR_TESTS=ON -DVELQUOR_WERROR="$werror"
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

shopt -s nullglob
for check in tools/checks/*.sh; do
  echo "== $check"
  bash "$check"
done
