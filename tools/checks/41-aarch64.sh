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
# shellcheck source-path=SCRIPTDIR source=../lib/checks.bash
source "$(dirname "$0")/../lib/checks.bash"
checks_init

cxx=aarch64-linux-gnu-g++
sysroot=/usr/aarch64-linux-gnu
emulator=qemu-aarch64-static  # static: a LD_PRELOAD meant for the guest leaves it alone
for tool in "$cxx" "$emulator"; do
  if ! command -v "$tool" > /dev/null; then
    echo "aarch64: $tool is missing (packages g++-aarch64-linux-gnu, qemu-user-static)"
    exit 1
  fi
done

out=$root/build-aarch64
cross=(-DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64 -DCMAKE_CXX_COMPILER="$cxx"
       -DCMAKE_C_COMPILER=aarch64-linux-gnu-gcc -DCMAKE_FIND_ROOT_PATH="$sysroot")

build_gtest aarch64 "$out" "${cross[@]}" || exit 1

echo "== aarch64: build ($cxx, Release)"
build_with_gtest "$out" "${cross[@]}" -DCMAKE_CROSSCOMPILING_EMULATOR="$emulator;-L;$sysroot" || exit 1
if ! aarch64-linux-gnu-readelf -h "$out/velquor/Velquor" | grep -q AArch64; then
  echo "aarch64: the program is not an AArch64 binary"
  exit 1
fi

status=0
run_test_suite "$out/velquor" "$out/ctest.log" "under qemu" || status=1
check_fixed_run "" "under qemu" "$emulator" -L "$sysroot" "$out/velquor/Velquor" || status=1
exit $status
