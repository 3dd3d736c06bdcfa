#!/usr/bin/env bash
# Usage: tools/ensemble-bench.sh   (the ensemble's figures: docs/ensemble-bench.txt and docs/ensemble.png)
#
# Builds the C++ benchmark bench/ensemble_bench.cpp (build-bench/) and the
# Python package (build-python/), runs the C++ benchmark (members per second
# against threads; a loop of single calls), then tools/ensemble_bench.py
# with Debian's Python: throughput against Dask workers on a LocalCluster,
# the Dask path against the threaded one, the cost per member against a
# Python loop over scipy's solve_ivp; the picture with Matplotlib. Needs
# Google Benchmark, pybind11, NumPy, SciPy, Numba, Dask's distributed and
# Matplotlib (Debian: libbenchmark-dev python3-pybind11 python3-numpy
# python3-scipy python3-numba python3-distributed python3-matplotlib). A few
# minutes; the figures depend on how busy the machine is (the load average
# is written beside them).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
jobs=$((jobs > 4 ? 4 : jobs))

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVELQUOR_TESTS=OFF -DVELQUOR_BENCHMARKS=ON >/dev/null
cmake --build build-bench --target velquor_ensemble_bench -j "$jobs" >/dev/null
cmake -S . -B build-python -DCMAKE_BUILD_TYPE=Release -DVELQUOR_TESTS=OFF -DVELQUOR_PYTHON=ON >/dev/null
cmake --build build-python --target velquor_python -j "$jobs" >/dev/null
python=$(sed -n 's/^Python_EXECUTABLE:FILEPATH=//p' build-python/CMakeCache.txt)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
./build-bench/bench/velquor_ensemble_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_out="$tmp/cpp.csv" --benchmark_out_format=csv >/dev/null
# The aggregates' medians only, under the benchmarks' own names.
awk -F, '/^name,/ || /_median"?,/ { sub(/_median/, "") ; print }' "$tmp/cpp.csv" >"$tmp/median.csv"
PYTHONPATH="$PWD/build-python/python" "$python" tools/ensemble_bench.py "$tmp/median.csv" docs/ensemble-bench
