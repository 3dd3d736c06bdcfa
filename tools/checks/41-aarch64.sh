#!/usr/bin/env bash
# Usage: tools/checks/41-aarch64.sh   (needs g++-aarch64-linux-gnu, qemu-user-static, googletest; builds in build-aarch64/)
#
# A second processor: cross-builds the project and its tests for AArch64
# Linux, where long double has a 113-bit significand and the build selects
# the software extended type, then runs the test suite and the fixed run
# under qemu and compares the fixed run with the golden files, byte for byte.
# GoogleTest is built first from the system's source package with the cross
# compiler.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

jobs=$(nproc 2>/dev/null || echo 2)
werror=OFF
if [[ "${CI:-}" == "true" ]]; then
  werror=ON
fi
cxx=aarch64-linux-gnu-g++
sysroot=/usr/aarch64-linux-gnu
emulator=qemu-aarch64-static  # static: a LD_PRELOAD meant for the guest leaves it alone
gtest_src=/usr/src/googletest
for tool in "$cxx" "$emulator"; do
  if ! command -v "$tool" > /dev/null; then
    echo "aarch64: $tool is missing (packages g++-aarch64-linux-gnu, qemu-user-static)"
    exit 1
  fi
done

out=$root/build-aarch64
cross=(-DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64 -DCMAKE_CXX_COMPILER="$cxx"
       -DCMAKE_C_COMPILER=aarch64-linux-gnu-gcc -DCMAKE_FIND_ROOT_PATH="$sysroot")

if [[ ! -f "$out/gtest/lib/cmake/GTest/GTestConfig.cmake" ]]; then
  echo "== aarch64: GoogleTest from $gtest_src"
  mkdir -p "$out"
  if ! { cmake -S "$gtest_src" -B "$out/gtest-build" "${cross[@]}" -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF \
            -DCMAKE_INSTALL_PREFIX="$out/gtest" &&
          cmake --build "$out/gtest-build" -j "$jobs" && cmake --install "$out/gtest-build"; } > "$out/gtest.log" 2>&1; then
    tail -20 "$out/gtest.log"
    exit 1
  fi
fi

echo "== aarch64: build ($cxx, Release)"
cmake -S "$root" -B "$out/velquor" "${cross[@]}" -DCMAKE_BUILD_TYPE=Release -DVELQUOR_TESTS=ON \
  -DVELQUOR_WERROR="$werror" -DGTest_DIR="$out/gtest/lib/cmake/GTest" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$emulator;-L;$sysroot" > "$out/configure.log" 2>&1
cmake --build "$out/velquor" -j "$jobs" > "$out/build.log" 2>&1 || {
  tail -30 "$out/build.log"
  exit 1
}
if ! aarch64-linux-gnu-readelf -h "$out/velquor/Velquor" | grep -q AArch64; then
  echo "aarch64: the program is not an AArch64 binary"
  exit 1
fi

status=0
if ctest --test-dir "$out/velquor" -j "$jobs" > "$out/ctest.log" 2>&1; then
  echo "   test suite under qemu: $(grep -E 'tests passed' "$out/ctest.log")"
else
  echo "   test suite under qemu FAILED:"
  grep -E 'Failed|tests passed' "$out/ctest.log" | head -20
  status=1
fi

run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
(cd "$run" && "$emulator" -L "$sysroot" "$out/velquor/Velquor" results.csv > fixed_run.out)
if cmp -s "$run/fixed_run.out" tests/golden/fixed_run.out && cmp -s "$run/results.csv" tests/golden/results.csv; then
  echo "   fixed run under qemu equals the golden files ($(tail -c 28 "$run/fixed_run.out"))"
else
  echo "   fixed run under qemu DIFFERS from the golden files:"
  diff "$run/fixed_run.out" tests/golden/fixed_run.out | head -5 || true
  status=1
fi
exit $status
