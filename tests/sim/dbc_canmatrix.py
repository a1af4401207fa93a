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
# then a Kiv segment with limits and the hand-back; then reverses with the wheel turned the
# other way and brakes, so the signed fields are seen with both signs.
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
  - {at: 7.0, gear: reverse}
  - {at: 7.5, gear: release, brake: release, throttle: 0.3,
     steering: {angle_deg: 200, rate_deg: 300}}
  - {at: 9.5, throttle: release, brake: 0.6}
"""
DURATION = "11"

# Fields the drive above sees with both signs, named by the test rather than read from the DBC
# file: a field of this list that the tables and the DBC file turned unsigned together would
# still agree with `dbwsim decode`, but never read negative.
BOTH_SIGNS = {
    "SteeringCmd.angle_cmd", "SteeringReport.angle", "SteeringReport.angle_cmd",
    "WheelSpeedReport.front_left", "WheelSpeedReport.front_right",
    "WheelSpeedReport.rear_left", "WheelSpeedReport.rear_right",
    "AccelReport.lateral", "AccelReport.longitudinal", "GyroReport.roll_rate",
    "GyroReport.yaw_rate", "GpsHeadingReport.speed", "BrakeInfoReport.wheel_torque",
    "BrakeInfoReport.longitudinal_accel", "KivCmd.linear_cmd", "KivCmd.yaw_cmd",
    "KivReport.speed_ref", "KivReport.speed_meas", "KivReport.accel_ref", "KivReport.accel_meas",
}
# Signed fields that keep one sign in any drive on the bundled worlds, and why.
ONE_SIGN = {
    "SteeringReport.speed": "a magnitude",
    "AccelReport.vertical": "gravity, +9.8 on level ground",
    "GpsPositionReport.latitude": "the world's place on Earth",
    "GpsPositionReport.longitude": "the world's place on Earth",
}
ONE_SIGN_ON = {"ford_p5": {"BrakeInfoReport.wheel_torque": "0 on P5",
                           "BrakeInfoReport.longitudinal_accel": "0 on P5"}}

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
        subprocess.run([dbwsim, "run", world, "--duration", DURATION, "--no-progress",
                        "--scenario", scenario, "--record-rx", rx, "--record-tx", tx],
                       check=True, capture_output=True)
        checked, frames, names, seen = 0, 0, set(), {}
        for log in (rx, tx):
            for can_id, data, name, fields in decoded(log):
                frame = db.frame_by_id(canmatrix.ArbitrationId(can_id))
                assert frame is not None, "no frame 0x%X in the DBC file" % can_id
                assert frame.name == name, (frame.name, name)
                frames += 1
                names.add(name)
                values = frame.decode(bytes(data))
                for sig_name, sig in values.items():
                    key = name + "." + sig_name
                    v = float(fields[sig_name]) if sig_name in fields else 0.0
                    lo, hi = seen.get(key, (v, v))
                    seen[key] = (min(lo, v), max(hi, v))
                    assert sig_name in fields, (name, sig_name, fields)
                    want = float(fields[sig_name])
                    got = float(sig.raw_value) * float(sig.signal.factor) + float(sig.signal.offset)
                    step = abs(float(sig.signal.factor))
                    assert abs(got - want) <= step * 1.000001, (name, sig_name, got, want, step)
                    checked += 1
        print("%s: %d frames, %d signals agree; frames seen: %s"
              % (platform, frames, checked, " ".join(sorted(names))))
        assert "KivCmd" in names and "KivReport" in names and "SteeringCmd" in names
        one_sign = dict(ONE_SIGN, **ONE_SIGN_ON.get(platform, {}))
        for f in db.frames:
            for sig in f.signals:
                key = f.name + "." + sig.name
                if key in one_sign:
                    continue
                assert key in BOTH_SIGNS or not sig.is_signed, \
                    "%s is signed: add it to BOTH_SIGNS (and drive it both ways) or ONE_SIGN" % key
                if key in BOTH_SIGNS and key not in one_sign:
                    lo, hi = seen.get(key, (0.0, 0.0))
                    assert lo < 0 < hi, "%s never took both signs: %g .. %g (signed in the DBC " \
                        "file: %s)" % (key, lo, hi, sig.is_signed)


main()
