#!/usr/bin/env bash
# Usage: tools/checks/33-fuzz.sh [SECONDS]  (fuzzes ODESolve with libFuzzer for SECONDS, default 30; builds in build-fuzz/ with clang)
# The fuzz target is tests/fuzz/odesolve_fuzz.cpp, built with AddressSanitizer
# and UndefinedBehaviorSanitizer. It starts from the committed corpus and the
# regression inputs; new inputs go to build-fuzz/corpus, and an input that
# crashes, breaks an invariant or runs over 10 s is saved in
# build-fuzz/findings/ and fails the check: add it to tests/fuzz/regressions/.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-30}
werror=OFF
if [[ "${CI:-}" == "true" ]]; then
  werror=ON
fi

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELQUOR_TESTS=OFF \
  -DVELQUOR_FUZZ=ON -DVELQUOR_SANITIZE="address;undefined" -DVELQUOR_WERROR="$werror" > /dev/null
cmake --build build-fuzz -j "$(nproc 2>/dev/null || echo 2)" --target odesolve_fuzz
mkdir -p build-fuzz/corpus build-fuzz/findings
# -close_fd_mask=3: the step trace and the driver's messages are not shown.
if ! build-fuzz/tests/fuzz/odesolve_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 \
  -print_final_stats=1 -artifact_prefix=build-fuzz/findings/ \
  build-fuzz/corpus tests/fuzz/corpus tests/fuzz/regressions > build-fuzz/fuzz.log 2>&1; then
  tail -n 40 build-fuzz/fuzz.log >&2
  echo "fuzzing found an input that fails: see build-fuzz/findings/ and build-fuzz/fuzz.log" >&2
  exit 1
fi
grep -E '^(Done|stat::)' build-fuzz/fuzz.log
