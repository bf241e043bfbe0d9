#!/usr/bin/python3
"""Writes pump_health_numpy.json: numpy's own results for the array rules that the pump-health
mathematics rests on (polyfit of degree 1, interp, linspace, mean and std) and for the whole
log-linear tau fit and the curve resampling built on them. The C++ tests read the file and
compare every row, so numpy is needed only to regenerate it.

Run from anywhere with /usr/bin/python3 (python3-numpy); the output is deterministic (fixed seed).
"""
import json
import math
import os
import random

import numpy as np

rng = random.Random(6901)


def floats(a):
    return [float(v) for v in a]


def sample_times(n, dt=0.1, jitter=0.0):
    t, out = 0.0, []
    for _ in range(n):
        out.append(t)
        t += dt * (1.0 + rng.uniform(-jitter, jitter))
    return out


def polyfit_rows():
    rows = []
    shapes = [(2, 1.0), (3, 1.0), (5, 10.0), (7, 1e-3), (12, 250.0), (20, 1.0), (30, 1e4), (61, 0.5), (150, 3.0)]
    for n, scale in shapes:
        for _ in range(3):
            x = sample_times(n, rng.choice([0.1, 1.0, 0.25]), 0.3)
            a, b = rng.uniform(-5, 5), rng.uniform(-100, 100)
            y = [scale * (a * xi + b + rng.gauss(0, 1)) for xi in x]
            slope, intercept = np.polyfit(np.asarray(x), np.asarray(y), 1)
            rows.append({"x": x, "y": y, "slope": float(slope), "intercept": float(intercept)})
    # positions 0..n-1 as the forecast fits them
    for n in (5, 8, 13, 20):
        y = [rng.uniform(-3, 9) for _ in range(n)]
        slope, intercept = np.polyfit(np.arange(n, dtype=float), np.asarray(y), 1)
        rows.append({"x": [float(i) for i in range(n)], "y": y, "slope": float(slope), "intercept": float(intercept)})
    return rows


def interp_rows():
    rows = []
    for n in (2, 3, 5, 17, 40):
        xp = sample_times(n, rng.choice([0.1, 0.7, 2.0]), 0.5)
        fp = [rng.uniform(-50, 50) for _ in range(n)]
        lo, hi = xp[0], xp[-1]
        x = [lo - 1.0, lo, hi, hi + 0.5] + [xp[rng.randrange(n)] for _ in range(3)]
        x += [rng.uniform(lo, hi) for _ in range(12)]
        rows.append({"xp": xp, "fp": fp, "x": x, "out": floats(np.interp(np.asarray(x), np.asarray(xp), np.asarray(fp)))})
    return rows


def linspace_rows():
    return [{"n": n, "grid": floats(np.linspace(0.0, 1.0, n))} for n in list(range(0, 41)) + [97]]


def std_rows():
    rows = []
    for n in (1, 2, 3, 7, 10, 20, 33, 100):
        for scale in (1.0, 1e-6, 1e5):
            v = [scale * rng.gauss(3.0, 2.0) for _ in range(n)]
            a = np.asarray(v)
            rows.append({"values": v, "mean": float(np.mean(a)), "std": float(np.std(a))})
    rows.append({"values": [4.25] * 12, "mean": 4.25, "std": float(np.std(np.asarray([4.25] * 12)))})
    return rows


def fit_tau_rows():
    rows = []
    for n, tau, p_ult in ((4, 2.0, 5.0), (10, 0.8, 0.0), (25, 3.5, 1e-3), (60, 12.0, 2.0), (200, 4.0, 0.05)):
        t = sample_times(n, 0.1 if n > 10 else 1.0, 0.05)
        p0 = rng.uniform(200, 1000)
        p = [p_ult + (p0 - p_ult) * math.exp(-ti / tau) * (1 + rng.gauss(0, 0.01)) for ti in t]
        y = np.clip(np.asarray(p) - p_ult, 1e-6, None)
        a, _ = np.polyfit(np.asarray(t), np.log(y), 1)
        rows.append({"times": t, "pressures": p, "p_ultimate": p_ult, "tau": -1.0 / float(a)})
    return rows


def resample_rows():
    rows = []
    for n, bins in ((2, 30), (9, 30), (37, 30), (150, 30), (12, 3), (12, 1), (12, 0), (5, 64)):
        t = sample_times(n, 0.1, 0.4)
        v = [rng.uniform(0, 1000) for _ in range(n)]
        t0, t1 = t[0], t[-1]
        q = t0 + np.linspace(0.0, 1.0, bins) * (t1 - t0)
        rows.append({"times": t, "values": v, "n_bins": bins, "out": floats(np.interp(q, np.asarray(t), np.asarray(v)))})
    return rows


def main():
    tables = {
        "numpy": np.__version__,
        "polyfit": polyfit_rows(),
        "interp": interp_rows(),
        "linspace": linspace_rows(),
        "std": std_rows(),
        "fit_tau": fit_tau_rows(),
        "resample": resample_rows(),
    }
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pump_health_numpy.json")
    with open(out, "w", encoding="ascii") as f:
        f.write(json.dumps(tables, indent=1))
        f.write("\n")


main()
