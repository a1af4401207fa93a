"""The live server under abuse, each party in a process of its own: `dbwsim run --socketcand`,
a well-behaved python-can client, and a hostile load. Three cases:

  starve  MKZ; a client reads; for 3 s rounds of binary garbage, a megabyte without '>' and
          bursts of 20 connections opened and closed at once. The client's frames/s during
          the load stay above 80 % of before, and it loses nothing.
  idle    MKZ; 16 connections that never send anything hold every slot (reopened as soon as
          the server closes one). A python-can client that comes during that load is served
          within the handshake deadline + 1 s.
  flood   The fleet with --record-tx; valid frames flood `mkz` as fast as the server takes
          them while a client drives `f150`: f150's reports stay paced to the wall clock
          within one report period, and its 3 s of throttle are 3 s of simulated time.

Usage: abuse_test.py DBWSIM CASE          (the test)
       abuse_test.py --role ROLE ARGS...  (one party, started by the test)
"""

import json
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import live_server  # noqa: E402

HANDSHAKE_DEADLINE = 3.0  # s, the server's default
LOAD_SECONDS = 3.0


# --- the parties ------------------------------------------------------------------------


def role_reader(port, channel, seconds, out):
    """python-can client: reads `seconds`, writes [monotonic, id, stamp] per frame."""
    import logging

    import can

    logging.getLogger("can.interfaces.socketcand").setLevel(logging.ERROR)
    t0 = time.monotonic()
    try:
        bus = can.Bus(interface="socketcand", channel=channel, host="127.0.0.1", port=port)
    except (can.CanError, OSError) as e:  # turned away
        with open(out, "w") as f:
            json.dump({"connect": t0, "served": None, "error": str(e), "frames": []}, f)
        return
    served = time.monotonic()
    open(out + ".ready", "w").close()
    frames = []
    end = served + seconds
    while time.monotonic() < end:
        msg = bus.recv(timeout=0.05)
        while msg is not None:
            frames.append([time.monotonic(), msg.arbitration_id, msg.timestamp])
            msg = bus.recv(timeout=0.0)
    bus.shutdown()
    with open(out, "w") as f:
        json.dump({"connect": t0, "served": served, "frames": frames}, f)


def pedal(can_id, fraction):
    import can

    v = round(fraction * 65535)
    return can.Message(arbitration_id=can_id, is_extended_id=False,
                       data=[v & 0xFF, v >> 8, 2 << 4, 0x01, 0, 0, 0, 0])


def role_driver(port, channel, out):
    """python-can client: DRIVE with the brake held for 1 s, then throttle for 3 s, commands at
    50 Hz by the wall clock, reading every report."""
    import logging

    import can

    logging.getLogger("can.interfaces.socketcand").setLevel(logging.ERROR)
    bus = can.Bus(interface="socketcand", channel=channel, host="127.0.0.1", port=port)
    frames = []
    phases = []
    for seconds, brake, throttle, gear in ((1.0, 0.5, 0.0, 4), (3.0, 0.0, 0.3, 0), (0.5, 0.5, 0.0, 0)):
        start = time.monotonic()
        phases.append(start)
        next_send = start
        while time.monotonic() < start + seconds:
            if time.monotonic() >= next_send:
                bus.send(pedal(0x060, brake))
                bus.send(pedal(0x062, throttle))
                if gear:
                    bus.send(can.Message(arbitration_id=0x066, is_extended_id=False,
                                         data=[gear, 0, 0, 0, 0, 0, 0, 0]))
                next_send += 0.02
            msg = bus.recv(timeout=max(0.0, next_send - time.monotonic()))
            while msg is not None:
                frames.append([time.monotonic(), msg.arbitration_id, msg.timestamp])
                msg = bus.recv(timeout=0.0)
    bus.shutdown()
    with open(out, "w") as f:
        json.dump({"phases": phases, "frames": frames}, f)


def connect(port, timeout=2.0):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")  # reset on close
    return s


def role_starve(port, seconds, out):
    """Rounds of: 50 lines of binary garbage; `< send 60 8 ` and a megabyte of `1 ` without
    '>'; 10 times 20 connections opened and closed at once."""
    rng = 12345
    stats = {"rounds": 0, "connects": 0, "failed": 0}
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            s = connect(port)
            junk = bytearray()
            for _ in range(50):
                for _ in range(80):
                    rng = (rng * 1103515245 + 12345) & 0x7FFFFFFF
                    junk.append(rng >> 16 & 0xFF)
                junk += b"\n"
            s.sendall(bytes(junk))
            s.close()
            stats["connects"] += 1
        except OSError:
            stats["failed"] += 1
        try:
            s = connect(port)
            s.sendall(b"< send 60 8 " + b"1 " * (512 * 1024))
        except OSError:
            pass  # cut off, as it should be
        finally:
            s.close()
        stats["connects"] += 1
        for _ in range(10):
            burst = []
            for _ in range(20):
                try:
                    burst.append(connect(port))
                    stats["connects"] += 1
                except OSError:
                    stats["failed"] += 1
            for s in burst:
                s.close()
        stats["rounds"] += 1
    with open(out, "w") as f:
        json.dump(stats, f)


def role_idle(port, seconds, out):
    """16 connections that never send; each one the server closes is opened again."""
    conns = []
    stats = {"closed_by_server": 0, "failed": 0}
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while len(conns) < 16:
            try:
                conns.append(socket.create_connection(("127.0.0.1", port), timeout=2.0))
            except OSError:
                stats["failed"] += 1
                break
        if len(conns) == 16 and not os.path.exists(out + ".ready"):
            open(out + ".ready", "w").close()
        for s in list(conns):
            s.setblocking(False)
            try:
                if s.recv(4096) != b"":
                    continue  # the greeting, or why it is closed
            except BlockingIOError:
                continue
            except OSError:
                pass
            stats["closed_by_server"] += 1
            conns.remove(s)
            s.close()
        time.sleep(0.01)
    for s in conns:
        s.close()
    with open(out, "w") as f:
        json.dump(stats, f)


def role_flood(port, channel, seconds, out):
    """Valid frames on `channel` as fast as the server takes them (an id the vehicle ignores)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=5.0)
    s.sendall(("< open %s >" % channel).encode())
    line = b"".join(b"< send 7f0 8 %x 1 2 3 4 5 6 7 >" % (i & 0xFF) for i in range(256))
    sent = 0
    end = time.monotonic() + seconds
    s.setblocking(False)
    while time.monotonic() < end:
        try:
            sent += s.send(line[sent % len(line):])
        except BlockingIOError:
            time.sleep(0.0005)
        try:
            s.recv(65536)
        except BlockingIOError:
            pass
    s.close()
    with open(out, "w") as f:
        json.dump({"bytes": sent}, f)


ROLES = {"reader": role_reader, "driver": role_driver, "starve": role_starve, "idle": role_idle,
         "flood": role_flood}


# --- the test ---------------------------------------------------------------------------


def party(role, *args):
    return subprocess.Popen([sys.executable, os.path.abspath(__file__), "--role", role]
                            + [str(a) for a in args])


def wait_ready(path, proc):
    """Waits until a party says it is ready (True), or it ended or 30 s passed (False)."""
    end = time.monotonic() + 30
    while not os.path.exists(path + ".ready"):
        if proc.poll() is not None or time.monotonic() > end:
            return False
        time.sleep(0.01)
    return True


def load(path):
    with open(path) as f:
        return json.load(f)


def stop_server(proc):
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=60)
    return proc.returncode, out, err


def client_line(summary, channel):
    """(frames in, frames out, dropped, over limit, end) of each client line of `channel`."""
    rows = []
    for m in re.finditer(r"^127\.0\.0\.1:\d+\s+(\S+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(.*)$",
                         summary, re.M):
        if m.group(1) == channel:
            rows.append((int(m.group(2)), int(m.group(3)), int(m.group(4)), int(m.group(5)),
                         m.group(7)))
    return rows


def case_starve(dbwsim, check, tmp):
    proc, port = live_server.start(dbwsim, ["mkz"], channels="can0")
    if port is None:
        return
    reads = os.path.join(tmp, "reader.json")
    reader = party("reader", port, "can0", 6.0, reads)
    check(wait_ready(reads, reader), "the client is served")
    time.sleep(2.0)  # reading for 2 s
    load_from = time.monotonic()
    hostile = party("starve", port, LOAD_SECONDS, os.path.join(tmp, "starve.json"))
    hostile.wait(timeout=60)
    load_to = time.monotonic()
    reader.wait(timeout=60)
    code, out, err = stop_server(proc)
    r = load(reads)
    stats = load(os.path.join(tmp, "starve.json"))
    arrivals = [f[0] for f in r["frames"]]
    before = sum(1 for t in arrivals if load_from - 1.5 <= t < load_from) / 1.5  # after 0.5 s
    during = []
    t = load_from
    while t + 1.0 <= load_to:
        during.append(sum(1 for a in arrivals if t <= a < t + 1.0))
        t += 1.0
    print("hostile load: %s; frames/s before %.0f, during (per second) %s" % (stats, before, during))
    check(stats["rounds"] >= 1 and load_to - load_from >= LOAD_SECONDS, "at least 3 s of hostile load")
    check(before > 100, "the client reads reports before the load (%.0f frames/s)" % before)
    check(len(during) >= 3 and min(during) > 0.8 * before,
          "frames/s in every second of the load above 80 %% of before (%s vs %.0f)" % (during, before))
    # Loss is the server's account: its queue for the client drops the oldest frame when the
    # client falls behind. (The stamps cannot tell: they are the simulation time at which the
    # executor delivered each report, and jitter by several periods on a busy machine.)
    rows = client_line(out, "can0")
    check(len(rows) == 1 and rows[0][2] == 0, "server summary: nothing dropped for it (%s)" % rows)
    check(len(rows) == 1 and len(r["frames"]) <= rows[0][1] <= len(r["frames"]) + 2048,
          "it read what the server wrote to it, but for what was in flight at its end (%s, %d)"
          % (rows, len(r["frames"])))
    check(code == 0, "the run ends normally (%d)" % code)
    if check.failures:
        print(out, err)


def case_idle(dbwsim, check, tmp):
    proc, port = live_server.start(dbwsim, ["mkz"], channels="can0")
    if port is None:
        return
    hostile = party("idle", port, LOAD_SECONDS + 1.0, os.path.join(tmp, "idle.json"))
    check(wait_ready(os.path.join(tmp, "idle.json"), hostile), "16 silent connections held")
    time.sleep(0.5)
    reads = os.path.join(tmp, "reader.json")
    reader = party("reader", port, "can0", 1.5, reads)
    reader.wait(timeout=60)
    hostile.wait(timeout=60)
    code, out, err = stop_server(proc)
    r = load(reads)
    stats = load(os.path.join(tmp, "idle.json"))
    first = r["frames"][0][0] - r["connect"] if r["frames"] else float("inf")
    print("idle load: %s; %s, first frame after %.3f s"
          % (stats, r.get("error") or "served after %.3f s" % (r["served"] - r["connect"]), first))
    check(first <= HANDSHAKE_DEADLINE + 1.0,
          "a new client is served within the handshake deadline + 1 s (%.3f s)" % first)
    check(len(r["frames"]) > 100, "and keeps getting its reports (%d)" % len(r["frames"]))
    check(stats["closed_by_server"] >= 16, "idle connections were closed (%d)" % stats["closed_by_server"])
    m = re.search(r"^socketcand .* (\d+) evicted, (\d+) timed out", out, re.M)
    check(m is not None and int(m.group(1)) + int(m.group(2)) >= 1,
          "the summary counts the silent connections evicted or timed out (%s)"
          % (m.group(0) if m else "no summary"))
    check(code == 0, "the run ends normally (%d)" % code)
    if check.failures:
        print(out, err)


def drive_f150(dbwsim, tmp, flood_seconds):
    """The fleet with --record-tx, a python-can client driving f150 and, when flood_seconds,
    a flood on mkz. Returns (pacing drift, report period, throttle span, summary, status)."""
    tx_log = os.path.join(tmp, "tx.log")
    proc, port = live_server.start(dbwsim, ["fleet", "--record-tx", tx_log],
                                   channels="mkz, fusion, f150, pacifica")
    if port is None:
        return None
    if flood_seconds:
        flood = party("flood", port, "mkz", flood_seconds, os.path.join(tmp, "flood.json"))
        time.sleep(0.5)
    drives = os.path.join(tmp, "driver.json")
    party("driver", port, "f150", drives).wait(timeout=60)
    if flood_seconds:
        flood.wait(timeout=60)
    code, out, err = stop_server(proc)
    d = load(drives)

    # Pacing: per periodic report, the arrival time minus the simulation stamp; its floor
    # over each 0.5 s (the best-case delivery) must not drift by more than one report period.
    by_id = {}
    for arrival, fid, stamp in d["frames"]:
        by_id.setdefault(fid, []).append((arrival, stamp))
    worst = None
    for seq in by_id.values():
        if len(seq) < 100:
            continue
        period = statistics.median(b[1] - a[1] for a, b in zip(seq, seq[1:]))
        floors = {}
        for arrival, stamp in seq:
            w = int((arrival - seq[0][0]) / 0.5)
            floors[w] = min(floors.get(w, 1e9), arrival - stamp)
        drift = max(floors.values()) - min(floors.values())
        if worst is None or drift / period > worst[0] / worst[1]:
            worst = (drift, period)

    # The throttle: what the client sent for 3 s of wall clock, as simulated time on can_tx.
    throttle = []
    for line in open(tx_log):
        m = re.match(r"\((\d+\.\d+)\) f150 062#(\w\w)(\w\w)", line)
        if m and int(m.group(3) + m.group(2), 16) > 0:
            throttle.append(float(m.group(1)))
    span = throttle[-1] - throttle[0] if throttle else 0.0
    return worst or (1e9, 1.0), span, out + err, code


def case_flood(dbwsim, check, tmp):
    # A machine too busy to pace the fleet at all says nothing about the flood: when the drive
    # misses its pacing, the same drive without the flood tells which it was. Two attempts,
    # as a busy machine's load comes and goes.
    blamed = False
    for attempt in (1, 2):
        result = drive_f150(dbwsim, tmp, 5.5)
        if result is None:
            check(False, "dbwsim starts its server")
            return
        (drift, period), span, out, code = result
        paced = drift <= period and abs(span - 2.98) < 0.1
        print("flood, attempt %d: f150's reports drift %.4f s against a period of %.4f s; "
              "throttle %.3f s" % (attempt, drift, period, span))
        if paced:
            break
        (c_drift, c_period), c_span, _, _ = drive_f150(dbwsim, tmp, 0)
        c_paced = c_drift <= c_period and abs(c_span - 2.98) < 0.1
        print("without the flood: drift %.4f s against %.4f s; throttle %.3f s"
              % (c_drift, c_period, c_span))
        blamed = blamed or c_paced
    if not paced and not blamed:
        print("this machine cannot keep the fleet paced even without the flood; skipped")
        check.skipped = True
        return
    check(drift <= period, "f150's reports stay paced to the wall clock within one report period")
    check(abs(span - 2.98) < 0.1, "f150 got its 3 s of throttle as 3 s of simulated time (%.3f s)" % span)
    rows = client_line(out, "mkz")
    check(len(rows) == 1 and rows[0][3] > 0, "the flood's excess is counted per client (%s)" % rows)
    f150 = client_line(out, "f150")
    check(len(f150) == 1 and f150[0][3] == 0 and f150[0][2] == 0,
          "nothing of f150's client dropped or over the limit (%s)" % f150)
    check(code == 0, "the run ends normally (%d)" % code)
    if check.failures:
        print(out)


def main():
    if sys.argv[1] == "--role":
        role, args = sys.argv[2], sys.argv[3:]
        conv = [int(args[0])] + [float(a) if re.fullmatch(r"[\d.]+", a) else a for a in args[1:]]
        ROLES[role](*conv)
        return 0
    try:
        import can  # noqa: F401
    except ImportError:
        print("python-can is not installed; skipped")
        return 77
    dbwsim, case = sys.argv[1], sys.argv[2]
    check = live_server.Checks()
    check.skipped = False
    with tempfile.TemporaryDirectory() as tmp:
        {"starve": case_starve, "idle": case_idle, "flood": case_flood}[case](dbwsim, check, tmp)
    return 1 if check.failures else 77 if check.skipped else 0


if __name__ == "__main__":
    sys.exit(main())
