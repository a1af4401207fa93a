#!/usr/bin/python3
"""Plot one case of `dbwsim test`: each expected signal over time, its window and bounds.

Reads the case's signals CSV (vehicle,signal,time,value) and its expectations CSV (one row per
expectation: line, vehicle, signal, kind, window, from, to, min, max, passed, fail_time,
fail_value, text) and draws one panel per expectation: the signal as a step line, the window
shaded (green when it passed, red when it failed), the allowed band as dashed lines and the
failure as a red cross at the time and value the judge reports. Run it with Debian's
/usr/bin/python3, which has matplotlib.
"""

import argparse
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def read_signals(path):
    series = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            s = series.setdefault((row["vehicle"], row["signal"]), ([], []))
            s[0].append(float(row["time"]))
            s[1].append(float(row["value"]))
    return series


def number(text):
    return float(text) if text not in ("", None) else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--signals", required=True)
    parser.add_argument("--expectations", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--title", default="dbwsim test")
    args = parser.parse_args()

    series = read_signals(args.signals)
    with open(args.expectations, newline="") as f:
        expectations = list(csv.DictReader(f))
    if not expectations:
        print("plot_case.py: no expectations", file=sys.stderr)
        return 1

    fig, axes = plt.subplots(len(expectations), 1, figsize=(9, 2.4 * len(expectations)),
                             squeeze=False)
    for ax, e in zip(axes[:, 0], expectations):
        passed = e["passed"] == "1"
        start, end = float(e["from"]), float(e["to"])
        if e["kind"] == "signal" and (e["vehicle"], e["signal"]) in series:
            t, v = series[(e["vehicle"], e["signal"])]
            ax.step(t, v, where="post", linewidth=1.0)
        else:
            ax.text(0.01, 0.85, f"({e['kind']}: see the CAN log)", transform=ax.transAxes)
        colour = "tab:green" if passed else "tab:red"
        if e["window"] == "at":
            ax.axvline(start, color=colour, linewidth=2, alpha=0.6)
        else:
            ax.axvspan(start, end, color=colour, alpha=0.15)
        for bound in (number(e["min"]), number(e["max"])):
            if bound is not None and e["kind"] == "signal":
                ax.axhline(bound, color=colour, linestyle="--", linewidth=1)
        ft, fv = number(e["fail_time"]), number(e["fail_value"])
        if not passed and ft is not None and fv is not None and e["kind"] == "signal":
            ax.plot([ft], [fv], marker="x", color="tab:red", markersize=12, markeredgewidth=3)
        ax.set_title(f"line {e['line']} [{e['vehicle']}] {e['text']}"
                     + ("" if passed else "  FAILED"), fontsize=9,
                     color="black" if passed else "tab:red")
        ax.set_xlabel("time (s)")
        ax.grid(True, alpha=0.3)
    fig.suptitle(args.title)
    fig.tight_layout()
    fig.savefig(args.out, dpi=80)
    return 0


if __name__ == "__main__":
    sys.exit(main())
