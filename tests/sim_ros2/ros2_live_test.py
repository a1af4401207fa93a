"""`dbwsim run WORLD --ros2 DOMAIN` against the independent Fast DDS peer (ros2_peer), on
loopback only (dbwsim's default; the peer whitelists 127.0.0.1 and uses no multicast).

Usage: ros2_live_test.py CASE DBWSIM ROS2_PEER WORLDS_DIR DOMAIN
  drive      the peer drives the MKZ; Ctrl-C ends the run normally with complete logs
  fleet      the peer drives /mkz of the fleet world; /fusion sees nothing of it
  discovery  every endpoint of every bundled world, as a peer discovers it
  hostile    malformed samples and a burst of 100,000 frames while the peer drives
Every process is bounded in time and stopped by its PID.
"""

import glob
import os
import re
import signal
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

CASE, DBWSIM, PEER, WORLDS, DOMAIN = sys.argv[1:6]
DOMAIN = int(DOMAIN)
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def start_dbwsim(world, domain, extra=()):
    env = dict(os.environ)
    env.pop("CYCLONEDDS_URI", None)  # the built-in loopback-only configuration
    proc = subprocess.Popen([DBWSIM, "run", world, "--ros2", str(domain), "--no-progress"]
                            + list(extra), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=env)
    for line in proc.stderr:
        if "ROS 2 on DDS domain" in line:
            check("loopback only" in line, "dbwsim says it is on loopback only: " + line.strip())
            return proc
    proc.kill()
    print("dbwsim did not start:", proc.communicate())
    return None


def stop_dbwsim(proc):
    """Ctrl-C, then the summary. Returns (status, stdout, stderr)."""
    proc.send_signal(signal.SIGINT)
    try:
        out, err = proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
    return proc.returncode, out, err


def peer(*args):
    env = dict(os.environ)
    # Fast DDS 2.9 frees its statistics readers through the wrong type when a participant is
    # torn down; in a sanitized build that is reported in the peer, not in dbwsim.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"),
                                                 "new_delete_type_mismatch=0"]))
    return subprocess.Popen([PEER] + [str(a) for a in args], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, env=env)


def finish(p, timeout=90):
    try:
        out, _ = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        out, _ = p.communicate()
        out += "\n(peer killed after %d s)" % timeout
    return p.returncode, out


def summary_counts(out):
    m = re.search(r"^ros2: domain \d+ \(loopback only\): (\d+) frames in, (\d+) turn signals in, "
                  r"(\d+) frames out, (\d+) odometry, (\d+) tf, (\d+) clock$", out, re.M)
    d = re.search(r"^ros2: dropped: (\d+) malformed samples, (\d+) intake overflow, (\d+) outgoing "
                  r"overflow, (\d+) write errors$", out, re.M)
    if not m or not d:
        return None
    keys = ["frames_in", "turn_in", "frames_out", "odom", "tf", "clock",
            "malformed", "intake_dropped", "out_dropped", "write_errors"]
    return dict(zip(keys, [int(x) for x in m.groups() + d.groups()]))


def drive_case(world, args, hostile_burst=0):
    with tempfile.TemporaryDirectory() as tmp:
        tx_log = os.path.join(tmp, "tx.log")
        proc = start_dbwsim(world, DOMAIN, ["--record-tx", tx_log])
        if proc is None:
            return
        hostile = None
        if hostile_burst:
            hostile = peer("hostile", DOMAIN, 6, "/", hostile_burst)
        driver = peer("drive", DOMAIN, 5, *args)
        rc, out = finish(driver)
        print(out)
        check(rc == 0, "the peer's checks pass (status %s)" % rc)
        m = re.search(r"^sent (\d+)$", out, re.M)
        sent = int(m.group(1)) if m else -1
        hostile_out = ""
        if hostile:
            hrc, hostile_out = finish(hostile)
            print(hostile_out)
            check(hrc == 0, "the hostile peer wrote everything (status %s)" % hrc)
        status, sout, serr = stop_dbwsim(proc)
        print(sout)
        check(status == 0, "Ctrl-C ends the open-ended run with status 0 (%s)" % status)
        counts = summary_counts(sout)
        check(counts is not None, "bridge summary lines")
        if counts is None:
            print(serr)
            return
        check(counts["frames_out"] > 1000 and counts["odom"] > 100 and counts["tf"] > 100
              and counts["clock"] > 100, "reports, odometry, tf and clock went out")
        check(counts["out_dropped"] == 0 and counts["write_errors"] == 0,
              "nothing dropped on the way out")
        if hostile:
            mm = re.search(r"^malformed (\d+)$", hostile_out, re.M)
            mb = re.search(r"^burst (\d+) ", hostile_out, re.M)
            bad = int(mm.group(1)) if mm else -1
            burst = int(mb.group(1)) if mb else -1
            check(counts["malformed"] == bad,
                  "every malformed sample counted (%d of %d)" % (counts["malformed"], bad))
            check(counts["frames_in"] + counts["intake_dropped"] == sent + burst,
                  "every frame let in or counted as dropped (%d in + %d dropped, %d + %d sent)"
                  % (counts["frames_in"], counts["intake_dropped"], sent, burst))
        else:
            check(counts["malformed"] == 0 and counts["intake_dropped"] == 0,
                  "nothing malformed or dropped on the way in")
            check(counts["frames_in"] == sent,
                  "every frame the peer sent was let in (%d of %d)" % (counts["frames_in"], sent))
        tx = open(tx_log).read() if os.path.exists(tx_log) else ""
        check(not os.path.exists(tx_log + ".partial") and
              all(re.search(r" %03X#" % i, tx) for i in (0x060, 0x062, 0x064, 0x066)),
              "the peer's frames are in the complete --record-tx log")


def expected_nodes(world_file):
    """The nodes `ros2 node list` shows for a world (ros_discovery_info), with the topics of
    their endpoints."""
    nodes = {"node / dbwsim readers - writers rt/clock"}
    for plugin in ET.parse(world_file).getroot().iter("plugin"):
        ns = (plugin.findtext("ros/namespace") or "/").strip().rstrip("/")
        if ns and not ns.startswith("/"):
            ns = "/" + ns
        writers = ["rt%s/can_bus_dbw/can_rx" % ns, "rt/tf"]
        if (plugin.findtext("pub_odom") or "").strip() in ("true", "1"):
            writers.append("rt%s/ground_truth_odom" % ns)
        nodes.add("node %s %s readers rt%s/can_bus_dbw/can_tx,rt%s/physical_turn_signal writers %s"
                  % (ns or "/", plugin.get("name"), ns, ns, ",".join(sorted(writers))))
    return nodes


def expected_endpoints(world_file):
    """The endpoints a ROS 2 graph shows for the plugins of a world."""
    frame, i32 = "can_msgs::msg::dds_::Frame_", "std_msgs::msg::dds_::Int32_"
    odom = "nav_msgs::msg::dds_::Odometry_"
    rv = "reliable volatile"
    exp = {"writer rt/tf tf2_msgs::msg::dds_::TFMessage_ " + rv,
           "writer rt/clock rosgraph_msgs::msg::dds_::Clock_ " + rv,
           "writer ros_discovery_info rmw_dds_common::msg::dds_::ParticipantEntitiesInfo_ "
           "reliable transient_local"}
    for plugin in ET.parse(world_file).getroot().iter("plugin"):
        ns = (plugin.findtext("ros/namespace") or "/").strip().rstrip("/")
        if ns and not ns.startswith("/"):
            ns = "/" + ns
        exp.add("reader rt%s/can_bus_dbw/can_tx %s %s" % (ns, frame, rv))
        exp.add("writer rt%s/can_bus_dbw/can_rx %s %s" % (ns, frame, rv))
        exp.add("reader rt%s/physical_turn_signal %s %s" % (ns, i32, rv))
        if (plugin.findtext("pub_odom") or "").strip() in ("true", "1"):
            exp.add("writer rt%s/ground_truth_odom %s %s" % (ns, odom, rv))
    return exp


def discovery_case():
    worlds = sorted(glob.glob(os.path.join(WORLDS, "*.world")))
    check(len(worlds) >= 5, "bundled worlds found (%d)" % len(worlds))
    runs = []
    for i, w in enumerate(worlds):
        proc = start_dbwsim(w, DOMAIN + i)
        runs.append((w, DOMAIN + i, proc))
    peers = [(w, peer("discover", d, 5, 5)) for w, d, p in runs if p]
    for w, p in peers:
        rc, out = finish(p)
        seen = set(line for line in out.splitlines() if line.startswith(("reader ", "writer ")))
        exp = expected_endpoints(w)
        name = os.path.basename(w)
        check(seen == exp, "%s: the %d endpoints have exactly the ROS 2 topic names, type names and QoS" % (name, len(exp)))
        if seen != exp:
            print("  missing:", sorted(exp - seen))
            print("  unexpected:", sorted(seen - exp))
        nodes = set(line for line in out.splitlines() if line.startswith("node "))
        exp_nodes = expected_nodes(w)
        check(nodes == exp_nodes, "%s: ros_discovery_info names the plugins' nodes and their "
              "endpoints" % name)
        if nodes != exp_nodes:
            print("  missing:", sorted(exp_nodes - nodes))
            print("  unexpected:", sorted(nodes - exp_nodes))
    for w, d, p in runs:
        if p:
            status, _, _ = stop_dbwsim(p)
            check(status == 0, "%s: Ctrl-C, status 0 (%s)" % (os.path.basename(w), status))


def main():
    if CASE == "drive":
        drive_case(os.path.join(WORLDS, "mkz.world"), ["/", "base_footprint"])
    elif CASE == "fleet":
        drive_case(os.path.join(WORLDS, "fleet.world"),
                   ["/mkz", "mkz/base_footprint", "/fusion", "fusion/base_footprint"])
    elif CASE == "hostile":
        drive_case(os.path.join(WORLDS, "mkz.world"), ["/", "base_footprint"],
                   hostile_burst=100000)
    elif CASE == "discovery":
        discovery_case()
    else:
        print("unknown case", CASE)
        return 2
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
