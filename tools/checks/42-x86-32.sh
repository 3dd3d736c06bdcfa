#!/usr/bin/env bash
# Usage: tools/checks/42-x86-32.sh   (needs lib32stdc++-12-dev, libc6-dev-i386, googletest; builds in build-x86-32/)
#
# 32-bit x86: builds the project and its tests with g++ -m32 (the build adds
# -msse2 -mfpmath=sse, so that float and double are evaluated in their own
# type and Ext is the x87 long double), runs the test suite (with the
# examples damped_double, events and dense against their golden files), and
# compares the fixed run with the golden files, byte for byte. GoogleTest is built first
# from the system's source package for 32 bits.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib/checks.bash
source "$(dirname "$0")/../lib/checks.bash"
checks_init

out=$root/build-x86-32
# Without gcc-multilib (the 32-bit libraries above are all the build needs,
# so .ci/packages does not list it) the kernel's <asm/...> headers lack their
# multiarch link; the x86 ones serve both widths.
mkdir -p "$out/include"
ln -sfn /usr/include/x86_64-linux-gnu/asm "$out/include/asm"
m32=("-DCMAKE_CXX_FLAGS=-m32 -isystem $out/include" "-DCMAKE_C_FLAGS=-m32 -isystem $out/include")

build_gtest x86-32 "$out" "${m32[@]}" || exit 1

echo "== x86-32: build (g++ -m32, Release)"
build_with_gtest "$out" "${m32[@]}" || exit 1
if ! readelf -h "$out/velquor/Velquor" | grep -q 'ELF32'; then
  echo "x86-32: the program is not a 32-bit binary"
  exit 1
fi

status=0
run_test_suite "$out/velquor" "$out/ctest.log" || status=1
check_fixed_run "" "" "$out/velquor/Velquor" || status=1
exit $status
