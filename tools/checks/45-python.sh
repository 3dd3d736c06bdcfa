#!/usr/bin/env bash
# Usage: tools/checks/45-python.sh   (builds the Python package velquor and runs its tests with Debian's Python)
#
# Builds the extension velquor._velquor and the C++ reference program in
# build-python/ (-DVELQUOR_PYTHON=ON), runs the package's tests
# (python/tests, pytest) and the examples of its docstrings with the
# interpreter the build chose (/usr/bin/python3 where it imports NumPy and
# pybind11), then installs the package as the README says, with pip into a
# temporary virtual environment that sees the system's packages, and solves
# a problem with the installed copy from another directory. Time-bounded.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
werror=OFF
if [[ "${CI:-}" == "true" ]]; then
  werror=ON
fi
fail() {
  echo "45-python: $*" >&2
  exit 1
}

build=build-python
mkdir -p "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELQUOR_TESTS=OFF -DVELQUOR_PYTHON=ON \
  -DVELQUOR_WERROR="$werror" >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; fail "configure failed"; }
rm -f "$build/configure.log"
cmake --build "$build" -j "$jobs" --target velquor_python velquor_python_reference
python=$(sed -n 's/^Python_EXECUTABLE:FILEPATH=//p' "$build/CMakeCache.txt")
echo "45-python: the package for $python"

# pytest's output is bounded: a test that prints without end fails here.
export PYTHONPATH="$root/$build/python" VELQUOR_REFERENCE="$root/$build/python/velquor_python_reference"
if ! timeout 600 "$python" -m pytest -q -p no:cacheprovider --doctest-modules "$build/python/velquor" python/tests \
  2>&1 | head -c 1000000; then
  fail "the package's tests failed"
fi

# The README's install, into a virtual environment (which pip installs into
# without touching the system).
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$python" -m venv --system-site-packages "$tmp/env"
CMAKE_BUILD_PARALLEL_LEVEL=$jobs timeout 600 "$tmp/env/bin/python" -m pip install -q --no-build-isolation \
  --no-index ./python >"$tmp/pip.log" 2>&1 || { tail -n 30 "$tmp/pip.log"; fail "pip install failed"; }
(cd "$tmp" && env -u PYTHONPATH timeout 60 "$tmp/env/bin/python" -c '
import velquor, numpy as np
r = velquor.solve_ivp(lambda t, y: -y, (0, 1), [1.0], rtol=1e-10, atol=1e-12)
assert r.success and abs(r.y[0, -1] - np.exp(-1)) < 1e-9, r
assert velquor.__file__.startswith("'"$tmp"'"), velquor.__file__
print("45-python: installed with pip:", velquor.__file__)
') || fail "the installed package does not work"
rm -rf python/build python/velquor.egg-info
