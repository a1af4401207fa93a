"""python-can's own socketcand client drives the MKZ live through `dbwsim run --socketcand`:
shift to DRIVE with the brake held, press the throttle, read the reports back, release, brake to
a stop. Then Ctrl-C ends the open-ended run normally: status 0, the summary, complete logs.

Usage: live_mkz_test.py DBWSIM_EXECUTABLE
"""

import logging
import os
import re
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import live_server  # noqa: E402

try:
    import can
except ImportError:  # not Debian's interpreter, or python3-can missing
    print("python-can is not installed; skipped")
    sys.exit(77)

# python-can 4.1 warns "Bad data" for the newline that ends many of its reads (docs/live-can.md);
# hundreds of those lines would bury the checks' own output.
logging.getLogger("can.interfaces.socketcand").setLevel(logging.ERROR)

DBWSIM = sys.argv[1]
BRAKE_CMD, THROTTLE_CMD, GEAR_CMD = 0x060, 0x062, 0x066
STEERING_REPORT, GEAR_REPORT, WHEEL_SPEED_REPORT = 0x065, 0x067, 0x06A
PARK, DRIVE = 1, 4


def pedal_cmd(can_id, fraction):
    """Brake or throttle command, type 2 (fraction), enabled."""
    value = round(fraction * 65535)
    return can.Message(arbitration_id=can_id, is_extended_id=False,
                       data=[value & 0xFF, value >> 8, 2 << 4, 0x01, 0, 0, 0, 0])


def gear_cmd(gear):
    return can.Message(arbitration_id=GEAR_CMD, is_extended_id=False, data=[gear, 0, 0, 0, 0, 0, 0, 0])


def s16(lo, hi):
    v = lo | hi << 8
    return v - 0x10000 if v & 0x8000 else v


class Vehicle:
    """The last reports seen, and every report's time stamp."""

    def __init__(self, bus):
        self.bus = bus
        self.gear = None
        self.wheel_speeds = None  # rad/s
        self.speed_kmh = None  # steering report
        self.stamps = []
        self.now = 0.0  # simulated time of the last report

    def drive(self, seconds, brake, throttle, gear=0, until=None, wall_limit=60.0):
        """Sends the commands every 20 ms of simulated time for `seconds` of simulated time (or
        until `until()`), reading reports. The vehicle's clock is the last report's stamp, so a
        host slowed down by a busy machine slows the driver with it, as a real car's bus would."""
        give_up = time.monotonic() + wall_limit
        while not self.stamps and time.monotonic() < give_up:  # the vehicle's clock, first
            msg = self.bus.recv(timeout=0.05)
            if msg is not None:
                self.read(msg)
        start = next_send = self.now
        while self.now < start + seconds and time.monotonic() < give_up:
            if self.now >= next_send:
                self.bus.send(pedal_cmd(BRAKE_CMD, brake))
                self.bus.send(pedal_cmd(THROTTLE_CMD, throttle))
                if gear:
                    self.bus.send(gear_cmd(gear))
                next_send = self.now + 0.02
            msg = self.bus.recv(timeout=0.05)
            while msg is not None:
                self.read(msg)
                msg = self.bus.recv(timeout=0.0)
            if until and until():
                return True
        return False

    def read(self, msg):
        self.stamps.append(msg.timestamp)
        self.now = max(self.now, msg.timestamp)
        d = msg.data
        if msg.arbitration_id == GEAR_REPORT:
            self.gear = d[0] & 0x7
        elif msg.arbitration_id == WHEEL_SPEED_REPORT:
            self.wheel_speeds = [s16(d[i], d[i + 1]) * 0.01 for i in range(0, 8, 2)]
        elif msg.arbitration_id == STEERING_REPORT:
            self.speed_kmh = (d[4] | d[5] << 8) * 0.01


def main():
    check = live_server.Checks()
    failures = check.failures

    with tempfile.TemporaryDirectory() as tmp:
        rx_log, tx_log = os.path.join(tmp, "rx.log"), os.path.join(tmp, "tx.log")
        proc, port = live_server.start(
            DBWSIM, ["mkz", "--record-rx", rx_log, "--record-tx", tx_log], channels="can0")
        if port is None:
            return 1

        bus = can.Bus(interface="socketcand", channel="can0", host="127.0.0.1", port=port)
        car = Vehicle(bus)
        try:
            car.drive(1.0, brake=0.5, throttle=0.0, gear=DRIVE)
            check(car.gear == DRIVE, "gear report shows DRIVE after shifting with the brake held (%s)" % car.gear)
            car.drive(2.5, brake=0.0, throttle=0.35)
            check(car.wheel_speeds is not None and min(car.wheel_speeds) > 2.0,
                  "wheel speeds rose under throttle (%s rad/s)" % car.wheel_speeds)
            check(car.speed_kmh is not None and car.speed_kmh > 5.0,
                  "steering report speed rose (%s km/h)" % car.speed_kmh)
            stopped = car.drive(8.0, brake=0.6, throttle=0.0,
                                until=lambda: car.speed_kmh is not None and car.speed_kmh < 0.05)
            check(stopped, "braked to a stop (%s km/h)" % car.speed_kmh)
            check(car.stamps == sorted(car.stamps) and car.stamps[-1] > 4.0,
                  "reports stamped with simulation time, in order (last %.3f s)" % car.stamps[-1])
        finally:
            bus.shutdown()

        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=30)
        check(proc.returncode == 0, "Ctrl-C ends the live run with status 0 (%d)" % proc.returncode)
        check("(interrupted)" not in out and re.search(r"^mkz\s", out, re.M) is not None,
              "summary printed as for a complete run")
        check(re.search(r"^socketcand 127\.0\.0\.1:%d: 1 connections, 0 refused" % port, out, re.M)
              is not None, "server summary line")
        check(re.search(r"^127\.0\.0\.1:\d+\s+can0\s+[1-9]\d*\s+[1-9]\d*\s+0\s+0\s+0\s+closed", out,
                        re.M) is not None,
              "client line: frames in and out, nothing dropped or over the limit, no errors, closed")
        check(os.path.exists(rx_log) and os.path.exists(tx_log)
              and not os.path.exists(rx_log + ".partial"), "logs complete, not .partial")
        tx = open(tx_log).read() if os.path.exists(tx_log) else ""
        check(all(re.search(r" can0 %03X#" % i, tx) for i in (BRAKE_CMD, THROTTLE_CMD, GEAR_CMD)),
              "the client's frames are in the --record-tx log")
        if failures:
            print(out)
            print(err)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
