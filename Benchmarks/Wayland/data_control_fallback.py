#!/usr/bin/python3
"""Read's copy fallback over data-control with a large clipboard item, on a
headless compositor as the Wayland tests run it (as root: the fixture makes
a throw-away user; sway by default, kwin with --compositor kwin):

- the longest main-thread stall of the whole capture (the snapshot of the
  item read into its snapshot file, the copy, the restore and its
  verification): the longest gap between the ticks of a 2 ms timer on the
  program's main loop, less the tick (goal: <= 16 ms);
- the restore's time: another program reading the restored item in full
  (wl-paste), beside reading the same bytes from wl-copy (goal: <= 1.2x);
- the longest main-thread stall while the restored item is served to that
  reader, measured alike (goal: <= 16 ms).

Prints each run and the medians.

    python3 Benchmarks/Wayland/data_control_fallback.py build/release/bin/voxlet-clipboard-fallback \\
        [--runs N] [--mib 50] [--compositor sway|kwin]
"""

import argparse
import hashlib
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "Tests", "Voxlet", "Wayland"))

from wayland_session import WaylandSession  # noqa: E402

TYPE = "application/octet-stream"


def timed_read(session, name):
    """Seconds for wl-paste to read the clipboard's item in full, and the
    digest of what it read."""
    target = os.path.join(session.home, name)
    start = time.monotonic()
    result = session.run(["sh", "-c", f'exec wl-paste --no-newline --type {TYPE} > "$0"', target], timeout=120)
    took = time.monotonic() - start
    if result.returncode != 0:
        raise RuntimeError(f"wl-paste failed: {result.stderr}")
    with open(target, "rb") as file:
        digest = hashlib.sha256(file.read()).hexdigest()
    os.remove(target)
    return took, digest


def one_run(session, program, payload_path, digest, index):
    owner = session.start(f"wl-copy-{index}", ["sh", "-c", f'exec wl-copy --foreground --type {TYPE} < "$0"',
                                               payload_path])
    session.wait_for(lambda: TYPE in session.run(["wl-paste", "--list-types"]).stdout.split(), 30, "wl-copy")
    direct, read = timed_read(session, "direct")
    if read != digest:
        raise RuntimeError("wl-copy's bytes read otherwise")
    log = f"fallback-{index}"
    capture = session.start(log, [program, "copied", "--serve", "30"], {"ASAN_OPTIONS": "detect_leaks=0"})
    session.wait_for(lambda: "restored" in session.log(log) or capture.poll() is not None, 120, "the capture")
    output = session.log(log)
    if "\nrestored" not in output:
        raise RuntimeError(f"the capture did not restore:\n{output[-2000:]}")
    owner.wait(timeout=10)
    stall = float(next(line.split()[1] for line in output.splitlines() if line.startswith("stall: ")))
    calls = ", ".join(f"{line.split()[1]} {line.split()[2]}" for line in output.splitlines()
                      if line.startswith("slowest: ") and float(line.split()[2]) >= 1)
    restored, read = timed_read(session, "restored")
    if read != digest:
        raise RuntimeError("the restored item reads otherwise")
    ending = os.path.join(session.home, "end-serving")
    open(ending, "w").close()
    session.wait_for(lambda: "handed over" in session.log(log) or capture.poll() is not None, 60, "the end")
    os.remove(ending)
    output = session.log(log)
    serving = float(next(line.split()[2] for line in output.splitlines() if line.startswith("serving stall: ")))
    if capture.poll() is None:
        capture.terminate()
    capture.wait(timeout=30)
    return stall, direct, restored, calls, serving


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--mib", type=int, default=50)
    parser.add_argument("--compositor", default="sway", choices=["sway", "kwin"])
    arguments = parser.parse_args()
    with WaylandSession(f"voxbench{arguments.compositor}") as session:
        session.start_bus()
        program = session.copy_program(arguments.program)
        session.start_sway() if arguments.compositor == "sway" else session.start_kwin()
        payload = os.urandom(arguments.mib * 1024 * 1024)
        payload_path = os.path.join(session.root, "payload")
        with open(payload_path, "wb") as file:
            file.write(payload)
        os.chmod(payload_path, 0o644)
        digest = hashlib.sha256(payload).hexdigest()
        runs = []
        for index in range(arguments.runs):
            stall, direct, restored, calls, serving = one_run(session, program, payload_path, digest, index)
            runs.append((stall, direct, restored, serving))
            print(f"run {index + 1}: longest stall {stall:.1f} ms (slowest pasteboard calls over 1 ms: "
                  f"{calls or 'none'}); read from wl-copy {direct * 1000:.0f} ms, "
                  f"from the restore {restored * 1000:.0f} ms ({restored / direct:.2f}x, longest stall while "
                  f"serving {serving:.1f} ms)")
        stalls = [run[0] for run in runs]
        serving = [run[3] for run in runs]
        ratios = [run[2] / run[1] for run in runs]
        print(f"{arguments.mib} MiB on {arguments.compositor}, {arguments.runs} runs: longest main-thread stall "
              f"median {statistics.median(stalls):.1f} ms (max {max(stalls):.1f}; goal <= 16); restore read "
              f"median {statistics.median(run[2] for run in runs) * 1000:.0f} ms beside wl-copy's "
              f"{statistics.median(run[1] for run in runs) * 1000:.0f} ms: {statistics.median(ratios):.2f}x "
              f"(goal <= 1.2x); longest stall while serving median {statistics.median(serving):.1f} ms "
              f"(max {max(serving):.1f}; goal <= 16)")


if __name__ == "__main__":
    main()
