#!/usr/bin/env bash
# The fixed run stays within 0.78 million instructions (whole process, callgrind).
# It takes 748,655 with GCC 12 (docs/performance.md): the extended path's own
# loop over the components of the two-equation system, without the checked
# path's block bookkeeping (863,134 with it, 764,518 before that
# bookkeeping existed), with room for another compiler's inlining.
# Usage: tools/checks/60-instructions.sh   (from anywhere; builds in build/ if needed)
set -euo pipefail
exec "$(dirname "$0")/../instruction-count.sh" --max 780000
