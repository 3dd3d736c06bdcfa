"""A ball dropped from 10 m that loses a fifth of its speed at each bounce: solve_ivp with events, plotted.

    PYTHONPATH=build/python /usr/bin/python3 python/examples/bouncing_ball.py [PICTURE.png]

Each flight ends at the terminal event "height falls to zero"; the next
starts there with the velocity reversed and scaled by 0.8. A second,
non-terminal event marks each apex (the vertical velocity falls through
zero). Every impact time has the closed form t_k = t_1 (1 + 2 (0.8 + ... +
0.8^(k-1))) with t_1 = sqrt(2 h / g); the script prints the largest error of
the located impacts against it, and draws the height with the impacts and
apexes (to docs/python-bouncing-ball.png unless a path is given).
"""

import sys

import numpy as np

from velquor import solve_ivp

G, H0, RESTITUTION, BOUNCES = 9.81, 10.0, 0.8, 8


def fall(t, y):
    return [y[1], -G]


def ground(t, y):
    return y[0]


ground.terminal = True
ground.direction = -1


def apex(t, y):
    return y[1]


apex.direction = -1


def main(picture):
    t0, y0 = 0.0, [H0, 0.0]
    ts, heights, impacts, apexes = [], [], [], []
    for _ in range(BOUNCES):
        sol = solve_ivp(fall, (t0, t0 + 60.0), y0, events=[ground, apex], dense_output=True, rtol=1e-10,
                        atol=1e-12)
        assert sol.status == 1, sol.message  # a terminal event ended the flight
        t = np.linspace(t0, sol.t[-1], 200)
        ts.append(t)
        heights.append(sol.sol(t)[0])
        impacts.append(sol.t_events[0][0])
        apexes.extend(zip(sol.t_events[1], sol.y_events[1][:, 0]))
        t0, y0 = sol.t[-1], [0.0, -RESTITUTION * sol.y[1, -1]]

    t1 = np.sqrt(2 * H0 / G)
    exact = t1 * (1 + 2 * np.cumsum(np.r_[0.0, RESTITUTION ** np.arange(1, BOUNCES)]))
    print(f"{BOUNCES} impacts, largest error against the closed form: {np.max(np.abs(np.array(impacts) - exact)):.2e}")
    print("impacts:", " ".join(f"{t:.10f}" for t in impacts))

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(8, 3.6), dpi=100)
    for t, h in zip(ts, heights):
        ax.plot(t, h, color="tab:blue", lw=1.5)
    ax.plot(impacts, np.zeros(len(impacts)), "v", color="tab:red", label="impact (terminal event)")
    ax.plot(*zip(*apexes), "o", color="tab:green", ms=4, label="apex (event, falling direction)")
    ax.set_xlabel("t (s)")
    ax.set_ylabel("height (m)")
    ax.set_title("velquor.solve_ivp: a bouncing ball, restarted at each impact")
    ax.legend(loc="upper right")
    ax.grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(picture)
    print("picture:", picture)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "docs/python-bouncing-ball.png")
