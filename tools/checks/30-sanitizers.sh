#!/usr/bin/env bash
# Usage: tools/checks/30-sanitizers.sh  (builds everything with AddressSanitizer and UndefinedBehaviorSanitizer, the asan preset, in build-asan/, and runs the whole CTest suite there)
# Any sanitizer report fails the test that ran into it, Velquor's runs in the
# program tests included (a leak too, through LeakSanitizer). The tests that
# preload the failing calloc skip here: the sanitizer's allocator owns
# calloc; tools/checks/31-valgrind.sh checks those paths for leaks.
set -euo pipefail
cd "$(dirname "$0")/../.."

werror=OFF
if [[ "${CI:-}" == "true" ]]; then
  werror=ON
fi
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset asan -DVELQUOR_WERROR="$werror" > /dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"
