#!/usr/bin/env bash
# Usage: tools/checks/40-matrix.sh [CONFIG...]   (all configurations if none; builds in build-matrix/)
#
# The toolchain matrix: builds the program and the tests whose results
# depend on how the arithmetic was compiled (the target bit_tests of
# tests/CMakeLists.txt) in each configuration below, runs them (they compare
# the routines, the interfaces and the evaluations with fixed bits and with
# the extended type, and the outputs of the examples damped_double, events
# and dense with their golden files in tests/golden/), and checks that the
# fixed run's standard output and results file are the golden files, byte
# for byte. The other tests run in the main build and the other checks.
#   gcc-O0, gcc-O2, clang-O0, clang-O2, clang-O3-native
#   gcc-fp-contract-fast   -O3 -march=native with -ffp-contract=fast last on
#                          every compile line, overriding the project's own
#                          -ffp-contract=off (as a user's build might); it
#                          is also GCC's -O3 -march=native configuration
#   clang-soft             -O2 with the software extended type forced on
# The gcc-O2 program also runs with glibc's processor-specific code paths
# (FMA, AVX2) turned off, which selects its other pow.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib/checks.bash
source "$(dirname "$0")/../lib/checks.bash"
checks_init

# name, compiler, optimization flags, further CMake arguments
all_configs=(
  "gcc-O0|g++|-O0|"
  "gcc-O2|g++|-O2|"
  "clang-O0|clang++|-O0|"
  "clang-O2|clang++|-O2|"
  "clang-O3-native|clang++|-O3 -march=native|"
  "gcc-fp-contract-fast|g++|-O3 -march=native|contract"
  "clang-soft|clang++|-O2|-DVELQUOR_SOFT_EXTENDED=ON"
)

selected=("$@")
failures=()

for entry in "${all_configs[@]}"; do
  IFS='|' read -r name compiler flags extra <<< "$entry"
  if [[ ${#selected[@]} -gt 0 && ! " ${selected[*]} " == *" $name "* ]]; then
    continue
  fi
  echo "== matrix: $name ($compiler $flags${extra:+, $extra})"
  dir=$root/build-matrix/$name
  mkdir -p "$dir"
  args=()
  if [[ "$extra" == "contract" ]]; then
    # A compiler launcher puts the flag after all of the project's flags.
    printf '#!/bin/sh\nexec "$@" -ffp-contract=fast\n' > "$dir/fp-contract-fast"
    chmod +x "$dir/fp-contract-fast"
    args+=("-DCMAKE_CXX_COMPILER_LAUNCHER=$dir/fp-contract-fast")
  elif [[ -n "$extra" ]]; then
    args+=("$extra")
  fi
  # On a failure, the end of the log of the step that failed; the next
  # configuration is still built.
  log=$dir/configure.log
  if ! cmake -S "$root" -B "$dir" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=Release \
         -DCMAKE_CXX_FLAGS_RELEASE="$flags" -DVELQUOR_TESTS=ON -DVELQUOR_WERROR="$werror" \
         "${args[@]}" > "$log" 2>&1 ||
     ! { log=$dir/build.log && cmake --build "$dir" -j "$jobs" --target Velquor bit_tests > "$log" 2>&1; }; then
    echo "   build FAILED (see $log):"
    tail -n 20 "$log" || true
    failures+=("$name: build")
    continue
  fi
  # Tests of targets outside bit_tests are listed as NOT_BUILT; not run here.
  run_test_suite "$dir" "$dir/ctest.log" "" -E '_NOT_BUILT$' || failures+=("$name: tests")
  check_fixed_run "program" "" "$dir/Velquor" || failures+=("$name: fixed run")
  if [[ "$name" == "gcc-O2" ]]; then
    check_fixed_run "program without FMA and AVX2 in glibc" "" \
      env GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4 "$dir/Velquor" ||
      failures+=("$name: fixed run, glibc without FMA")
  fi
done

if [[ ${#failures[@]} -gt 0 ]]; then
  printf 'matrix FAILED: %s\n' "${failures[@]}"
  exit 1
fi
echo "matrix: every configuration passed"
