#!/usr/bin/python3
"""Checks that the main job and the test command cannot change each other's builds.

scripts/demo.sh and scripts/test.sh configure the same build folder with different options.
Each release-build configure line of the two scripts (`scripts/build.sh build ...`) is run in
turn, demo first, into one scratch folder (the build step left out), and the test command's
configure must then leave the folder configured exactly as a fresh folder configured by it
alone: same DBWSIM_* options, same build type. Also, every ctest run of the scripts fails
when it finds no tests (`--no-tests=error`), so a build without tests cannot pass as green.

usage: build_options.py SOURCE_DIR
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile


def build_lines(script):
    """The option lists of the script's `scripts/build.sh build ...` lines."""
    out = []
    with open(script) as f:
        for line in f:
            words = shlex.split(line, comments=True)
            if len(words) >= 2 and words[0] == "scripts/build.sh" and words[1] == "build":
                out.append(words[2:])
    return out


def cache(folder):
    entries = {}
    with open(os.path.join(folder, "CMakeCache.txt")) as f:
        for line in f:
            m = re.match(r"^(DBWSIM_\w+|CMAKE_BUILD_TYPE):[A-Z]+=(.*)$", line)
            if m:
                entries[m.group(1)] = m.group(2)
    entries.pop("DBWSIM_SYSTEM_PYTHON", None)  # a program found, not an option
    return entries


def main():
    source = os.path.abspath(sys.argv[1])
    scripts = os.path.join(source, "scripts")
    problems = []

    for name in sorted(os.listdir(scripts)):
        if not name.endswith(".sh"):
            continue
        with open(os.path.join(scripts, name)) as f:
            for n, line in enumerate(f, 1):
                code = line.split("#", 1)[0]
                if re.search(r"(^|[\s;|&(])ctest\s", code) and "--no-tests=error" not in code:
                    problems.append("scripts/%s:%d: ctest without --no-tests=error" % (name, n))

    demo = build_lines(os.path.join(scripts, "demo.sh"))
    test = build_lines(os.path.join(scripts, "test.sh"))
    if not demo or not test:
        problems.append("no `scripts/build.sh build ...` line in demo.sh or test.sh")
    else:
        with tempfile.TemporaryDirectory() as tmp:
            # cmake --build is left out: only what the configure leaves in the cache matters.
            stub = os.path.join(tmp, "bin")
            os.mkdir(stub)
            real = shutil.which("cmake")
            with open(os.path.join(stub, "cmake"), "w") as f:
                f.write('#!/bin/sh\n[ "$1" = --build ] && exit 0\nexec %s "$@"\n' % real)
            os.chmod(os.path.join(stub, "cmake"), 0o755)
            env = dict(os.environ, PATH=stub + os.pathsep + os.environ["PATH"])

            def configure(folder, options):
                r = subprocess.run([os.path.join(scripts, "build.sh"), folder] + options,
                                   env=env, capture_output=True, text=True)
                if r.returncode != 0:
                    sys.exit("build.sh %s failed:\n%s%s" % (" ".join(options), r.stdout,
                                                            r.stderr))

            shared, fresh = os.path.join(tmp, "build"), os.path.join(tmp, "fresh")
            for options in demo + test:
                configure(shared, options)
            configure(fresh, test[-1])
            got, want = cache(shared), cache(fresh)
            for key in sorted(set(got) | set(want)):
                if got.get(key) != want.get(key):
                    problems.append("after demo.sh's configure, test.sh's leaves %s=%s where a "
                                    "fresh folder has %s" % (key, got.get(key), want.get(key)))
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
