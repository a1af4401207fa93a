#!/usr/bin/python3
"""The cluster recipes of deploy/: their structure, and that the shards they ask for are the
shards of `dbwsim test --shard`. Nothing is submitted to a cluster here: the Kubernetes Jobs
are parsed and their shell commands run against a stand-in dbwsim that records its
arguments; the Slurm scripts likewise (tests/sim_testing/slurm_sweep.sh runs them for real).

usage: deploy_manifests.py DBWSIM SOURCE_DIR
"""

import os
import subprocess
import sys
import tempfile
import unittest

import yaml

DBWSIM = SOURCE = None

# Records its arguments, one per line, then exits with $FAKE_STATUS.
FAKE = """#!/bin/sh
for a in "$@"; do printf '%s\\n' "$a"; done > "$FAKE_ARGS"
exit "${FAKE_STATUS:-0}"
"""


def load(name):
    with open(os.path.join(SOURCE, "deploy", "k8s", name)) as f:
        return list(yaml.safe_load_all(f))


def body(obj):
    """A Kubernetes object's desired state, under the field name the API gives it."""
    return obj["spec"]


def pod_of(job):
    """The pod template's body of a Job."""
    return body(body(job)["template"])


def env_of(container):
    return {e["name"]: str(e["value"]) for e in container.get("env", [])}


class FakeDbwsim:
    """A folder with a dbwsim that records its arguments."""

    def __enter__(self):
        self.dir = tempfile.TemporaryDirectory()
        path = os.path.join(self.dir.name, "dbwsim")
        with open(path, "w") as f:
            f.write(FAKE)
        os.chmod(path, 0o755)
        self.args_file = os.path.join(self.dir.name, "args")
        return self

    def __exit__(self, *exc):
        self.dir.cleanup()

    def run(self, argv, env, status=0, cwd=None):
        full = {"PATH": self.dir.name + ":/usr/bin:/bin", "FAKE_ARGS": self.args_file,
                "FAKE_STATUS": str(status)}
        full.update(env)
        p = subprocess.run(argv, env=full, cwd=cwd or self.dir.name, capture_output=True, text=True)
        args = []
        if os.path.exists(self.args_file):
            with open(self.args_file) as f:
                args = f.read().split("\n")[:-1]
            os.remove(self.args_file)
        return p, args


def option(args, name):
    return args[args.index(name) + 1]


def listed(suite, shard=None):
    cmd = [DBWSIM, "test", suite, "--list"] + (["--shard", shard] if shard else [])
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.split()


class KubernetesJobs(unittest.TestCase):
    def setUp(self):
        (self.sweep,) = load("sweep-job.yaml")
        (self.merge,) = load("merge-job.yaml")
        (self.pvc,) = load("results-pvc.yaml")

    def test_jobs_have_what_a_job_needs(self):
        self.assertEqual(self.pvc["kind"], "PersistentVolumeClaim")
        self.assertIn("ReadWriteMany", body(self.pvc)["accessModes"])
        for job in (self.sweep, self.merge):
            with self.subTest(job=job["metadata"]["name"]):
                self.assertEqual(job["apiVersion"], "batch/v1")
                self.assertEqual(job["kind"], "Job")
                pod = pod_of(job)
                self.assertIn(pod["restartPolicy"], ("Never", "OnFailure"))
                volumes = {v["name"]: v for v in pod["volumes"]}
                self.assertEqual(volumes["results"]["persistentVolumeClaim"]["claimName"],
                                 self.pvc["metadata"]["name"])
                for c in pod["containers"]:
                    self.assertTrue(c["name"] and c["image"] and c["command"])
                    for m in c["volumeMounts"]:
                        self.assertIn(m["name"], volumes)
                    self.assertIn("/results", [m["mountPath"] for m in c["volumeMounts"]])

    def test_indexed_pods_run_every_shard_once(self):
        sweep = body(self.sweep)
        self.assertEqual(sweep["completionMode"], "Indexed")
        n = sweep["completions"]
        self.assertLessEqual(sweep["parallelism"], n)
        (c,) = pod_of(self.sweep)["containers"]
        env = env_of(c)
        self.assertEqual(int(env["SHARDS"]), n, "SHARDS must equal completions")
        self.assertEqual(int(env_of(pod_of(self.merge)["containers"][0])["SHARDS"]), n)
        shards, junits = [], []
        with FakeDbwsim() as fake:
            for i in range(n):
                p, args = fake.run(c["command"], dict(env, JOB_COMPLETION_INDEX=str(i)))
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(args[:2], ["test", env["SUITE"]])
                shards.append(option(args, "--shard"))
                junits.append(option(args, "--junit"))
            # A failed case is a result (the pod succeeds); an invalid suite fails the pod.
            for status, pod_status in ((1, 0), (2, 2)):
                p, _ = fake.run(c["command"], dict(env, JOB_COMPLETION_INDEX="0"), status)
                self.assertEqual(p.returncode, pod_status)
            # The merge job reads exactly the files the pods write.
            m = pod_of(self.merge)["containers"][0]
            p, args = fake.run(m["command"], env_of(m))
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(args[:3], ["test", "merge", "/results/junit.xml"])
            self.assertEqual(args[3:3 + n], junits)
            self.assertEqual(option(args, "--summary-csv"), "/results/summary.csv")
        self.assertEqual(shards, [f"{k}/{n}" for k in range(1, n + 1)])
        self.assertEqual(len(set(junits)), n)
        # Those shards split a real suite: every case in exactly one.
        suite = os.path.join(SOURCE, "examples", "suites", "throttle_sweep.yaml")
        whole = listed(suite)
        parts = [listed(suite, s) for s in shards]
        self.assertEqual(sorted(sum(parts, [])), sorted(whole))
        self.assertEqual(len(whole), 9)

    def test_dockerfile_builds_with_the_trees_commands(self):
        with open(os.path.join(SOURCE, "deploy", "k8s", "Dockerfile")) as f:
            text = f.read()
        self.assertRegex(text, r"(?m)^FROM debian:(12|bookworm)\b")
        with open(os.path.join(SOURCE, "scripts", "demo.sh")) as f:
            demo = f.read()
        self.assertIn("scripts/setup.sh", text)
        build = next(l for l in demo.splitlines() if l.startswith("scripts/build.sh"))
        self.assertIn(build, text)
        images = {c["image"] for j in (self.sweep, self.merge)
                  for c in pod_of(j)["containers"]}
        self.assertEqual(images, {"dbwsim:latest"})
        self.assertIn("-t dbwsim:latest", text)


class SlurmScripts(unittest.TestCase):
    def script(self, name):
        return os.path.join(SOURCE, "deploy", "slurm", name)

    def test_array_tasks_run_every_shard_once(self):
        with FakeDbwsim() as fake, tempfile.TemporaryDirectory() as results:
            for first in (0, 1):  # --array=0-3, or 1-4
                shards = []
                for task in range(first, first + 4):
                    env = {"SLURM_ARRAY_TASK_ID": str(task), "SLURM_ARRAY_TASK_COUNT": "4",
                           "SLURM_ARRAY_TASK_MIN": str(first)}
                    p, args = fake.run(["bash", self.script("sweep.sbatch"), "s.yaml", results,
                                        "--physics", "fast"], env)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    shards.append(option(args, "--shard"))
                    self.assertEqual(option(args, "--junit"),
                                     f"{results}/shard-{shards[-1].replace('/', '-of-')}.xml")
                    self.assertEqual(args[-2:], ["--physics", "fast"])
                self.assertEqual(shards, ["1/4", "2/4", "3/4", "4/4"])
            p, _ = fake.run(["bash", self.script("sweep.sbatch"), "s.yaml", results], {})
            self.assertEqual(p.returncode, 2, "outside an array it refuses to run")

    def test_merge_reports_shards_that_left_no_file(self):
        with FakeDbwsim() as fake, tempfile.TemporaryDirectory() as results:
            for k in (1, 3):
                with open(f"{results}/shard-{k}-of-3.xml", "w") as f:
                    f.write('<testsuites><testsuite name="s" tests="0" failures="0"/></testsuites>')
            p, args = fake.run(["bash", self.script("merge.sbatch"), results, "3"], {})
            self.assertEqual(p.returncode, 1)
            self.assertIn("shards without a JUnit file: 2 of 3", p.stderr)
            self.assertEqual(args[:3], ["test", "merge", f"{results}/junit.xml"])
            self.assertEqual(args[3:5], [f"{results}/shard-1-of-3.xml", f"{results}/shard-3-of-3.xml"])


if __name__ == "__main__":
    DBWSIM, SOURCE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
