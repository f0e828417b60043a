#!/usr/bin/python3
"""voxlet-models against the loopback model host: an empty models folder is
synced to ready, printing its states; a second run downloads nothing; a
host that fails every request ends in an error and a non-zero exit. A
Whisper size fetched by a fresh process ends with that size's state (ready,
exit 0) on both routes, though the selected stack is not on disk. Two
runs syncing one folder at once both end ready with every file fetched
once, and a run finding the folder locked by another process waits for it.

    voxlet_models_test.py TOOL SOURCE_DIR
"""

import collections
import fcntl
import json
import os
import subprocess
import sys
import tempfile
import time


def start_host(source, root, work, extra=()):
    port_file = os.path.join(work, "port")
    log = os.path.join(work, "requests.log")
    host = subprocess.Popen([sys.executable, os.path.join(source, "Tools/modelhost/model_host.py"), "--root", root,
                             "--port-file", port_file, "--log", log, *extra],
                            stdout=subprocess.DEVNULL)
    for _ in range(400):
        if os.path.exists(port_file):
            with open(port_file) as f:
                return host, int(f.read().strip()), log
        time.sleep(0.025)
    host.kill()
    raise SystemExit("the model host did not start")


def sync_command(tool, models, port):
    return [tool, "sync", "--models-dir", models, "--base-url", "http://127.0.0.1:%d/" % port]


def run(tool, models, port):
    result = subprocess.run(sync_command(tool, models, port), capture_output=True, text=True, timeout=300)
    sys.stdout.write(result.stdout)
    sys.stderr.write(result.stderr)
    return result.returncode, result.stdout.splitlines()


def start_sync(tool, models, port):
    return subprocess.Popen(sync_command(tool, models, port), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)


def finish_sync(process):
    out, err = process.communicate(timeout=300)
    sys.stdout.write(out)
    sys.stderr.write(err)
    return process.returncode, out.splitlines()


def file_requests(log):
    """How often each file (not the manifest) was asked for."""
    counts = collections.Counter()
    with open(log) as f:
        for line in f:
            path = json.loads(line)["path"]
            if path != "manifest.json":
                counts[path] += 1
    return counts


def two_processes(tool, source, work, failures):
    """Two runs at once on one folder, then a run that finds the folder
    locked by this process."""
    root = os.path.join(work, "slow-host")
    subprocess.check_call([sys.executable, os.path.join(source, "Tools/modelhost/make_stack.py"), root,
                           "--parakeet-bytes", str(2 << 20)])
    faults = os.path.join(work, "slow-faults.json")
    with open(faults, "w") as f:
        json.dump({"rules": [{"path": "models/parakeet/encoder-model.int8.onnx",
                              "trickle": {"chunk": 65536, "interval": 0.04}}]}, f)
    port_work = os.path.join(work, "slow")
    os.makedirs(port_work)
    host, port, log = start_host(source, root, port_work, ["--faults", faults])
    try:
        models = os.path.join(work, "shared-models")
        first = start_sync(tool, models, port)
        time.sleep(0.3)
        second = start_sync(tool, models, port)
        for name, process in (("first", first), ("second", second)):
            status, lines = finish_sync(process)
            if status != 0 or not lines or lines[-1] != "final: ready":
                failures.append("the %s of two runs on one folder did not end ready (%d): %r"
                                % (name, status, lines[-3:]))
        twice = {path: count for path, count in file_requests(log).items() if count > 1}
        if twice:
            failures.append("files fetched more than once: %r" % twice)

        # This process holds the folder's lock: the run waits, fetching
        # nothing, and goes on once the lock is let go.
        models = os.path.join(work, "locked-models")
        os.makedirs(models)
        before = sum(file_requests(log).values())
        with open(os.path.join(models, ".voxlet-models.lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            waiting = start_sync(tool, models, port)
            time.sleep(1.5)
            if waiting.poll() is not None:
                failures.append("a run finished while another process held the folder")
            if sum(file_requests(log).values()) != before:
                failures.append("a run fetched files while another process held the folder")
        status, lines = finish_sync(waiting)
        if status != 0 or not lines or lines[-1] != "final: ready":
            failures.append("the run that waited did not end ready (%d): %r" % (status, lines[-3:]))
    finally:
        host.kill()
        host.wait()


def one_whisper_size(command, failures, route, environment=None):
    """A fresh process asked for one Whisper size ends with its state."""
    result = subprocess.run(command, capture_output=True, text=True, timeout=300, env=environment)
    sys.stdout.write(result.stdout)
    lines = result.stdout.splitlines()
    if result.returncode != 0 or not lines or lines[-1] != "final: ready":
        failures.append("whisper tiny from %s did not end ready (%d): %r" % (route, result.returncode, lines[-3:]))


def from_publishers(tool, source, work, stack, failures):
    """Without a base address the tool says the publishers are in force and
    syncs from them (here the publisher-shaped loopback hosts)."""
    ports = os.path.join(work, "publisher-ports")
    host = subprocess.Popen([sys.executable, os.path.join(source, "Tools/modelhost/publisher_host.py"),
                             "--root", os.path.join(work, "repositories"), "--publish", stack,
                             "--port-file", ports], stdout=subprocess.DEVNULL)
    try:
        for _ in range(400):
            if os.path.exists(ports):
                break
            time.sleep(0.025)
        with open(ports) as f:
            api = int(f.read().split()[0])
        environment = dict(os.environ, VOXLET_PUBLISHERS_URL="http://127.0.0.1:%d/" % api)
        environment.pop("VOXLET_MODELS_BASE_URL", None)
        result = subprocess.run([tool, "sync", "--models-dir", os.path.join(work, "from-publishers")],
                                capture_output=True, text=True, timeout=300, env=environment)
        sys.stdout.write(result.stdout)
        lines = result.stdout.splitlines()
        if "source: the models' publishers at 127.0.0.1" not in lines:
            failures.append("the publishers were not named as the source: %r" % lines[:2])
        if result.returncode != 0 or not lines or lines[-1] != "final: ready":
            failures.append("the sync from the publishers did not end ready: %r" % lines[-3:])
        one_whisper_size([tool, "whisper", "tiny", "--models-dir", os.path.join(work, "whisper-from-publishers")],
                         failures, "the publishers", environment)
    finally:
        host.kill()
        host.wait()


def main(tool, source):
    failures = []
    with tempfile.TemporaryDirectory() as work:
        root = os.path.join(work, "host")
        models = os.path.join(work, "models")
        subprocess.check_call([sys.executable, os.path.join(source, "Tools/modelhost/make_stack.py"), root,
                               "--whisper", "tiny"])
        host, port, log = start_host(source, root, work)
        try:
            one_whisper_size([tool, "whisper", "tiny", "--models-dir", os.path.join(work, "whisper-only"),
                              "--base-url", "http://127.0.0.1:%d/" % port], failures, "the model host")
            status, lines = run(tool, models, port)
            states = [line for line in lines if line.startswith("state: ")]
            if status != 0:
                failures.append("the first sync exited with %d" % status)
            if not states or states[-1] != "state: ready":
                failures.append("the first sync did not end ready: %r" % states[-3:])
            if "state: missing" not in states or not any(s.startswith("state: downloading") for s in states):
                failures.append("the states missing and downloading were not printed: %r" % states)
            if lines[-1] != "final: ready":
                failures.append("last line: %r" % lines[-1])
            if "source: the model host at http://127.0.0.1:%d/" % port not in lines:
                failures.append("the model host was not named as the source: %r" % lines[:2])
            if not any(line.startswith("progress: Installing ") for line in lines):
                failures.append("no progress text was printed")
            if "notice: downloadStarted" not in lines or "notice: downloadCompleted" not in lines:
                failures.append("the notices were not printed")
            with open(log) as f:
                before = sum(1 for _ in f)
            status, lines = run(tool, models, port)
            with open(log) as f:
                after = [line for line in list(f)[before:] if '"manifest.json"' not in line]
            if status != 0 or lines[-1] != "final: ready":
                failures.append("the second sync did not end ready")
            if after:
                failures.append("the second sync downloaded %d files" % len(after))
        finally:
            host.kill()
            host.wait()

        # A host that answers every request with 500: an error, exit 1.
        faults = os.path.join(work, "faults.json")
        with open(faults, "w") as f:
            f.write('{"rules": [{"path": "*", "status": 500}]}')
        os.remove(os.path.join(work, "port"))
        host, port, log = start_host(source, root, work, ["--faults", faults])
        try:
            status, lines = run(tool, os.path.join(work, "empty"), port)
            if status == 0:
                failures.append("a failing host exited 0")
            if "error: Network error: Failed to fetch manifest: 500" not in lines:
                failures.append("the final error was not printed: %r" % lines[-3:])
        finally:
            host.kill()
            host.wait()
        two_processes(tool, source, work, failures)
        from_publishers(tool, source, work, root, failures)
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
