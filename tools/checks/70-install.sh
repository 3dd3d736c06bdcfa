#!/usr/bin/env bash
# Usage: tools/checks/70-install.sh   (installs into a temporary prefix and builds examples/ against it)
#
# Installs Velquor with cmake --install into a temporary prefix and checks
# that exactly the libraries, their headers and the package configuration
# arrive there, and that the libraries define no global symbol outside the
# project's names (the velquor namespace, the velquor_ prefix of the C
# interface, and rkck, rkstep, ODESolve, ODE_1). Then builds the consumer
# project in examples/ three ways: against the installed package
# (find_package), with the checkout as a subdirectory, and through
# FetchContent of the checkout. Each build runs its programs: the Van der
# Pol, Lorenz, C bouncing ball and C pendulum examples must succeed, and
# the bundled oscillator must print the program's golden trace byte for
# byte, its double-precision run tests/golden/damped_double.out, and the
# events and dense-output examples tests/golden/events.out and dense.out.
# The three builds must give the same output. A program in C alone is built
# against the package twice, as a CMake project without C++
# (examples/c-only) and with a plain C compiler and velquor.pc, and must
# print what the C example prints. Last, the same with shared libraries
# (BUILD_SHARED_LIBS=ON): every target of that configuration built, the
# program run against its golden files, a versioned soname, only the
# interface exported, the examples and the C program built against them.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
jobs=$(nproc 2>/dev/null || echo 2)
flags="-Wall -Wextra -Wpedantic"
if [[ "${CI:-}" == "true" ]]; then
  flags+=" -Werror"
fi
fail() {
  echo "70-install: $*" >&2
  exit 1
}

# Configured with the project's defaults (tests on where GoogleTest is
# found), but only the libraries are built: an install rule for anything
# else (a test, a benchmark) would find nothing to install and fail here.
prefix="$tmp/prefix"
cmake -S . -B "$tmp/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib >"$tmp/configure.log" ||
  { cat "$tmp/configure.log"; fail "configure failed"; }
cmake --build "$tmp/build" -j "$jobs" --target velquor_odesolver velquor_ode >"$tmp/build.log" ||
  { cat "$tmp/build.log"; fail "build of the libraries failed"; }
cmake --install "$tmp/build" >"$tmp/install.log" ||
  { cat "$tmp/install.log"; fail "cmake --install failed (an install rule for something not in the package?)"; }

expected="include/velquor/ODE.h
include/velquor/ODESolver.h
include/velquor/ensemble.hpp
include/velquor/export.h
include/velquor/velquor.h
include/velquor/velquor.hpp
lib/cmake/Velquor/VelquorConfig.cmake
lib/cmake/Velquor/VelquorConfigVersion.cmake
lib/cmake/Velquor/VelquorTargets-release.cmake
lib/cmake/Velquor/VelquorTargets.cmake
lib/libvelquor_ode.a
lib/libvelquor_odesolver.a
lib/pkgconfig/velquor.pc"
installed=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
if [[ "$installed" != "$expected" ]]; then
  diff <(echo "$expected") <(echo "$installed") >&2 || true
  fail "the installed files differ from the package (< expected, > installed)"
fi

# own_names FILE...: fails unless every global symbol the files define is one
# of the project's (weak symbols are the C++ runtime's inline templates).
own_names() {
  local foreign
  foreign=$(nm --defined-only --extern-only "$@" 2>/dev/null | awk 'NF == 3 && $2 ~ /^[TDBR]$/ {print $3}' |
    grep -vE '^(_ZN7velquor|_ZNK7velquor|_ZZN7velquor|velquor_|_Z4rkck|_Z6rkstep|_Z8ODESolve|_Z5ODE_1)' || true)
  [[ -z "$foreign" ]] || { echo "$foreign" | c++filt >&2; fail "symbols outside the project's names in $*"; }
}
own_names "$prefix"/lib/libvelquor_*.a

# The golden trace of the program is its standard output without the two
# storage lines at the top.
tail -n +3 tests/golden/fixed_run.out >"$tmp/damped.expected"

consume() {  # consume NAME CMAKE-ARGS...: configure, build and run examples/
  local name=$1
  shift
  local dir="$tmp/examples-$name"
  cmake -S examples -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$flags" "$@" >"$dir.log" 2>&1 &&
    cmake --build "$dir" -j "$jobs" >>"$dir.log" 2>&1 ||
    { cat "$dir.log"; fail "$name: the example does not build"; }
  "$dir/vanderpol" >"$tmp/vanderpol-$name.out" || fail "$name: vanderpol exited with $?"
  grep -q "^status 0: y(20) = .* after [0-9]* steps" "$tmp/vanderpol-$name.out" ||
    fail "$name: vanderpol printed no summary"
  "$dir/lorenz" >>"$tmp/vanderpol-$name.out" || fail "$name: lorenz exited with $?"
  "$dir/bounce" >>"$tmp/vanderpol-$name.out" || fail "$name: bounce exited with $?"
  # The C pendulum last: the program in C alone must print its line.
  "$dir/pendulum" >>"$tmp/vanderpol-$name.out" || fail "$name: pendulum exited with $?"
  "$dir/damped" >"$tmp/damped-$name.out" || fail "$name: damped exited with $?"
  cmp "$tmp/damped.expected" "$tmp/damped-$name.out" ||
    fail "$name: the bundled oscillator's trace differs from tests/golden/fixed_run.out"
  "$dir/damped_double" >"$tmp/damped_double-$name.out" || fail "$name: damped_double exited with $?"
  cmp tests/golden/damped_double.out "$tmp/damped_double-$name.out" ||
    fail "$name: the double oscillator's output differs from tests/golden/damped_double.out"
  local example
  for example in events dense; do
    "$dir/$example" >"$tmp/$example-$name.out" || fail "$name: $example exited with $?"
    cmp "tests/golden/$example.out" "$tmp/$example-$name.out" ||
      fail "$name: the $example example's output differs from tests/golden/$example.out"
  done
  echo "70-install: $name: built, ran, outputs as golden ($(tail -n 1 "$tmp/vanderpol-$name.out"))"
}

# c_only NAME PREFIX: examples/pendulum.c built in C alone against the
# package in PREFIX, by CMake (a project without C++) and by the C compiler
# with velquor.pc, run, and compared with the C example of the package build.
command -v pkg-config >/dev/null || fail "pkg-config is not installed (Debian package pkgconf)"
c_only() {
  local name=$1 from=$2
  local dir="$tmp/c-only-$name"
  cmake -S examples/c-only -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="$flags" -DCMAKE_PREFIX_PATH="$from" \
    >"$dir.log" 2>&1 && cmake --build "$dir" >>"$dir.log" 2>&1 ||
    { cat "$dir.log"; fail "$name: the project in C alone does not build"; }
  local pc
  pc=$(PKG_CONFIG_PATH="$from/lib/pkgconfig" pkg-config --cflags --libs velquor) || fail "$name: pkg-config finds no velquor"
  # shellcheck disable=SC2086 # the flags are words
  ${CC:-cc} -std=c99 $flags examples/pendulum.c $pc -lm -Wl,-rpath,"$from/lib" -o "$dir/pendulum-pc" >>"$dir.log" 2>&1 ||
    { cat "$dir.log"; fail "$name: cc with velquor.pc ($pc) does not link"; }
  "$dir/pendulum" >"$dir.out" || fail "$name: the C-only pendulum exited with $?"
  "$dir/pendulum-pc" >>"$dir.out" || fail "$name: the pendulum linked with velquor.pc exited with $?"
  [[ "$(sed -n 1p "$dir.out")" == "$(tail -n 1 "$tmp/vanderpol-package.out")" &&
     "$(sed -n 2p "$dir.out")" == "$(tail -n 1 "$tmp/vanderpol-package.out")" ]] ||
    fail "$name: the pendulum in C alone prints otherwise than the example"
  echo "70-install: $name: a program in C alone built by CMake and with velquor.pc ($pc), ran"
}

consume package -DVELQUOR_FROM=package -DCMAKE_PREFIX_PATH="$prefix"
c_only c-static "$prefix"
consume subdirectory -DVELQUOR_FROM=subdirectory -DVELQUOR_CHECKOUT="$root"
consume fetchcontent -DVELQUOR_FROM=fetchcontent -DVELQUOR_CHECKOUT="$root"

for name in subdirectory fetchcontent; do
  cmp "$tmp/vanderpol-package.out" "$tmp/vanderpol-$name.out" ||
    fail "$name: vanderpol prints otherwise than against the installed package"
done
# Shared libraries: every target of the configuration builds (the program
# too) and the program prints its golden files; the soname carries the
# major version, the dynamic symbol table holds the interface only, and the
# examples run against them.
shared="$tmp/shared-prefix"
cmake -S . -B "$tmp/shared-build" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DCMAKE_INSTALL_PREFIX="$shared" \
  -DCMAKE_INSTALL_LIBDIR=lib >"$tmp/shared.log" &&
  cmake --build "$tmp/shared-build" -j "$jobs" >>"$tmp/shared.log" 2>&1 &&
  cmake --install "$tmp/shared-build" >>"$tmp/shared.log" || { cat "$tmp/shared.log"; fail "shared build failed"; }
mkdir "$tmp/shared-run"
(cd "$tmp/shared-run" && "$tmp/shared-build/Velquor" results.csv >fixed_run.out 2>stderr.txt) ||
  fail "the program of the shared build exited with $?"
[[ ! -s "$tmp/shared-run/stderr.txt" ]] || { cat "$tmp/shared-run/stderr.txt" >&2; fail "the shared program wrote to standard error"; }
cmp tests/golden/fixed_run.out "$tmp/shared-run/fixed_run.out" ||
  fail "the program of the shared build prints otherwise than tests/golden/fixed_run.out"
cmp tests/golden/results.csv "$tmp/shared-run/results.csv" ||
  fail "the program of the shared build writes otherwise than tests/golden/results.csv"
echo "70-install: shared: every target built, the program's output as golden"
readelf -d "$shared/lib/libvelquor_odesolver.so" | grep -q 'soname: \[libvelquor_odesolver.so.1\]' ||
  fail "libvelquor_odesolver.so has no versioned soname"
exported=$(nm -D --defined-only "$shared"/lib/libvelquor_*.so | awk 'NF == 3 {print $3}' |
  grep -vE '^(_ZN7velquor|velquor_|_Z4rkck|_Z6rkstep|_Z8ODESolve|_Z5ODE_1)' || true)
[[ -z "$exported" ]] || { echo "$exported" | c++filt >&2; fail "the shared libraries export more than the interface"; }
consume shared-package -DVELQUOR_FROM=package -DCMAKE_PREFIX_PATH="$shared"
cmp "$tmp/vanderpol-package.out" "$tmp/vanderpol-shared-package.out" ||
  fail "the examples print otherwise against the shared libraries"
c_only c-shared "$shared"
echo "70-install: ok"
