#!/usr/bin/env bash
# Usage: tools/bench-suite.sh [--print] [SOURCE_DIR]
#
# Builds bench/suite.cpp (in build-suite/ of the checkout, or of SOURCE_DIR,
# another checkout to measure) and runs it once: each system, each
# integrator timed alone in interleaved rounds (see bench/suite.cpp). Writes
# the tables between the suite markers of docs/performance.md, or with
# --print to standard output only. Needs Google Benchmark, Boost and GSL
# (Debian: libbenchmark-dev, libboost-dev, libgsl-dev) and python3. About
# two minutes on 2 cores; the ratios are of the same rounds, the absolute
# times move with the machine's load.
set -euo pipefail
cd "$(dirname "$0")/.."
doc=$PWD/docs/performance.md

print=0
if [[ "${1:-}" == "--print" ]]; then
  print=1
  shift
fi
source_dir=${1:-$PWD}

cmake -S "$source_dir" -B "$source_dir/build-suite" -DCMAKE_BUILD_TYPE=Release -DVELQUOR_TESTS=OFF \
  -DVELQUOR_BENCHMARKS=ON >/dev/null
cmake --build "$source_dir/build-suite" --target velquor_suite -j 2 >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$source_dir/build-suite/bench/velquor_suite" --benchmark_out="$tmp/suite.json" --benchmark_out_format=json >&2

commit=$(git -C "$source_dir" rev-parse --short HEAD 2>/dev/null || echo "(a tree outside git)")
python3 - "$tmp/suite.json" "$commit" >"$tmp/tables.md" <<'EOF'
import json
import sys

run = json.load(open(sys.argv[1]))
context = run["context"]
rows = [b for b in run["benchmarks"] if b.get("run_type", "iteration") == "iteration"]


def per(b, peer):
    """ns per trial and equation"""
    return 1e3 * b[peer + "_us"] / (b[peer + "_trials"] * b["n"])


def avx2(b):
    return f"{b['float_over_avx2']:.2f}" if "float_over_avx2" in b else "–"


def name(b):
    return b["name"].split("/")[0]


def failed(b, peer):
    return " (failed)" if b.get(peer + "_failed") else ""


print(f"From one run of `tools/bench-suite.sh` at commit {sys.argv[2]} ({context['num_cpus']} processors, "
      f"{context['date'][:10]}). Times: the median over the rounds of one integration, in the thread's CPU time; "
      "ratios: the median of the ratios in the same round.")
print()
print("Float, tol 1e-6 (`velquor`: `velquor::integrate` as it chooses its evaluation; `exact`: every "
      "formula in the extended type; `avx2`: the checked loops on AVX2 at most, where the processor has AVX-512; "
      "`odeint`: Boost.Odeint float):")
print()
print("| system | n | steps velquor / odeint | µs velquor | µs exact | µs odeint | ns per trial and equation, "
      "velquor / odeint | velquor / odeint | exact / odeint | velquor / exact | velquor / avx2 | fallbacks per value |")
print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
for b in rows:
    print(f"| {name(b)} | {b['n']:.0f} | {b['velquor_float_steps']:.0f}{failed(b, 'velquor_float')} / "
          f"{b['odeint_float_steps']:.0f}{failed(b, 'odeint_float')} | {b['velquor_float_us']:.1f} | "
          f"{b['velquor_float_exact_us']:.1f} | {b['odeint_float_us']:.1f} | "
          f"{per(b, 'velquor_float'):.2f} / {per(b, 'odeint_float'):.2f} | **{b['float_over_odeint']:.2f}** | "
          f"{b['float_exact_over_odeint']:.2f} | {b['float_over_exact']:.2f} | {avx2(b)} | "
          f"{b['fallbacks_per_value']:.2e} |")
print()
print("Double, tol 1e-10 (`exact`: every formula in the extended type; `gsl`: GSL's `rkck` with the standard "
      "control):")
print()
print("| system | n | steps velquor / odeint / gsl | µs velquor | µs exact | µs odeint | µs gsl | ns per trial and "
      "equation, velquor / odeint | velquor / odeint | velquor / exact | gsl / odeint | fallbacks per value |")
print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
for b in rows:
    print(f"| {name(b)} | {b['n']:.0f} | {b['velquor_double_steps']:.0f}{failed(b, 'velquor_double')} / "
          f"{b['odeint_double_steps']:.0f}{failed(b, 'odeint_double')} / {b['gsl_double_steps']:.0f}"
          f"{failed(b, 'gsl_double')} | {b['velquor_double_us']:.1f} | {b['velquor_double_exact_us']:.1f} | "
          f"{b['odeint_double_us']:.1f} | {b['gsl_double_us']:.1f} | "
          f"{per(b, 'velquor_double'):.2f} / {per(b, 'odeint_double'):.2f} | "
          f"**{b['double_over_odeint']:.2f}** | {b['double_over_exact']:.2f} | {b['gsl_over_odeint']:.2f} | "
          f"{b['double_fallbacks_per_value']:.2e} |")
EOF

if [[ $print == 1 ]]; then
  cat "$tmp/tables.md"
  exit 0
fi
# The tables replace what stands between the markers.
python3 - "$doc" "$tmp/tables.md" <<'EOF'
import sys

doc, tables = sys.argv[1], open(sys.argv[2]).read()
text = open(doc).read()
begin, end = "<!-- suite tables: tools/bench-suite.sh -->\n", "<!-- end of the suite tables -->\n"
head, rest = text.split(begin)
_, tail = rest.split(end)
open(doc, "w").write(head + begin + tables + end + tail)
EOF
echo "bench-suite: tables written into docs/performance.md"
