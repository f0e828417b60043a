#!/usr/bin/python3
"""Start to tray on a Wayland session beside X11, in one run: the real program
started as a user who finished the setup, timed from its start to its tray
icon mapped and its hot keys set up (the timing mark "hotkeys.grabbed"), as
program_timings.py times it. First on Xvfb, then on headless GNOME (mutter
with XWayland, where the program runs, and the GNOME portal), each with trayer as the tray host
(GNOME draws no tray of its own: the figure holds where one is hosted), and
the session probe's own time off the main thread (from the log, so the log
is on, its lines written off the main thread). Both
run as one throw-away user with its own session bus and sound server, so the
two rows see the same machine; run as root (the Wayland tests' fixture makes
the user):

    /usr/bin/python3 Benchmarks/App/wayland_start_to_tray.py build/release/bin/voxlet [--runs N]
"""

import argparse
import os
import re
import signal
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "Tests", "Voxlet", "Wayland"))

import session_program  # noqa: E402
from wayland_session import WaylandSession  # noqa: E402


def now_us():
    # CLOCK_MONOTONIC, the clock of the program's marks.
    return time.monotonic_ns() // 1000


def grabbed_at(path):
    try:
        with open(path) as file:
            for line in file:
                parts = line.split()
                if len(parts) >= 2 and parts[0] == "hotkeys.grabbed":
                    return int(parts[1])
    except FileNotFoundError:
        pass
    return None


def icon_shown(session, pid):
    found = session.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--classname", "voxlet"])
    return bool(found.stdout.strip())


def start_tray(session, name):
    tray = session.start(name, ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                         "--height", "32"])
    session.wait_for(lambda: session.run(["xdotool", "search", "--classname", "trayer"]).returncode == 0, 20,
                     "the tray host")
    return tray


def probe_ms(home):
    """The session probe's own time (off the main thread), from the log."""
    try:
        with open(home + "/data/Voxlet/logs/app.log") as file:
            found = re.search(r"Session: probe read in ([\d.]+) ms", file.read())
    except FileNotFoundError:
        return None
    return float(found.group(1)) if found else None


def one_start(session, program, run):
    """Milliseconds from the program's start to its tray icon shown and its hot
    keys set up, with a fresh HOME's folders of a user who finished setup;
    and the session probe's time."""
    home = os.path.join(session.home, f"run{run}")
    session.run(["mkdir", "-p", home + "/config/Voxlet", home + "/data"])
    with open(home + "/config/Voxlet/settings.json", "w") as file:
        file.write('{"hasCompletedSetup": true, "selectedVoiceID": "F1", "selectedTranscriptionEngine": "parakeet",'
                   ' "enableDebugLogging": true}')
    marks = home + "/marks"
    began = now_us()
    process = session.start(f"voxlet-{run}", [program], {
        "XDG_CONFIG_HOME": home + "/config", "XDG_DATA_HOME": home + "/data", "VOXLET_TIMING_MARKS": marks,
        "IS_RUNNING_TESTS": "false", "ASAN_OPTIONS": "detect_leaks=0"})
    session.wait_for(lambda: icon_shown(session, process.pid) or process.poll() is not None, 60, "the tray icon")
    tray = now_us()
    grabbed = session.wait_for(lambda: grabbed_at(marks), 30, "the hot keys")
    deadline = time.monotonic() + 5
    while probe_ms(home) is None and time.monotonic() < deadline:
        time.sleep(0.05)
    process.send_signal(signal.SIGTERM)
    process.wait(30)
    if process.returncode != 0:
        print(f"run {run}: exit status {process.returncode}")
    return (max(tray, grabbed) - began) / 1000, probe_ms(home)


def spread(values, digits=0):
    values = [value for value in values if value is not None]
    if not values:
        return "none logged"
    form = f"%.{digits}f"
    return (f"median {form} ms (min {form}, max {form}, n=%d)"
            % (statistics.median(values), min(values), max(values), len(values)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--runs", type=int, default=7)
    options = parser.parse_args()
    with WaylandSession("voxbenchtray") as session:
        session.start_bus()
        program = session_program.install_program(session, os.path.abspath(options.program))
        session_program.start_pulse(session)

        xvfb = session.start("xvfb", ["Xvfb", "-displayfd", "1", "-screen", "0", "1280x720x24", "-nolisten", "tcp",
                                      "-noreset"])
        display = session.wait_for(lambda: re.search(r"^(\d+)$", session.log("xvfb"), re.M), 20, "Xvfb")
        session.environment.update({"DISPLAY": ":" + display.group(1), "XDG_SESSION_TYPE": "x11"})
        tray = start_tray(session, "trayer-x11")
        x11 = [one_start(session, program, run) for run in range(options.runs)]
        for process in (tray, xvfb):
            process.terminate()
            process.wait(10)

        session.start_mutter()
        # As on a GNOME desktop: the portal is there when the program probes.
        session.start_portals("gnome")
        start_tray(session, "trayer-wayland")
        wayland = [one_start(session, program, options.runs + run) for run in range(options.runs)]

    for name, runs in (("X11 (Xvfb)", x11), ("Wayland (headless mutter, XWayland)", wayland)):
        print(f"start to tray icon shown and hot keys set up, {name}: " + spread([r[0] for r in runs]) +
              "  [target <= 400 ms]")
        print("  the session probe, off the main thread: " + spread([r[1] for r in runs], 2) +
              "  [target <= 50 ms]")


if __name__ == "__main__":
    main()
