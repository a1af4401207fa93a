#!/usr/bin/python3
"""Deliberately bad external drivers for `dbwsim test`, over python-can's socketcand client.

  hold-brake   shifts the vehicle into DRIVE and asks for throttle, but never releases the
               brake: the vehicle must not move.
  crash        sends a few frames, says so and exits with status 3 after one second.
  stubborn     drives like hold-brake and ignores SIGTERM.
"""

import os
import signal
import sys
import time

import can

mode = sys.argv[1]
host, _, port = os.environ["DBWSIM_SOCKETCAND"].rpartition(":")
channel = os.environ["DBWSIM_CHANNEL"]
if mode == "stubborn":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)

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
        if mode == "crash" and now > 1.0:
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
