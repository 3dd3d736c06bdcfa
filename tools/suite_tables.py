"""Usage: suite_tables.py SUITE.json COMMIT SECONDS DATA_DIR > tables.md

The tables of one run of bench/suite.cpp (Google Benchmark's JSON output) in
Markdown, for docs/performance.md (tools/benchmarks.sh), and the data of its
picture (DATA_DIR/chain.dat: n and the ratios to Odeint on the chain).
SECONDS is the run's length, for the heading.
"""
import json
import statistics
import sys

run = json.load(open(sys.argv[1]))
commit, seconds, data_dir = sys.argv[2], float(sys.argv[3]), sys.argv[4]
rows = [b for b in run["benchmarks"] if b.get("run_type", "iteration") == "iteration"]


def case(b):
    """(kind, system, n): kind is systems, classic, odesolve or atol"""
    parts = b["name"].split("/")
    if parts[0] in ("classic", "odesolve", "atol"):
        return parts[0], parts[1], int(parts[2])
    return "systems", parts[0], int(parts[1])


def rows_of(kind):
    return [(case(b)[1], case(b)[2], b) for b in rows if case(b)[0] == kind]


def us(b, peer):
    return f"{b[peer + '_us']:.1f}"


def per(b, peer):
    """ns per trial and equation"""
    return f"{1e3 * b[peer + '_us'] / (b[peer + '_trials'] * b['n']):.2f}"


def steps(b, peer):
    return f"{b[peer + '_steps']:.0f}" + (" (failed)" if b.get(peer + "_failed") else "")


def ratio(b, a, over, bold=False):
    key = f"{a}_over_{over}"
    if key not in b:
        return "–"
    return f"**{b[key]:.2f}**" if bold else f"{b[key]:.2f}"


def fallbacks(b, peer):
    key = peer + "_fallbacks"
    return f"{b[key]:.1e}" if key in b else "–"


def table(header, lines):
    print("| " + " | ".join(header) + " |")
    print("|---|" + "---:|" * (len(header) - 1))
    for line in lines:
        print("| " + " | ".join(line) + " |")
    print()


context = run["context"]
print(f"From one run of `tools/benchmarks.sh` at commit {commit} ({context['date'][:10]}, {seconds / 60:.1f} minutes "
      "on 2 processors). Times: the median over the rounds of one integration, in the thread's CPU time; ratios: "
      "the median of the ratios in the same round; fallbacks: the values the checked evaluation handed to the "
      "extended type, per value evaluated (8 per component and trial). `odeint native`: Boost.Odeint built with "
      "`-march=native`, the suite otherwise for the baseline processor.")
print()

# Float: the peers' columns, in order (name in the table, peer in the suite).
print("Float, tol 1e-6 (`velquor`: `velquor::integrate` as it chooses its evaluation; `exact`: every formula in the "
      "extended type; `avx2`: the checked loops on AVX2 at most; `odeint`: Boost.Odeint float):")
print()
table(["system", "n", "steps velquor / odeint", "µs velquor", "µs exact", "µs odeint", "µs odeint native",
       "ns per trial and equation, velquor / odeint", "velquor / odeint", "velquor / odeint native",
       "exact / odeint", "velquor / exact", "velquor / avx2", "fallbacks velquor / avx2"],
      [[s, str(n), f"{steps(b, 'velquor_float')} / {steps(b, 'odeint_float')}", us(b, "velquor_float"),
        us(b, "velquor_float_exact"), us(b, "odeint_float"), us(b, "odeint_float_native"),
        f"{per(b, 'velquor_float')} / {per(b, 'odeint_float')}", ratio(b, "velquor_float", "odeint_float", True),
        ratio(b, "velquor_float", "odeint_float_native"), ratio(b, "velquor_float_exact", "odeint_float"),
        ratio(b, "velquor_float", "velquor_float_exact"), ratio(b, "velquor_float", "velquor_float_avx2"),
        f"{fallbacks(b, 'velquor_float')} / {fallbacks(b, 'velquor_float_avx2')}"]
       for s, n, b in rows_of("systems")])

# Double: each Velquor peer (a new evaluation path is one more entry) and
# the peers it is measured against.
double_velquor = [("velquor", "velquor_double"), ("exact", "velquor_double_exact")]
double_others = [("odeint", "odeint_double"), ("odeint native", "odeint_double_native"), ("gsl", "gsl_double")]
double_peers = double_velquor + double_others
print("Double, tol 1e-10 (`velquor`: `velquor::integrate` with double state; `exact`: every formula in the "
      "extended type; `gsl`: GSL's `rkck` with the standard control):")
print()


def double_header():
    return (["steps " + " / ".join(name for name, _ in double_peers)] +
            [f"µs {name}" for name, _ in double_peers] +
            ["ns per trial and equation, " + " / ".join(name for name, _ in double_velquor + double_others[:1])] +
            [f"{v} / {o}" for v, _ in double_velquor for o, _ in double_others[:2]] + ["velquor / exact", "gsl / odeint"] +
            [f"fallbacks {v}" for v, _ in double_velquor])


def double_line(b, bold=True):
    return ([" / ".join(steps(b, p) for _, p in double_peers)] + [us(b, p) for _, p in double_peers] +
            [" / ".join(per(b, p) for _, p in double_velquor + double_others[:1])] +
            [ratio(b, v, o, bold and v == "velquor_double" and o == "odeint_double") for _, v in double_velquor for _, o in double_others[:2]] +
            [ratio(b, "velquor_double", "velquor_double_exact"), ratio(b, "gsl_double", "odeint_double")] +
            [fallbacks(b, v) for _, v in double_velquor])


table(["system", "n"] + double_header(), [[s, str(n)] + double_line(b) for s, n, b in rows_of("systems")])

# The non-stiff test set, and the median of its per-problem ratios.
classic = rows_of("classic")
print("The non-stiff test set of Hull, Enright, Fellen and Sedgwick (all 25 problems, over [0, 20], first step "
      "1e-3), double, tol 1e-10, the same error test:")
print()
medians = ["**median**", "", "", *([""] * len(double_peers))]
medians.append("")
for _, v in double_velquor:
    for _, o in double_others[:2]:
        medians.append(f"**{statistics.median(b[f'{v}_over_{o}'] for _, _, b in classic):.2f}**")
medians.append(f"{statistics.median(b['velquor_double_over_velquor_double_exact'] for _, _, b in classic):.2f}")
medians.append(f"{statistics.median(b['gsl_double_over_odeint_double'] for _, _, b in classic):.2f}")
medians += [""] * len(double_velquor)
table(["problem", "n"] + double_header(), [[s, str(n)] + double_line(b, False) for s, n, b in classic] + [medians])

print("`ODESolve` with its trace (written to /dev/null, redirected outside the timed region) on the chain, float, "
      "tol 1e-6, beside the quiet interface and Odeint float (the goal: at most 2 times Odeint float):")
print()
table(["n", "steps odesolve / odeint", "µs odesolve", "µs velquor", "µs odeint", "µs odeint native",
       "odesolve / odeint", "odesolve / odeint native", "velquor / odeint", "odesolve / velquor", "fallbacks"],
      [[str(n), f"{steps(b, 'odesolve')} / {steps(b, 'odeint_float')}", us(b, "odesolve"), us(b, "velquor_float"),
        us(b, "odeint_float"), us(b, "odeint_float_native"), ratio(b, "odesolve", "odeint_float", True),
        ratio(b, "odesolve", "odeint_float_native"), ratio(b, "velquor_float", "odeint_float"),
        ratio(b, "odesolve", "velquor_float"), fallbacks(b, "odesolve")]
       for _, n, b in rows_of("odesolve")])

print("The float chain over [0, 100], tol 1e-6: the step-scaled control (purely relative), and the tolerances "
      "control (`velquor::ErrorControl::tolerances`, rtol 1e-6, `atol` 1e-6) beside Odeint float with the test "
      "nearest to each (1e-6 (|y| + |h y'|) + 1e-36, and 1e-6 + 1e-6 |y|):")
print()
atol_peers = [("velquor, step-scaled", "velquor_float", "odeint_float"), ("odeint, relative", "odeint_float", None),
              ("velquor, tolerances with atol", "velquor_float_atol", "odeint_float_atol"),
              ("odeint, with atol", "odeint_float_atol", None)]
lines = []
for _, n, b in rows_of("atol"):
    for name, peer, over in atol_peers:
        reached = "failed" if b.get(peer + "_failed") else "reached x = 100"
        if b.get(peer + "_x") is not None and b.get(peer + "_failed"):
            reached = f"failed at x = {b[peer + '_x']:.1f}"
        lines.append([name, str(n), steps(b, peer).replace(" (failed)", ""), f"{b[peer + '_trials']:.0f}", reached,
                      us(b, peer), ratio(b, peer, over, True) if over else "–", fallbacks(b, peer)])
table(["integrator", "n", "steps", "trials", "status", "µs", "over odeint with the same test", "fallbacks"], lines)

with open(f"{data_dir}/chain.dat", "w") as out:
    out.write("# n float/odeint float/odeint-native double/odeint double/odeint-native\n")
    for _, n, b in rows_of("systems"):
        if case(b)[1] == "chain":
            out.write(f"{n} {b['velquor_float_over_odeint_float']} {b['velquor_float_over_odeint_float_native']} "
                      f"{b['velquor_double_over_odeint_double']} {b['velquor_double_over_odeint_double_native']}\n")
