#!/usr/bin/env bash
# Usage: tools/checks/40-matrix.sh [CONFIG...]   (all configurations if none; builds in build-matrix/)
#
# The toolchain matrix: builds the project with its tests in each
# configuration below, runs the test suite, and checks that the fixed run's
# standard output and results file are the golden files, byte for byte.
#   gcc-O0, gcc-O2, gcc-O3-native, clang-O0, clang-O2, clang-O3-native
#   gcc-fp-contract-fast   -O3 -march=native with -ffp-contract=fast last on
#                          every compile line, overriding the project's own
#                          -ffp-contract=off (as a user's build might)
#   clang-soft             -O2 with the software extended type forced on
# The gcc-O2 program also runs with glibc's processor-specific code paths
# (FMA, AVX2) turned off, which selects its other pow.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

jobs=$(nproc 2>/dev/null || echo 2)
werror=OFF
if [[ "${CI:-}" == "true" ]]; then
  werror=ON
fi

# name, compiler, optimization flags, further CMake arguments
all_configs=(
  "gcc-O0|g++|-O0|"
  "gcc-O2|g++|-O2|"
  "gcc-O3-native|g++|-O3 -march=native|"
  "clang-O0|clang++|-O0|"
  "clang-O2|clang++|-O2|"
  "clang-O3-native|clang++|-O3 -march=native|"
  "gcc-fp-contract-fast|g++|-O3 -march=native|contract"
  "clang-soft|clang++|-O2|-DVELQUOR_SOFT_EXTENDED=ON"
)

selected=("$@")
failures=()

# Runs the fixed run of the program $1 in a scratch directory, with the
# environment assignments that follow, and compares it with the golden files.
check_fixed_run() {
  local exe=$1 label=$2
  shift 2
  local run
  run=$(mktemp -d)
  (cd "$run" && env "$@" "$exe" results.csv > fixed_run.out)
  if cmp -s "$run/fixed_run.out" "$root/tests/golden/fixed_run.out" &&
     cmp -s "$run/results.csv" "$root/tests/golden/results.csv"; then
    echo "   $label: fixed run equals the golden files ($(tail -c 28 "$run/fixed_run.out"))"
    rm -rf "$run"
    return 0
  fi
  echo "   $label: fixed run DIFFERS from the golden files:"
  diff "$run/fixed_run.out" "$root/tests/golden/fixed_run.out" | head -5 || true
  rm -rf "$run"
  return 1
}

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
  if ! cmake -S "$root" -B "$dir" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=Release \
         -DCMAKE_CXX_FLAGS_RELEASE="$flags" -DVELQUOR_TESTS=ON -DVELQUOR_WERROR="$werror" \
         "${args[@]}" > "$dir/configure.log" 2>&1 ||
     ! cmake --build "$dir" -j "$jobs" > "$dir/build.log" 2>&1; then
    echo "   build FAILED (see $dir/build.log):"
    tail -20 "$dir/configure.log" "$dir/build.log"
    failures+=("$name: build")
    continue
  fi
  if ctest --test-dir "$dir" -j "$jobs" > "$dir/ctest.log" 2>&1; then
    echo "   test suite: $(grep -E 'tests passed' "$dir/ctest.log")"
  else
    echo "   test suite FAILED:"
    grep -E 'Failed|tests passed' "$dir/ctest.log" | head -20
    failures+=("$name: tests")
  fi
  check_fixed_run "$dir/Velquor" "program" || failures+=("$name: fixed run")
  if [[ "$name" == "gcc-O2" ]]; then
    check_fixed_run "$dir/Velquor" "program without FMA and AVX2 in glibc" \
      GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4 || failures+=("$name: fixed run, glibc without FMA")
  fi
done

if [[ ${#failures[@]} -gt 0 ]]; then
  printf 'matrix FAILED: %s\n' "${failures[@]}"
  exit 1
fi
echo "matrix: every configuration passed"
