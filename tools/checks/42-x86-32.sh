#!/usr/bin/env bash
# Usage: tools/checks/42-x86-32.sh   (needs lib32stdc++-12-dev, libc6-dev-i386, googletest; builds in build-x86-32/)
#
# 32-bit x86: builds the project and its tests with g++ -m32 (the build adds
# -msse2 -mfpmath=sse, so that float and double are evaluated in their own
# type and Ext is the x87 long double), runs the test suite, and compares the
# fixed run with the golden files, byte for byte. GoogleTest is built first
# from the system's source package for 32 bits.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

jobs=$(nproc 2>/dev/null || echo 2)
werror=OFF
if [[ "${CI:-}" == "true" ]]; then
  werror=ON
fi
gtest_src=/usr/src/googletest
out=$root/build-x86-32
# Without gcc-multilib (it cannot be installed beside the AArch64 cross
# compiler) the kernel's <asm/...> headers lack their multiarch link; the x86
# ones serve both widths.
mkdir -p "$out/include"
ln -sfn /usr/include/x86_64-linux-gnu/asm "$out/include/asm"
m32=("-DCMAKE_CXX_FLAGS=-m32 -isystem $out/include" "-DCMAKE_C_FLAGS=-m32 -isystem $out/include")

if [[ ! -f "$out/gtest/lib/cmake/GTest/GTestConfig.cmake" ]]; then
  echo "== x86-32: GoogleTest from $gtest_src"
  if ! { cmake -S "$gtest_src" -B "$out/gtest-build" "${m32[@]}" -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF \
            -DCMAKE_INSTALL_PREFIX="$out/gtest" &&
          cmake --build "$out/gtest-build" -j "$jobs" && cmake --install "$out/gtest-build"; } > "$out/gtest.log" 2>&1; then
    tail -20 "$out/gtest.log"
    exit 1
  fi
fi

echo "== x86-32: build (g++ -m32, Release)"
cmake -S "$root" -B "$out/velquor" "${m32[@]}" -DCMAKE_BUILD_TYPE=Release -DVELQUOR_TESTS=ON \
  -DVELQUOR_WERROR="$werror" -DGTest_DIR="$out/gtest/lib/cmake/GTest" > "$out/configure.log" 2>&1
cmake --build "$out/velquor" -j "$jobs" > "$out/build.log" 2>&1 || {
  tail -30 "$out/build.log"
  exit 1
}
if ! readelf -h "$out/velquor/Velquor" | grep -q 'ELF32'; then
  echo "x86-32: the program is not a 32-bit binary"
  exit 1
fi

status=0
if ctest --test-dir "$out/velquor" -j "$jobs" > "$out/ctest.log" 2>&1; then
  echo "   test suite: $(grep -E 'tests passed' "$out/ctest.log")"
else
  echo "   test suite FAILED:"
  grep -E 'Failed|tests passed' "$out/ctest.log" | head -20
  status=1
fi

run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
(cd "$run" && "$out/velquor/Velquor" results.csv > fixed_run.out)
if cmp -s "$run/fixed_run.out" tests/golden/fixed_run.out && cmp -s "$run/results.csv" tests/golden/results.csv; then
  echo "   fixed run equals the golden files ($(tail -c 28 "$run/fixed_run.out"))"
else
  echo "   fixed run DIFFERS from the golden files:"
  diff "$run/fixed_run.out" tests/golden/fixed_run.out | head -5 || true
  status=1
fi
exit $status
