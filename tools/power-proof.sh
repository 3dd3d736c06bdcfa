#!/usr/bin/env bash
# The proof of src/numeric/Power.cpp: builds tools/power-proof.cpp with MPFR (Debian
# package libmpfr-dev) and runs it on every non-negative float for both
# exponents (about 20 minutes on 12 threads), then counts where glibc's pow,
# as selected for this processor and with its FMA and AVX2 code turned off,
# differs from the correctly rounded values on the step control's bases.
# Exits 1 on any mismatch, or when turning off FMA did not change pow.
# Usage: tools/power-proof.sh [threads]   (builds in build-proof/ of the checkout)
#        tools/power-proof.sh --libc [threads]   (only the comparison with pow)
set -euo pipefail
cd "$(dirname "$0")/.."

libc_only=false
if [[ "${1:-}" == "--libc" ]]; then
  libc_only=true
  shift
fi
threads=${1:-$(nproc 2>/dev/null || echo 2)}

if [[ ! -f /usr/include/mpfr.h ]]; then
  echo "power-proof: MPFR is missing (Debian package libmpfr-dev)" >&2
  exit 1
fi
mkdir -p build-proof
# The library's own flags; the functions use no floating-point arithmetic, so
# no flag could change their results.
"${CXX:-g++}" -std=c++20 -O2 -Wall -Wextra -Wpedantic -ffp-contract=off -Isrc \
  tools/power-proof.cpp src/numeric/Power.cpp -lmpfr -lgmp -pthread -o build-proof/power-proof

status=0
if ! $libc_only; then
  echo "== every non-negative float against MPFR ($threads threads)"
  build-proof/power-proof "$threads" || status=1
fi

echo "== glibc's pow against the correctly rounded values, as selected for this processor"
build-proof/power-proof --libc "$threads" | tee build-proof/libc-default.txt
# glibc 2.33 and later name the features without "_Usable"; the older names
# are given too (an unknown name is ignored).
no_fma=glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4,-AVX2_Usable,-FMA_Usable,-FMA4_Usable
echo "== the same with GLIBC_TUNABLES=$no_fma"
GLIBC_TUNABLES=$no_fma build-proof/power-proof --libc "$threads" | tee build-proof/libc-no-fma.txt
if cmp -s <(grep digest build-proof/libc-default.txt) <(grep digest build-proof/libc-no-fma.txt); then
  echo "power-proof: pow gave the same results with FMA turned off: the variant did not change" >&2
  status=1
fi
exit $status
