#!/usr/bin/env bash
# Usage: tools/test.sh [--quick]   (from anywhere; builds in build/ of the checkout)
#
# Every test: installs the Debian packages of .ci/packages that the machine
# lacks (tools/install-packages.sh: apt-get as root, sudo otherwise, never
# removing a package), builds Velquor with its tests, runs the CTest suite,
# then each further check in tools/checks/ (one script per check, run in
# name order; each can also be run alone), and ends with the time of each
# step and the count of checks passed and failed. A failing check does not
# stop the others; the status is 1 when anything failed.
#
# --quick: the build and the CTest suite only, installing only what the
# build needs (the [build] section of .ci/packages).
#
# CI=true makes compiler warnings errors (-DVELQUOR_WERROR=ON), here and in
# every check.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=false
case "${1:-}" in
  --quick) quick=true ;;
  "") ;;
  *)
    sed -n '2p' "$0" >&2
    exit 2
    ;;
esac

jobs=$(nproc 2>/dev/null || echo 2)
werror=OFF
if [[ "${CI:-}" == "true" ]]; then
  werror=ON
fi

if $quick; then
  tools/install-packages.sh --quick
else
  tools/install-packages.sh
fi

times=()
step_start=0
timed() {  # timed NAME: records the time since the last step under NAME
  times+=("$(printf '%6d s  %s' $((SECONDS - step_start)) "$1")")
  step_start=$SECONDS
}
report() {
  echo "== times ($jobs jobs)"
  printf '%s\n' "${times[@]}"
  printf '%6d s  all\n' "$SECONDS"
}

timed packages
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELQUOR_TESTS=ON -DVELQUOR_WERROR="$werror"
cmake --build build -j "$jobs"
timed build
suite=passed
ctest --test-dir build --output-on-failure -j "$jobs" || suite=failed
timed "CTest suite ($suite)"
if $quick; then
  report
  [[ $suite == passed ]]
  exit
fi

passed=0
failed=()
shopt -s nullglob
for check in tools/checks/*.sh; do
  echo "== $check"
  if bash "$check"; then
    passed=$((passed + 1))
    timed "$check"
  else
    failed+=("$check")
    timed "$check (FAILED)"
  fi
done
report
if [[ $suite != passed ]]; then
  echo "the CTest suite FAILED"
fi
if [[ ${#failed[@]} -gt 0 ]]; then
  printf 'FAILED: %s\n' "${failed[@]}"
fi
echo "checks: $passed passed, ${#failed[@]} failed"
[[ $suite == passed && ${#failed[@]} -eq 0 ]]
