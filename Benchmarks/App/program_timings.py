#!/usr/bin/python3
"""Times the real program on a desktop (run it under scripts/with-desktop.sh):
process start to its tray icon mapped, a termination request (the teardown
Quit runs too) to process exit, and the CPU it uses while idle. Prints the
median of the runs with their spread.

    scripts/with-desktop.sh python3 Benchmarks/App/program_timings.py build/release/bin/voxlet [RUNS] [IDLE_SECONDS]
"""

import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time


def icon_shown(pid):
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--classname", "voxlet"],
                            capture_output=True, text=True)
    return bool(result.stdout.strip())


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def spread(values):
    return "median %.0f ms (min %.0f, max %.0f, n=%d)" % (statistics.median(values), min(values), max(values),
                                                           len(values))


def main(program, runs, idle_seconds):
    starts, exits = [], []
    idle = None
    for run in range(runs):
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data")
            os.makedirs(home + "/config/Voxlet")
            with open(home + "/config/Voxlet/settings.json", "w") as f:
                f.write('{"hasCompletedSetup": true}')
            began = time.monotonic()
            process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            while not icon_shown(process.pid):
                if process.poll() is not None or time.monotonic() - began > 60:
                    raise SystemExit("no tray icon")
                time.sleep(0.005)
            starts.append((time.monotonic() - began) * 1000)
            if run == 0 and idle_seconds > 0:
                time.sleep(5)
                before = cpu_seconds(process.pid)
                time.sleep(idle_seconds)
                idle = (cpu_seconds(process.pid) - before) / idle_seconds * 100
            asked = time.monotonic()
            process.send_signal(signal.SIGTERM)
            process.wait(30)
            exits.append((time.monotonic() - asked) * 1000)
    print("start to tray icon shown: " + spread(starts))
    print("termination request to exit: " + spread(exits))
    if idle is not None:
        print("idle CPU over %d s: %.2f %% of a core" % (idle_seconds, idle))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 10, int(sys.argv[3]) if len(sys.argv) > 3 else 60)
