"""For the Python tests that drive vehicles live: `dbwsim run WORLD --socketcand 0` started
with the port it picked, and the ok/FAIL lines of their checks."""

import re
import subprocess


def start(dbwsim, args, channels=None):
    """Starts `dbwsim run ARGS --socketcand 0 --no-progress` and waits for its server.
    Returns (process, port); port is None (the process killed, its output printed) when the
    server did not start, or did not list exactly `channels` when given."""
    proc = subprocess.Popen([dbwsim, "run"] + args + ["--socketcand", "0", "--no-progress"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    pattern = r"socketcand listening on 127\.0\.0\.1:(\d+)"
    if channels:
        pattern += r" \(channels: %s\)" % re.escape(channels)
    for line in proc.stderr:
        m = re.search(pattern, line)
        if m:
            return proc, int(m.group(1))
    proc.kill()
    print("dbwsim did not start its server:", proc.communicate())
    return proc, None


class Checks:
    """check(ok, what) prints one line per check and keeps the failures."""

    def __init__(self):
        self.failures = []

    def __call__(self, ok, what):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            self.failures.append(what)
