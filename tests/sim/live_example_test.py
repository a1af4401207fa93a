"""examples/drive_live.py, as the guide shows it, drives vehicles of the fleet world live
through `dbwsim run fleet --socketcand`: two copies at once, each on its own channel. Each
must report success, its vehicle's ground truth must show the drive (moved, turned left,
stopped), and the vehicles nobody drove must not have moved.

Usage: live_example_test.py DBWSIM_EXECUTABLE DRIVE_LIVE_SCRIPT CHANNEL...
"""

import csv
import os
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import live_server  # noqa: E402

try:
    import can  # noqa: F401  (the example needs it)
except ImportError:
    print("python-can is not installed; skipped")
    sys.exit(77)

DBWSIM, SCRIPT = sys.argv[1], sys.argv[2]
DRIVEN = sys.argv[3:]


def main():
    check = live_server.Checks()
    failures = check.failures

    with tempfile.TemporaryDirectory() as tmp:
        odom = os.path.join(tmp, "odom.csv")
        proc, port = live_server.start(DBWSIM, ["fleet", "--odom", odom])
        if port is None:
            return 1

        drivers = [subprocess.Popen([sys.executable, SCRIPT, "--port", str(port), "--channel", ch],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                   for ch in DRIVEN]
        for ch, d in zip(DRIVEN, drivers):
            out, _ = d.communicate(timeout=60)
            check(d.returncode == 0, "drive_live.py on %s succeeded:\n%s" % (ch, out))

        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=30)
        check(proc.returncode == 0, "dbwsim ended with status 0 (%d)\n%s" % (proc.returncode, err))

        rows = {}
        if os.path.exists(odom):
            with open(odom) as f:
                for r in csv.DictReader(f):
                    rows.setdefault(r["vehicle"], []).append(r)
        check(sorted(rows) == ["f150", "fusion", "mkz", "pacifica"], "odometry of all four")
        for ch, rs in sorted(rows.items()):
            first, last = rs[0], rs[-1]
            moved = abs(float(last["x"]) - float(first["x"])) + abs(float(last["y"]) - float(first["y"]))
            check(all(r["child_frame"] == ch + "/base_footprint" for r in rs),
                  "%s: odometry child frame %s/base_footprint" % (ch, ch))
            if ch in DRIVEN:
                turned = float(last["y"]) - float(first["y"])
                check(moved > 20.0 and turned > 1.0 and abs(float(last["vx"])) < 0.2,
                      "%s: drove off, turned left and stopped (moved %.1f m, %.1f m left, %.2f m/s)"
                      % (ch, moved, turned, float(last["vx"])))
            else:
                check(moved < 0.05, "%s: not driven, did not move (%.3f m)" % (ch, moved))
        if failures:
            print(out)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
