"""Figures for the live server under abuse: the three loads of tests/sim_net/abuse_test.py
(each party in a process of its own), measured rather than checked, and the CPU time each
thread of `dbwsim run` used (read from /proc just before Ctrl-C).

  starve  MKZ: a python-can client's frames/s before and during 3 s of garbage, megabytes
          without '>' and bursts of 20 connections; connections made and lost by the load
  idle    MKZ: 16 silent connections held open; time until a new python-can client is served
          and gets its first frame
  flood   the fleet with --record-tx: a flood of valid frames on mkz while a client drives
          f150; f150's pacing drift, its throttle span, the flood's intake, the tx log's size;
          the same drive without the flood for comparison

Usage: /usr/bin/python3 bench/net/abuse_bench.py DBWSIM [ROUNDS]   (docs/live-can.md)
"""

import os
import re
import signal
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "sim_net"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
import abuse_test  # noqa: E402
import live_server  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def thread_cpu(pid):
    """CPU seconds per thread: sim (the main thread), socketcand, can-log-writer, other."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        text = open("/proc/%d/task/%s/stat" % (pid, tid)).read()
        name = text[text.index("(") + 1:text.index(")")]
        fields = text[text.index(")") + 2:].split()
        cpu = (int(fields[11]) + int(fields[12])) / TICK
        key = "sim" if int(tid) == pid else name if name != "dbwsim" else "other"
        out[key] = out.get(key, 0.0) + cpu
    return out


def stop(proc):
    cpu = thread_cpu(proc.pid)
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=60)
    m = re.search(r"([\d.]+) s simulated in ([\d.]+) s wall", out)
    return cpu, out, (float(m.group(1)), float(m.group(2))) if m else (0.0, 0.0)


def cpu_text(cpu, wall):
    return ", ".join("%s %.0f%%" % (k, 100 * v / wall) for k, v in sorted(cpu.items()))


def starve(dbwsim, tmp):
    proc, port = live_server.start(dbwsim, ["mkz"])
    reads = os.path.join(tmp, "reader.json")
    reader = abuse_test.party("reader", port, "can0", 6.0, reads)
    abuse_test.wait_ready(reads, reader)
    time.sleep(2.0)
    t0 = time.monotonic()
    abuse_test.party("starve", port, 3.0, os.path.join(tmp, "starve.json")).wait()
    t1 = time.monotonic()
    reader.wait()
    cpu, out, (sim, wall) = stop(proc)
    r = abuse_test.load(reads)
    s = abuse_test.load(os.path.join(tmp, "starve.json"))
    arr = [f[0] for f in r["frames"]]
    before = sum(1 for a in arr if t0 - 1.5 <= a < t0) / 1.5
    during = [sum(1 for a in arr if t0 + k <= a < t0 + k + 1) for k in range(int(t1 - t0))]
    rows = abuse_test.client_line(out, "can0")
    line = re.search(r"^socketcand [^:]+:\d+: (.*)$", out, re.M)
    print("starve: client %.0f frames/s before, %s during; dropped %s; load %d connections "
          "(%d failed) in %.1f s; server: %s" % (before, during, rows[0][2] if rows else "?",
                                                 s["connects"], s["failed"], t1 - t0,
                                                 line.group(1) if line else "?"))
    print("        CPU over the run: %s (wall %.1f s)" % (cpu_text(cpu, wall), wall))


def idle(dbwsim, tmp):
    proc, port = live_server.start(dbwsim, ["mkz"])
    hostile = abuse_test.party("idle", port, 4.0, os.path.join(tmp, "idle.json"))
    abuse_test.wait_ready(os.path.join(tmp, "idle.json"), hostile)
    time.sleep(0.5)
    reads = os.path.join(tmp, "reader.json")
    abuse_test.party("reader", port, "can0", 1.5, reads).wait()
    hostile.wait()
    cpu, out, (sim, wall) = stop(proc)
    r = abuse_test.load(reads)
    s = abuse_test.load(os.path.join(tmp, "idle.json"))
    line = re.search(r"^socketcand [^:]+:\d+: (.*)$", out, re.M)
    print("idle:   served after %.1f ms, first frame after %.1f ms; %d silent connections "
          "closed by the server; server: %s" % (
              1000 * (r["served"] - r["connect"]), 1000 * (r["frames"][0][0] - r["connect"]),
              s["closed_by_server"], line.group(1) if line else "?"))
    print("        CPU over the run: %s (wall %.1f s)" % (cpu_text(cpu, wall), wall))


def flood(dbwsim, tmp, with_flood):
    tx_log = os.path.join(tmp, "tx.log")
    proc, port = live_server.start(dbwsim, ["fleet", "--record-tx", tx_log])
    if with_flood:
        f = abuse_test.party("flood", port, "mkz", 5.5, os.path.join(tmp, "flood.json"))
        time.sleep(0.5)
    drives = os.path.join(tmp, "driver.json")
    abuse_test.party("driver", port, "f150", drives).wait()
    if with_flood:
        f.wait()
    cpu, out, (sim, wall) = stop(proc)
    d = abuse_test.load(drives)
    by_id = {}
    for arrival, fid, stamp in d["frames"]:
        by_id.setdefault(fid, []).append((arrival, stamp))
    seq = by_id.get(0x6A) or max(by_id.values(), key=len)
    floors = {}
    for arrival, stamp in seq:
        w = int((arrival - seq[0][0]) / 0.5)
        floors[w] = min(floors.get(w, 1e9), arrival - stamp)
    drift = max(floors.values()) - min(floors.values())
    throttle = [float(m.group(1)) for m in re.finditer(
        r"^\((\d+\.\d+)\) f150 062#(?!0000)", open(tx_log).read(), re.M)]
    rows = abuse_test.client_line(out, "mkz")
    print("flood %s: f150 wheel-speed drift %.1f ms, throttle %.3f s; simulated %.2f s in "
          "%.2f s; mkz frames in %s, over limit %s; tx log %.1f MB" % (
              "on " if with_flood else "off", 1000 * drift,
              throttle[-1] - throttle[0] if throttle else 0.0, sim, wall,
              rows[0][0] if rows else 0, rows[0][3] if rows else 0,
              os.path.getsize(tx_log) / 1e6))
    print("        CPU over the run: %s (wall %.1f s)" % (cpu_text(cpu, wall), wall))


def main():
    dbwsim = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    print("load average:", open("/proc/loadavg").read().split()[:3])
    for _ in range(rounds):
        with tempfile.TemporaryDirectory() as tmp:
            starve(dbwsim, tmp)
            idle(dbwsim, tmp)
            flood(dbwsim, tmp, True)
            flood(dbwsim, tmp, False)
    print("load average:", open("/proc/loadavg").read().split()[:3])


if __name__ == "__main__":
    main()
