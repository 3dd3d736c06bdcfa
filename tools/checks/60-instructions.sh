#!/usr/bin/env bash
# The fixed run stays within 0.90 million instructions (whole process, callgrind).
# The block evaluation that re-evaluates single components and keeps error
# estimates as bounds until they decide the maximum costs the two-equation run
# about 100,000 instructions more than the whole-block evaluation did (764,518
# before it, 863,134 with it); its wall time is the same within the noise
# (docs/performance.md).
# Usage: tools/checks/60-instructions.sh   (from anywhere; builds in build/ if needed)
set -euo pipefail
exec "$(dirname "$0")/../instruction-count.sh" --max 900000
