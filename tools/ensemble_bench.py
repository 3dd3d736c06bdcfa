"""The ensemble's benchmark: throughput against threads (from the C++
benchmark's CSV) and against Dask workers on a LocalCluster, the Dask
path's overhead against the threaded one for small and large members, and
the cost per member against a Python loop over scipy.integrate.solve_ivp
and a loop over single C++ calls. Writes the figures to OUT.txt and the
picture to OUT.png.

Usage: /usr/bin/python3 tools/ensemble_bench.py CPP_CSV OUT   (tools/ensemble-bench.sh runs it)
"""

import csv
import os
import sys
import time

import numpy as np

import velquor

SMALL, LARGE = 0.1, 10.0  # the members' intervals [0, SMALL] and [0, LARGE], as in bench/ensemble_bench.cpp
RTOL = ATOL = 1e-8


def lorenz(t, y, dydx, p, user_data):
    dydx[0] = p[0] * (y[1] - y[0])
    dydx[1] = y[0] * (p[1] - y[2]) - y[1]
    dydx[2] = y[0] * y[1] - p[2] * y[2]


def lorenz_python(t, y, p):
    return [p[0] * (y[1] - y[0]), y[0] * (p[1] - y[2]) - y[1], y[0] * y[1] - p[2] * y[2]]


def draw(m, seed=11):
    rng = np.random.default_rng(seed)
    y0 = np.column_stack([rng.uniform(-10, 10, m), rng.uniform(-10, 10, m), rng.uniform(10, 30, m)])
    params = np.column_stack([rng.uniform(8, 12, m), rng.uniform(20, 35, m), rng.uniform(2, 3, m)])
    return y0, params


LORENZ = velquor.NumbaMembers(lorenz)


def best_of(repeats, run):
    """The shortest of `repeats` wall times of run() (a shared machine: the least disturbed)."""
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def cpp_figures(path):
    """{(name, interval, threads or None): members per second} from the C++ benchmark's CSV."""
    figures = {}
    with open(path) as f:
        lines = f.read().splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("name,"))
    for row in csv.DictReader(lines[start:]):
        parts = row["name"].split("/")
        threads = next((int(p.split(":")[1]) for p in parts if p.startswith("threads:")), None)
        figures[(parts[0], parts[1], threads)] = float(row["members_per_second"])
    return figures


def main():
    cpp_csv, out = sys.argv[1], sys.argv[2]
    cores = os.cpu_count()
    lines = [f"# velquor.ensemble benchmark ({cores} cores; load average {os.getloadavg()[0]:.1f} at the start)",
             f"# Lorenz members, double, rtol = atol = {RTOL:g}; small: [0, {SMALL:g}], large: [0, {LARGE:g}]", ""]
    cpp = cpp_figures(cpp_csv)

    lines.append("## Throughput against threads (C++ velquor::ensemble, 1000 members): members/s")
    thread_counts = sorted(k[2] for k in cpp if k[0] == "ensemble" and k[1] == "large")
    lines.append("threads  small      large")
    for k in thread_counts:
        lines.append(f"{k:7d}  {cpp[('ensemble', 'small', k)]:9.0f}  {cpp[('ensemble', 'large', k)]:9.0f}")
    lines.append("")

    # Dask: throughput against workers, and its overhead against threads.
    from distributed import Client, LocalCluster

    y_large, p_large = draw(4000)
    y_small, p_small = draw(20000)
    worker_counts = [w for w in (1, 2, 4, 8) if w <= cores]
    dask_rate = {}
    overhead = {}
    LORENZ.address()  # compiled here once, outside the timed regions
    for workers in worker_counts:
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None,
                          silence_logs=50) as cluster, Client(cluster) as client:
            client.run(lambda: LORENZ.address())  # each worker compiles the system before the timing
            for name, (y0, params, end) in {"small": (y_small, p_small, SMALL),
                                            "large": (y_large, p_large, LARGE)}.items():
                dask = best_of(2, lambda: velquor.ensemble(LORENZ, (0.0, end), y0, params, rtol=RTOL, atol=ATOL,
                                                           client=client))
                dask_rate[(name, workers)] = len(y0) / dask
                if workers == worker_counts[-1]:
                    threads = best_of(3, lambda: velquor.ensemble(LORENZ, (0.0, end), y0, params, rtol=RTOL,
                                                                  atol=ATOL, threads=workers))
                    overhead[name] = (len(y0), workers, threads, dask)
    lines.append("## Throughput against Dask workers (LocalCluster, 1 thread per worker, default chunks): members/s")
    lines.append(f"workers  small ({len(y_small)} members)  large ({len(y_large)} members)")
    for w in worker_counts:
        lines.append(f"{w:7d}  {dask_rate[('small', w)]:21.0f}  {dask_rate[('large', w)]:21.0f}")
    lines.append("")
    lines.append("## The Dask path against the threaded one, the same number of workers and threads")
    lines.append("members  interval  workers  threads (s)  Dask (s)  Dask / threads")
    for name, (m, w, threads, dask) in overhead.items():
        lines.append(f"{m:7d}  {name:8s}  {w:7d}  {threads:11.4f}  {dask:8.4f}  {dask / threads:14.1f}")
    lines.append("")

    # The cost per member, one thread, large members.
    from scipy.integrate import solve_ivp

    few = 10
    y0, params = draw(few)
    scipy_loop = best_of(1, lambda: [solve_ivp(lorenz_python, (0.0, LARGE), y0[i], args=(params[i],), rtol=RTOL,
                                               atol=ATOL) for i in range(few)]) / few
    python_rhs = best_of(1, lambda: velquor.ensemble(lorenz_python, (0.0, LARGE), y0, params, rtol=RTOL,
                                                     atol=ATOL)) / few
    y0, params = draw(2000)
    compiled = best_of(3, lambda: velquor.ensemble(LORENZ, (0.0, LARGE), y0, params, rtol=RTOL, atol=ATOL,
                                                   threads=1)) / 2000
    single_cpp = 1 / cpp[("single", "large", None)]
    ensemble_cpp = 1 / cpp[("ensemble", "large", 1)]
    costs = [("Python loop over scipy solve_ivp (RK45, Python rhs)", scipy_loop),
             ("velquor.ensemble, Python rhs (1 thread)", python_rhs),
             ("velquor.ensemble, Numba rhs, 1 thread", compiled),
             ("C++ loop over velquor::integrate", single_cpp),
             ("C++ velquor::ensemble, 1 thread", ensemble_cpp),
             (f"C++ velquor::ensemble, {thread_counts[-1]} threads",
              1 / cpp[("ensemble", "large", thread_counts[-1])])]
    lines.append(f"## Cost per large member ([0, {LARGE:g}])")
    lines.append("way                                                     per member (us)  against the C++ loop")
    for name, cost in costs:
        lines.append(f"{name:56s}  {cost * 1e6:15.1f}  {cost / single_cpp:20.3f}")
    text = "\n".join(lines) + "\n"
    with open(out + ".txt", "w") as f:
        f.write(text)
    print(text)

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (a, b) = plt.subplots(1, 2, figsize=(11, 4.2))
    a.plot(thread_counts, [cpp[("ensemble", "large", k)] for k in thread_counts], "o-", label="threads, large")
    a.plot(thread_counts, [cpp[("ensemble", "small", k)] for k in thread_counts], "s-", label="threads, small")
    a.plot(worker_counts, [dask_rate[("large", w)] for w in worker_counts], "o--", label="Dask workers, large")
    a.plot(worker_counts, [dask_rate[("small", w)] for w in worker_counts], "s--", label="Dask workers, small")
    a.set_xscale("log", base=2)
    ticks = sorted(set(thread_counts) | set(worker_counts))
    a.set_xticks(ticks, [str(t) for t in ticks])
    a.set_yscale("log")
    a.set_xlabel("threads or Dask worker processes")
    a.set_ylabel("members per second")
    a.set_title(f"Throughput (Lorenz, small [0, {SMALL:g}], large [0, {LARGE:g}])")
    a.grid(True, which="both", alpha=0.3)
    a.legend(fontsize=8)
    names = [n for n, _ in costs]
    b.barh(range(len(costs)), [c * 1e6 for _, c in costs], color="tab:blue")
    b.set_yticks(range(len(costs)))
    b.set_yticklabels(names, fontsize=7)
    b.invert_yaxis()
    b.set_xscale("log")
    b.set_xlabel("microseconds per large member")
    b.set_title("Cost per member")
    b.grid(True, axis="x", which="both", alpha=0.3)
    fig.tight_layout()
    fig.savefig(out + ".png", dpi=110)


if __name__ == "__main__":
    main()
