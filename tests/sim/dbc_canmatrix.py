#!/usr/bin/python3
"""Reads the recorded CAN logs of a run with a platform's DBC file and canmatrix, and checks
that every signal agrees with `dbwsim decode` of the same logs within one count.

usage: dbc_canmatrix.py DBWSIM SOURCE_DIR PLATFORM WORLD
"""
import os
import re
import subprocess
import sys
import tempfile

import canmatrix.formats

dbwsim, source, platform, world = sys.argv[1:5]

# Drives every command frame of the dialect once: brake, gear, throttle, steering, turn signal,
# then a Kiv segment with limits and the hand-back.
SCENARIO = """
setpoints:
  - {at: 0.2, brake: {fraction: 0.4}}
  - {at: 0.5, gear: drive}
  - {at: 0.8, gear: release, brake: release, throttle: 0.3, turn_signal: left}
  - {at: 2.0, steering: {angle_deg: -120, rate_deg: 200}}
  - {at: 3.0, throttle: release, steering: release, turn_signal: release,
     kiv: {speed: 4.0, yaw_rate: -0.05}, kiv_limits: {linear_accel: 1.0, linear_decel: 2.0}}
  - {at: 4.5, kiv: {accel: -1.0, curvature: 0.01}}
  - {at: 5.5, kiv: release, kiv_limits: release, brake: 0.5}
"""

LINE = re.compile(r"^\((\d+\.\d+)\) (\S+) ([0-9A-F]+)#([0-9A-F]*)  (\S+)(.*)$")
FIELD = re.compile(r" (\w+)=(\S+)(?: \(\w+\))?(?: [^ =]+(?= |$))?")


def decoded(log):
    out = subprocess.run([dbwsim, "decode", log, "--platform", platform], check=True,
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        m = LINE.match(line)
        assert m, line
        fields = {k: v for k, v in FIELD.findall(m.group(6))}
        yield int(m.group(3), 16), bytes.fromhex(m.group(4)), m.group(5), fields


def main():
    db = canmatrix.formats.loadp_flat(os.path.join(source, "dbc", platform + ".dbc"))
    with tempfile.TemporaryDirectory() as tmp:
        scenario = os.path.join(tmp, "s.yaml")
        with open(scenario, "w") as f:
            f.write(SCENARIO)
        rx, tx = os.path.join(tmp, "rx.log"), os.path.join(tmp, "tx.log")
        subprocess.run([dbwsim, "run", world, "--duration", "6.5", "--no-progress",
                        "--scenario", scenario, "--record-rx", rx, "--record-tx", tx],
                       check=True, capture_output=True)
        checked, frames, names = 0, 0, set()
        for log in (rx, tx):
            for can_id, data, name, fields in decoded(log):
                frame = db.frame_by_id(canmatrix.ArbitrationId(can_id))
                assert frame is not None, "no frame 0x%X in the DBC file" % can_id
                assert frame.name == name, (frame.name, name)
                frames += 1
                names.add(name)
                values = frame.decode(bytes(data))
                for sig_name, sig in values.items():
                    assert sig_name in fields, (name, sig_name, fields)
                    want = float(fields[sig_name])
                    got = float(sig.raw_value) * float(sig.signal.factor) + float(sig.signal.offset)
                    step = abs(float(sig.signal.factor))
                    assert abs(got - want) <= step * 1.000001, (name, sig_name, got, want, step)
                    checked += 1
        print("%s: %d frames, %d signals agree; frames seen: %s"
              % (platform, frames, checked, " ".join(sorted(names))))
        assert "KivCmd" in names and "KivReport" in names and "SteeringCmd" in names


main()
