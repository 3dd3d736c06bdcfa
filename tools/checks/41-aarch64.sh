#!/usr/bin/env bash
# Usage: tools/checks/41-aarch64.sh   (needs clang, libc6-dev-arm64-cross, libstdc++-12-dev-arm64-cross, libgcc-12-dev-arm64-cross, binutils-aarch64-linux-gnu, qemu-user, googletest; builds in build-aarch64/)
#
# A second processor: cross-builds the project and its tests for AArch64
# Linux, where long double has a 113-bit significand and the build selects
# the software extended type, then runs the test suite (with the examples
# damped_double, events and dense against their golden files) and the fixed
# run under qemu and compares the fixed run with the golden files, byte for
# byte.
# GoogleTest is built first from the system's source package with the cross
# compiler.
#
# The compiler is clang++ --target=aarch64-linux-gnu with Debian's AArch64
# C library, C++ library and binutils: unlike the GCC cross compiler, which
# Debian does not let stand beside gcc-multilib, these install beside
# anything. The programs are linked dynamically (the allocation tests preload
# a failing calloc into them) and run under the dynamic qemu-aarch64 with the
# AArch64 libraries of /usr/aarch64-linux-gnu, through guest-env
# (tools/lib/guest_env.cpp, built here statically for the host), which hands
# a test's LD_PRELOAD to the emulated program instead of the emulator.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib/checks.bash
source "$(dirname "$0")/../lib/checks.bash"
checks_init

target=aarch64-linux-gnu
sysroot=/usr/$target
qemu="qemu-aarch64"
missing=()
command -v clang++ > /dev/null || missing+=(clang)
command -v "$qemu" > /dev/null || missing+=(qemu-user)
command -v "$target-ld" > /dev/null || missing+=(binutils-aarch64-linux-gnu)
[[ -f $sysroot/lib/ld-linux-aarch64.so.1 && -f $sysroot/include/stdio.h ]] || missing+=(libc6-dev-arm64-cross)
compgen -G "/usr/lib/gcc-cross/$target/*/crtbegin.o" > /dev/null || missing+=(libgcc-12-dev-arm64-cross)
compgen -G "/usr/lib/gcc-cross/$target/*/libstdc++.so" > /dev/null || missing+=(libstdc++-12-dev-arm64-cross)
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "aarch64: missing Debian packages: ${missing[*]}"
  exit 1
fi

out=$root/build-aarch64
mkdir -p "$out"
flags=(-Wall -Wextra -Wpedantic -O2)
if [[ "$werror" == "ON" ]]; then
  flags+=(-Werror)
fi
if ! c++ "${flags[@]}" -static -o "$out/guest-env" "$root/tools/lib/guest_env.cpp" > "$out/guest-env.log" 2>&1; then
  cat "$out/guest-env.log"
  echo "aarch64: guest-env does not build"
  exit 1
fi
emulator=("$out/guest-env" "$qemu" -L "$sysroot")

cross=(-DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64
       -DCMAKE_C_COMPILER=clang "-DCMAKE_C_COMPILER_TARGET=$target"
       -DCMAKE_CXX_COMPILER=clang++ "-DCMAKE_CXX_COMPILER_TARGET=$target"
       -DCMAKE_FIND_ROOT_PATH="$sysroot")

build_gtest aarch64 "$out" "${cross[@]}" || exit 1

echo "== aarch64: build (clang++ --target=$target, Release)"
build_with_gtest "$out" "${cross[@]}" "-DCMAKE_CROSSCOMPILING_EMULATOR=$(IFS=';'; echo "${emulator[*]}")" || exit 1
if ! readelf -h "$out/velquor/Velquor" | grep -q AArch64; then
  echo "aarch64: the program is not an AArch64 binary"
  exit 1
fi

status=0
run_test_suite "$out/velquor" "$out/ctest.log" "under qemu" || status=1
check_fixed_run "" "under qemu" "${emulator[@]}" "$out/velquor/Velquor" || status=1
exit $status
