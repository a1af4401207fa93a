#!/usr/bin/python3
"""Drives a simulated vehicle live with python-can over socketcand, as a DBW driver would.

It hands the vehicle to its Kiv controller (the speed and yaw-rate controller every platform
has, with the same frames on every platform, so this script drives any of the four
vehicles): out of PARK and up to 5 m/s, a left turn at 0.2 rad/s, then a stop. Frames go
out at 50 Hz; once a second it prints what the vehicle's Kiv report says.

Start the simulator first, then the script (Debian's python3-can, under /usr/bin/python3):

    build/bin/dbwsim run mkz --socketcand 29536
    /usr/bin/python3 examples/drive_live.py --channel can0

In the fleet world each vehicle is its own channel (mkz, fusion, f150, pacifica):

    build/bin/dbwsim run fleet --socketcand 29536
    /usr/bin/python3 examples/drive_live.py --channel f150

Exit status 0 when the vehicle reached the speed and stopped again, 1 otherwise.
"""

import argparse
import logging
import os
import struct
import sys
import time

import can

KIV_CMD = 0x076
KIV_REPORT = 0x078

# Kiv command (0x076): speed in 0.0025 m/s counts (int16), yaw rate in 0.00025 rad/s counts
# (int16), then a byte of flags. Kiv report (0x078): reference and measured speed in 0.02 m/s
# counts (13 bits each) in the first four bytes. docs/frames/ has the full frame tables.
ENABLE_PEDALS, ENABLE_STEERING, ENABLE_SHIFTING, SHIFT_FROM_PARK = 0x10, 0x08, 0x04, 0x02


def kiv_command(speed, yaw_rate, enable=True):
    flags = ENABLE_PEDALS | ENABLE_STEERING | ENABLE_SHIFTING | SHIFT_FROM_PARK if enable else 0
    data = struct.pack("<hhB3x", round(speed / 0.0025), round(yaw_rate / 0.00025), flags)
    return can.Message(arbitration_id=KIV_CMD, is_extended_id=False, data=data)


def kiv_report(data):
    word = int.from_bytes(bytes(data[0:4]), "little")
    return (word & 0x1FFF) * 0.02, ((word >> 16) & 0x1FFF) * 0.02


# (seconds from the start, speed m/s, yaw rate rad/s)
PLAN = [(0.0, 5.0, 0.0), (7.0, 5.0, 0.2), (10.0, 0.0, 0.0)]
END = 16.0


def main():
    # Without options, the endpoint and channel `dbwsim test` gives an external driver.
    endpoint = os.environ.get("DBWSIM_SOCKETCAND", "127.0.0.1:29536")
    env_host, _, env_port = endpoint.rpartition(":")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default=env_host or "127.0.0.1")
    parser.add_argument("--port", type=int, default=int(env_port))
    parser.add_argument("--channel", default=os.environ.get("DBWSIM_CHANNEL", "can0"),
                        help="the vehicle: can0, mkz, f150, ...")
    args = parser.parse_args()

    # python-can's client warns about the newline after each frame; it is harmless.
    logging.getLogger("can.interfaces.socketcand").setLevel(logging.ERROR)
    bus = can.Bus(interface="socketcand", host=args.host, port=args.port, channel=args.channel)
    start = time.monotonic()
    next_send = next_print = 0.0
    speed_meas = top_speed = 0.0
    try:
        while True:
            now = time.monotonic() - start
            if now >= END:
                break
            if now >= next_send:
                _, speed, yaw_rate = [p for p in PLAN if p[0] <= now][-1]
                bus.send(kiv_command(speed, yaw_rate))
                next_send += 0.02
            msg = bus.recv(0.005)
            if msg is not None and msg.arbitration_id == KIV_REPORT:
                _, speed_meas = kiv_report(msg.data)
                top_speed = max(top_speed, speed_meas)
            if now >= next_print:
                ref = [p for p in PLAN if p[0] <= now][-1]
                print(f"{now:5.1f} s  asked {ref[1]:.1f} m/s {ref[2]:+.2f} rad/s"
                      f"  measured {speed_meas:.2f} m/s", flush=True)
                next_print += 1.0
        bus.send(kiv_command(0.0, 0.0, enable=False))  # hand the vehicle back
    finally:
        bus.shutdown()
    ok = top_speed > 4.5 and speed_meas < 0.2
    print(f"top speed {top_speed:.2f} m/s, final {speed_meas:.2f} m/s: "
          + ("done" if ok else "the vehicle did not follow"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
