# Usage: source "$(dirname "$0")/../lib/checks.bash"; checks_init   (at the top of a script in tools/checks/)
#
# Shared steps of the checks that build and test the project in a further
# configuration. Not a check itself (tools/test.sh runs tools/checks/*.sh
# only). checks_init moves to the top of the checkout and sets:
#   root    the checkout
#   jobs    parallel jobs for builds and test runs
#   werror  ON under CI=true (warnings are errors there), OFF otherwise

checks_init() {
  cd "$(dirname "${BASH_SOURCE[0]}")/../.." || return
  root=$PWD
  jobs=$(nproc 2>/dev/null || echo 2)
  werror=OFF
  if [[ "${CI:-}" == "true" ]]; then
    werror=ON
  fi
}

# build_gtest LABEL OUT CMAKE-ARG...: builds GoogleTest from the system's
# source package with the given toolchain arguments and installs it in
# OUT/gtest (its package configuration in OUT/gtest/lib/cmake/GTest), unless
# an earlier run has; the log in OUT/gtest.log, whose end is shown on failure.
build_gtest() {
  local label=$1 out=$2
  shift 2
  local src=/usr/src/googletest
  if [[ -f "$out/gtest/lib/cmake/GTest/GTestConfig.cmake" ]]; then
    return 0
  fi
  echo "== $label: GoogleTest from $src"
  mkdir -p "$out"
  if ! { cmake -S "$src" -B "$out/gtest-build" "$@" -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF \
            -DCMAKE_INSTALL_PREFIX="$out/gtest" &&
          cmake --build "$out/gtest-build" -j "$jobs" && cmake --install "$out/gtest-build"; } > "$out/gtest.log" 2>&1; then
    tail -20 "$out/gtest.log"
    return 1
  fi
}

# build_with_gtest OUT CMAKE-ARG...: configures and builds the project with
# its tests in OUT/velquor (Release) against the GoogleTest of build_gtest;
# the logs in OUT/configure.log and OUT/build.log, whose end is shown on
# failure.
build_with_gtest() {
  local out=$1
  shift
  if ! cmake -S "$root" -B "$out/velquor" "$@" -DCMAKE_BUILD_TYPE=Release -DVELQUOR_TESTS=ON \
         -DVELQUOR_WERROR="$werror" -DGTest_DIR="$out/gtest/lib/cmake/GTest" > "$out/configure.log" 2>&1; then
    tail -30 "$out/configure.log"
    return 1
  fi
  if ! cmake --build "$out/velquor" -j "$jobs" > "$out/build.log" 2>&1; then
    tail -30 "$out/build.log"
    return 1
  fi
}

# run_test_suite DIR LOG [WHERE [CTEST-ARG...]]: runs the CTest suite of the
# build DIR (with the further ctest arguments), its output in LOG, and prints
# "   test suite[ WHERE]: ..." with the summary, or the failed tests; fails
# when a test does.
run_test_suite() {
  local dir=$1 log=$2 where=${3:+ $3}
  shift $(($# < 3 ? $# : 3))
  if ctest --test-dir "$dir" -j "$jobs" "$@" > "$log" 2>&1; then
    echo "   test suite$where: $(grep -E 'tests passed' "$log")"
    return 0
  fi
  echo "   test suite$where FAILED:"
  grep -E 'Failed|tests passed' "$log" | head -20
  return 1
}

# check_fixed_run LABEL WHERE COMMAND...: runs COMMAND results.csv (the
# program, with any emulator or environment before it) in a scratch
# directory and compares its standard output and results file with
# tests/golden/, byte for byte. Prints "   [LABEL: ]fixed run[ WHERE]
# equals the golden files (...)" with the summary line's end, or the first
# differences; fails when they differ.
check_fixed_run() {
  local label=${1:+$1: } where=${2:+ $2}
  shift 2
  local run status=0
  run=$(mktemp -d)
  (cd "$run" && "$@" results.csv > fixed_run.out) || status=$?
  if [[ $status -ne 0 ]]; then
    echo "   ${label}fixed run$where FAILED: the program exited with status $status"
  elif cmp -s "$run/fixed_run.out" "$root/tests/golden/fixed_run.out" &&
     cmp -s "$run/results.csv" "$root/tests/golden/results.csv"; then
    echo "   ${label}fixed run$where equals the golden files ($(tail -c 28 "$run/fixed_run.out"))"
  else
    status=1
    echo "   ${label}fixed run$where DIFFERS from the golden files:"
    diff "$run/fixed_run.out" "$root/tests/golden/fixed_run.out" | head -5 || true
  fi
  rm -rf "$run"
  return "$status"
}
