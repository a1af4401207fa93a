#!/usr/bin/python3
"""Plot one dbwsim run: trajectory, speed, steering wheel angle and gear over time.

Reads the signals CSV the host writes (vehicle,time,x,y,yaw,speed,steering_angle,gear; one
row per ground-truth odometry message; steering_angle in rad and gear as a code, both empty
until the vehicle's first report) and draws one PNG with a panel per quantity and a line per
vehicle. Run it with Debian's /usr/bin/python3, which has matplotlib.
"""

import argparse
import csv
import math
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

GEAR_LABELS = {0: "none", 1: "P", 2: "R", 3: "N", 4: "D", 5: "L"}


def read_signals(path):
    """Returns {vehicle: {column: [values]}} in file order."""
    runs = {}
    with open(path, newline="") as f:
        reader = csv.DictReader(f)
        expected = ["vehicle", "time", "x", "y", "yaw", "speed", "steering_angle", "gear"]
        if reader.fieldnames != expected:
            raise ValueError(f"{path}: header must be {','.join(expected)}")
        for line, row in enumerate(reader, start=2):
            try:
                v = runs.setdefault(row["vehicle"], {k: [] for k in expected[1:]})
                for key in ("time", "x", "y", "yaw", "speed"):
                    v[key].append(float(row[key]))
                s = row["steering_angle"]
                v["steering_angle"].append(math.degrees(float(s)) if s else math.nan)
                g = row["gear"]
                v["gear"].append(int(g) if g else math.nan)
            except (TypeError, ValueError) as e:
                raise ValueError(f"{path}:{line}: {e}") from None
    return runs


def plot(runs, out, title):
    fig, axes = plt.subplots(2, 2, figsize=(12, 8))
    traj, speed, steer, gear = axes[0][0], axes[0][1], axes[1][0], axes[1][1]
    for name, v in runs.items():
        traj.plot(v["x"], v["y"], label=name)
        if v["x"]:
            traj.plot(v["x"][0], v["y"][0], "o", color=traj.lines[-1].get_color(), markersize=4)
        speed.plot(v["time"], v["speed"], label=name)
        steer.plot(v["time"], v["steering_angle"], label=name)
        gear.step(v["time"], v["gear"], where="post", label=name)
    traj.set_title("trajectory (start marked)")
    traj.set_xlabel("x east (m)")
    traj.set_ylabel("y north (m)")
    traj.set_aspect("equal", adjustable="datalim")
    speed.set_title("speed")
    speed.set_xlabel("time (s)")
    speed.set_ylabel("m/s")
    steer.set_title("steering wheel angle")
    steer.set_xlabel("time (s)")
    steer.set_ylabel("deg")
    gear.set_title("gear")
    gear.set_xlabel("time (s)")
    gear.set_yticks(sorted(GEAR_LABELS))
    gear.set_yticklabels([GEAR_LABELS[k] for k in sorted(GEAR_LABELS)])
    gear.set_ylim(-0.5, 5.5)
    for ax in (traj, speed, steer, gear):
        ax.grid(True, alpha=0.3)
        if len(runs) > 1:
            ax.legend(fontsize="small")
    if not runs:
        traj.text(0.5, 0.5, "no odometry recorded", ha="center", va="center",
                  transform=traj.transAxes)
    fig.suptitle(title)
    fig.tight_layout()
    fig.savefig(out, format="png", dpi=100)
    plt.close(fig)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--signals", required=True, help="signals CSV written by dbwsim run")
    parser.add_argument("--out", required=True, help="PNG file to write")
    parser.add_argument("--title", default="dbwsim run")
    args = parser.parse_args(argv)
    try:
        runs = read_signals(args.signals)
    except (OSError, ValueError) as e:
        print(f"plot_run.py: {e}", file=sys.stderr)
        return 1
    plot(runs, args.out, args.title)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
