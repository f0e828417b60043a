#!/usr/bin/python3
"""Times the real program on a desktop (run it under scripts/with-desktop.sh),
each run with a throw-away HOME of a user who finished the setup:

- process start to its tray icon mapped and its hot keys grabbed;
- the longest main-thread stall of the start: the longest gap between the
  ticks of a 2 ms timer in the first 8 s of the event loop (the program's
  timing marks, VOXLET_TIMING_MARKS), and the span before the loop's first
  turn;
- a D-Bus ReadSelectionFromService to the session's action (the call's
  arrival in the program to the session's reducer; and from the start of the
  dbus-send that makes it);
- a termination request (the teardown Quit runs too) to process exit, with no
  process of the run left;
- the CPU it uses while idle, and its resident memory after start (and, with
  --models, after one dictation and one reading).

Prints the median of the runs with their spread.

    scripts/with-desktop.sh python3 Benchmarks/App/program_timings.py build/release/bin/voxlet \\
        [--runs N] [--idle SECONDS] [--models DIR]

DIR is a models tree the program reads with TEST_MODELS_DIR (the tests'
fixture models serve: the dictation records the null source, the reading is
played on the default sink).
"""

import argparse
import os
import signal
import statistics
import subprocess
import tempfile
import time


def now_us():
    # CLOCK_MONOTONIC, the clock of the program's marks.
    return time.monotonic_ns() // 1000


def icon_shown(pid):
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--classname", "voxlet"],
                            capture_output=True, text=True)
    return bool(result.stdout.strip())


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def marks(path):
    found = []
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2:
                    found.append((parts[0], int(parts[1]), int(parts[2]) if len(parts) > 2 else None))
    except FileNotFoundError:
        pass
    return found


def first(found, name):
    for mark in found:
        if mark[0] == name:
            return mark
    return None


def wait_for(condition, seconds, process):
    began = time.monotonic()
    while not condition():
        if process.poll() is not None:
            raise SystemExit("the program ended early with status %s" % process.returncode)
        if time.monotonic() - began > seconds:
            return False
        time.sleep(0.005)
    return True


def left_over(home):
    """Processes other than this one whose environment holds the run's HOME."""
    needle = ("HOME=" + home).encode() + b"\0"
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if needle in f.read():
                    pids.append(int(entry))
        except OSError:
            pass
    return pids


def spread(values, unit="ms", digits=0):
    form = "%%.%df" % digits
    return ("median " + form + " %s (min " + form + ", max " + form + ", n=%d)") % (
        statistics.median(values), unit, min(values), max(values), len(values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--idle", type=int, default=60)
    parser.add_argument("--calls", type=int, default=10, help="D-Bus calls timed in the first run")
    parser.add_argument("--models")
    options = parser.parse_args()

    starts, trays, stalls, preloops, exits, rss_start = [], [], [], [], [], []
    arrivals, calls, stall_at, teardowns = [], [], [], []
    idle = None
    rss_after = []
    leftovers = 0
    for run in range(options.runs):
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
                       VOXLET_TIMING_MARKS=home + "/marks", IS_RUNNING_TESTS="false")
            if options.models:
                env["TEST_MODELS_DIR"] = options.models
            os.makedirs(home + "/config/Voxlet")
            with open(home + "/config/Voxlet/settings.json", "w") as f:
                f.write('{"hasCompletedSetup": true, "selectedVoiceID": "F1", '
                        '"selectedTranscriptionEngine": "parakeet", "enableDebugLogging": %s}'
                        % ("true" if options.models else "false"))
            marks_path = home + "/marks"
            began = now_us()
            process = subprocess.Popen([options.program], env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            if not wait_for(lambda: icon_shown(process.pid), 60, process):
                raise SystemExit("no tray icon")
            tray = now_us()
            if not wait_for(lambda: first(marks(marks_path), "hotkeys.grabbed"), 30, process):
                raise SystemExit("the hot keys were never grabbed")
            grabbed = first(marks(marks_path), "hotkeys.grabbed")[1]
            trays.append((tray - began) / 1000)
            starts.append((max(tray, grabbed) - began) / 1000)
            if not wait_for(lambda: first(marks(marks_path), "loop.watchEnded"), 30, process):
                raise SystemExit("the stall meter did not end")
            found = marks(marks_path)
            stalls.append(first(found, "loop.watchEnded")[2] / 1000)
            longest = max((m for m in found if m[0] == "loop.gap"), key=lambda m: m[2])
            stall_at.append((longest[1] - longest[2] - first(found, "loop.first")[1]) / 1000)
            preloops.append((first(found, "loop.first")[1] - first(found, "process.main")[1]) / 1000)
            time.sleep(1)
            rss_start.append(rss_mib(process.pid))

            if run == 0:
                for _ in range(options.calls):
                    sent = now_us()
                    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=com.voxlet.Voxlet",
                                    "/com/voxlet/Voxlet", "com.voxlet.Voxlet.ReadSelectionFromService",
                                    "string:Hello."], capture_output=True, timeout=10)
                    time.sleep(0.5)
                    found = marks(marks_path)
                    arrived = [m[1] for m in found if m[0] == "dbus.readSelectionFromService" and m[1] >= sent]
                    acted = [m[1] for m in found if m[0] == "session.readTriggered" and m[1] >= sent]
                    if arrived and acted:
                        arrivals.append((acted[0] - arrived[0]) / 1000)
                        calls.append((acted[0] - sent) / 1000)
                    time.sleep(1.5)
                if options.idle > 0:
                    time.sleep(5)
                    before = cpu_seconds(process.pid)
                    time.sleep(options.idle)
                    idle = (cpu_seconds(process.pid) - before) / options.idle * 100

            # With models, every run dictates once and reads once before it
            # ends, so the end is timed after work too.
            if options.models:
                subprocess.run(["xdotool", "key", "super+5"])
                time.sleep(2)
                subprocess.run(["xdotool", "key", "super+5"])
                time.sleep(5)
                subprocess.run([options.program, "--read-text", "This sentence is read aloud."], env=env,
                               capture_output=True, timeout=30)
                time.sleep(8)
                rss_after.append(rss_mib(process.pid))
                try:
                    with open(home + "/data/Voxlet/logs/app.log") as f:
                        log = f.read()
                except OSError:
                    log = ""
                if "HUDService: recordingStarted" not in log:
                    print("run %d: the dictation did not start" % run)

            asked = time.monotonic()
            process.send_signal(signal.SIGTERM)
            status = process.wait(30)
            exits.append((time.monotonic() - asked) * 1000)
            # Where the teardown's time went: each step's span, from the marks.
            steps = [m for m in marks(marks_path) if m[0].startswith("teardown.") or m[0] == "process.teardownEnded"]
            teardowns.append([(a[0][len("teardown."):], (b[1] - a[1]) / 1000) for a, b in zip(steps, steps[1:])])
            if status != 0:
                print("run %d: exit status %d" % (run, status))
            left = left_over(home)
            leftovers += len(left)
            for pid in left:
                os.kill(pid, signal.SIGKILL)

    print("start to tray icon shown and hot keys grabbed: " + spread(starts) + "  [target <= 400 ms]")
    print("  of it, start to tray icon shown: " + spread(trays))
    print("longest main-thread gap in the first 8 s of the event loop (2 ms ticks): " + spread(stalls, digits=1) +
          "  [target <= 16 ms]")
    print("  the longest gap began this long after the loop's first turn: " + spread(stall_at))
    print("  before the event loop's first turn (process entry to first tick): " + spread(preloops, digits=1))
    if arrivals:
        print("D-Bus ReadSelectionFromService, arrival to the session's action: " + spread(arrivals, digits=2) +
              "  [target <= 10 ms]")
        print("  from the start of dbus-send: " + spread(calls, digits=1))
    print("termination request to exit%s: " % (" (after a dictation and a reading)" if options.models else "") + spread(exits) + "  [target <= 500 ms]; processes left: %d" % leftovers)
    if teardowns and teardowns[0]:
        names = [name for name, _ in teardowns[0]]
        for index, name in enumerate(names):
            spans = [t[index][1] for t in teardowns if len(t) > index]
            print("  teardown step %s: %s" % (name, spread(spans, digits=1)))
    if idle is not None:
        print("idle CPU over %d s: %.2f %% of a core  [target < 0.5 %%]" % (options.idle, idle))
    print("resident memory after start: " + spread(rss_start, unit="MiB", digits=1))
    if rss_after:
        print("resident memory after one dictation and one reading: " + spread(rss_after, unit="MiB", digits=1))


if __name__ == "__main__":
    main()
