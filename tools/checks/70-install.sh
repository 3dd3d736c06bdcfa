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
# Pol, Lorenz and C pendulum examples must succeed, and the bundled
# oscillator must print the program's golden trace byte for byte, and its
# double-precision run tests/golden/damped_double.out. The three builds must
# give the same output. Last, the same with shared libraries
# (BUILD_SHARED_LIBS=ON): a versioned soname, and only the interface
# exported.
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
lib/libvelquor_odesolver.a"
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
  "$dir/pendulum" >>"$tmp/vanderpol-$name.out" || fail "$name: pendulum exited with $?"
  "$dir/damped" >"$tmp/damped-$name.out" || fail "$name: damped exited with $?"
  cmp "$tmp/damped.expected" "$tmp/damped-$name.out" ||
    fail "$name: the bundled oscillator's trace differs from tests/golden/fixed_run.out"
  "$dir/damped_double" >"$tmp/damped_double-$name.out" || fail "$name: damped_double exited with $?"
  cmp tests/golden/damped_double.out "$tmp/damped_double-$name.out" ||
    fail "$name: the double oscillator's output differs from tests/golden/damped_double.out"
  echo "70-install: $name: built, ran, outputs as golden ($(tail -n 1 "$tmp/vanderpol-$name.out"))"
}

consume package -DVELQUOR_FROM=package -DCMAKE_PREFIX_PATH="$prefix"
consume subdirectory -DVELQUOR_FROM=subdirectory -DVELQUOR_CHECKOUT="$root"
consume fetchcontent -DVELQUOR_FROM=fetchcontent -DVELQUOR_CHECKOUT="$root"

for name in subdirectory fetchcontent; do
  cmp "$tmp/vanderpol-package.out" "$tmp/vanderpol-$name.out" ||
    fail "$name: vanderpol prints otherwise than against the installed package"
done
# Shared libraries: the soname carries the major version, the dynamic symbol
# table holds the interface only, and the examples run against them.
shared="$tmp/shared-prefix"
cmake -S . -B "$tmp/shared-build" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DCMAKE_INSTALL_PREFIX="$shared" \
  -DCMAKE_INSTALL_LIBDIR=lib >"$tmp/shared.log" &&
  cmake --build "$tmp/shared-build" -j "$jobs" --target velquor_odesolver velquor_ode >>"$tmp/shared.log" &&
  cmake --install "$tmp/shared-build" >>"$tmp/shared.log" || { cat "$tmp/shared.log"; fail "shared build failed"; }
readelf -d "$shared/lib/libvelquor_odesolver.so" | grep -q 'soname: \[libvelquor_odesolver.so.1\]' ||
  fail "libvelquor_odesolver.so has no versioned soname"
exported=$(nm -D --defined-only "$shared"/lib/libvelquor_*.so | awk 'NF == 3 {print $3}' |
  grep -vE '^(_ZN7velquor|velquor_|_Z4rkck|_Z6rkstep|_Z8ODESolve|_Z5ODE_1)' || true)
[[ -z "$exported" ]] || { echo "$exported" | c++filt >&2; fail "the shared libraries export more than the interface"; }
consume shared-package -DVELQUOR_FROM=package -DCMAKE_PREFIX_PATH="$shared"
cmp "$tmp/vanderpol-package.out" "$tmp/vanderpol-shared-package.out" ||
  fail "the examples print otherwise against the shared libraries"
echo "70-install: ok"
