#!/usr/bin/python3
"""Deliberately bad external drivers for `dbwsim test`, over python-can's socketcand client.

  hold-brake   shifts the vehicle into DRIVE and asks for throttle, but never releases the
               brake: the vehicle must not move.
  crash        sends frames for half a second, says so and exits with status 3.
  stubborn     drives like hold-brake and ignores SIGTERM.
"""

import signal
import sys

mode = sys.argv[1]
if mode == "stubborn":  # before anything slow, so that no SIGTERM finds it unprepared
    signal.signal(signal.SIGTERM, signal.SIG_IGN)

import os  # noqa: E402
import time  # noqa: E402

import can  # noqa: E402

host, _, port = os.environ["DBWSIM_SOCKETCAND"].rpartition(":")
channel = os.environ["DBWSIM_CHANNEL"]

bus = can.Bus(interface="socketcand", host=host, port=int(port), channel=channel)


def frame(arb_id, data):
    return can.Message(arbitration_id=arb_id, is_extended_id=False, data=bytes(data))


BRAKE_PEDAL_30 = frame(0x060, [0xCD, 0x4C, 0x10, 0x01, 0, 0, 0, 0])  # pedal 0.3, enabled
GEAR_DRIVE = frame(0x066, [4, 0, 0, 0, 0, 0, 0, 0])
THROTTLE_30 = frame(0x062, [0xCD, 0x4C, 0x20, 0x01, 0, 0, 0, 0])  # fraction 0.3, enabled

start = time.monotonic()
try:
    while True:
        now = time.monotonic() - start
        if mode == "crash" and now > 0.5:
            print("broken_driver: giving up on purpose", flush=True)
            sys.exit(3)
        bus.send(BRAKE_PEDAL_30)
        if now > 0.5:
            bus.send(GEAR_DRIVE)
        if now > 1.0:
            bus.send(THROTTLE_30)
        time.sleep(0.02)
except can.CanError:
    # The run ended and closed the connection.
    pass
finally:
    if mode == "stubborn":
        while True:
            time.sleep(1)
