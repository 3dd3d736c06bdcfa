#!/usr/bin/env bash
# Usage: tools/checks/46-ensemble.sh   (the Python ensemble's tests: threads and a Dask LocalCluster, with Debian's Python)
#
# Builds the extension velquor._velquor in build-python/ (the tree of
# 45-python.sh, so that after it only what changed is rebuilt) and runs
# python/ensemble_tests with pytest: 10,000 Lorenz members bit for bit
# between single calls, 1 to N threads, Dask chunks of two sizes on a
# LocalCluster of 4 worker processes and a worker that dies during the run;
# members that raise or diverge reported alone. Time-bounded; the output too.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
jobs=$((jobs > 4 ? 4 : jobs))  # a shared machine: at most 4 compilers at once
werror=OFF
if [[ "${CI:-}" == "true" ]]; then
  werror=ON
fi
fail() {
  echo "46-ensemble: $*" >&2
  exit 1
}

build=build-python
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELQUOR_TESTS=OFF -DVELQUOR_PYTHON=ON \
  -DVELQUOR_WERROR="$werror" >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; fail "configure failed"; }
rm -f "$build.configure.log"
cmake --build "$build" -j "$jobs" --target velquor_python
python=$(sed -n 's/^Python_EXECUTABLE:FILEPATH=//p' "$build/CMakeCache.txt")
"$python" -c "import distributed, numba" 2>/dev/null ||
  fail "$python lacks Dask's distributed or Numba (Debian: python3-distributed python3-numba)"

export PYTHONPATH="$root/$build/python"
if ! timeout 300 "$python" -m pytest -q -p no:cacheprovider -W ignore::DeprecationWarning python/ensemble_tests \
  2>&1 | head -c 1000000; then
  fail "the ensemble's tests failed"
fi
