#!/usr/bin/python3
"""A dictation's stop to its text pasted, through the RemoteDesktop portal on
headless GNOME and through the compositor's virtual keyboard on headless sway
beside XTest on X11, in one run: the real program with the
tests' generated models, started as a user who finished the setup; each
dictation is `voxlet --toggle-listen`, the known speech played into the null
sink the recording hears, `voxlet --toggle-listen` again, and it is timed from
the program taking the second command (its timing mark "dbus.toggleListen")
to the transcript's arrival in a focused Qt window (its "text:" line, watched
every millisecond). First on Xvfb with openbox, last on mutter with XWayland
(the program on XWayland, the window a Wayland one) and the GNOME portal,
whose consent dialog is answered Share through the accessibility bus once at
the program's start; between them on sway with XWayland (the program on
XWayland, its clipboard through data-control, the window a Wayland one, the
seat's keyboard a virtual one kept alive). All run as one throw-away user with its own session
bus and sound server, so the rows see the same machine; run as root (the
Wayland tests' fixture makes the user):

    /usr/bin/python3 Benchmarks/App/wayland_stop_to_paste.py build/release/bin/voxlet \\
        build/release/bin/voxlet-test-window build/release/fixtures [--runs N] [--routes x11,portal,sway]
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

import session_program as program  # noqa: E402
from wayland_session import WaylandSession  # noqa: E402

GOAL_MS = 30


def now_us():
    # CLOCK_MONOTONIC, the clock of the program's marks.
    return time.monotonic_ns() // 1000


def marks_of(path, name):
    try:
        with open(path) as file:
            return [int(parts[1]) for parts in (line.split() for line in file) if len(parts) >= 2 and parts[0] == name]
    except FileNotFoundError:
        return []


def pasted_lines(session, window):
    return session.log(window).count("text: ")


class Route:
    """One program start on one route, and its dictations."""

    def __init__(self, session, voxlet, window_program, models, name, window_environment):
        self.session, self.voxlet, self.models, self.window = session, voxlet, models, f"window-{name}"
        self.marks = os.path.join(session.home, f"marks-{name}")
        self.speech = program.known_speech(os.path.join(session.home, "speech.wav"))
        session.start(self.window, [window_program], window_environment)
        session.wait_for(lambda: "ready" in session.log(self.window), 30, f"the window of {name}")
        time.sleep(0.5)
        self.running = program.start_program(session, voxlet, models, {"VOXLET_TIMING_MARKS": self.marks})

    def toggle(self):
        self.session.run([self.voxlet, "--toggle-listen"], program.program_environment(self.models))

    def dictation(self):
        """Milliseconds from the stop command taken to the text in the window,
        or None when it did not arrive."""
        session = self.session
        recordings = program.program_log(session).count("HUDService: recordingStarted")
        pasted = pasted_lines(session, self.window)
        self.toggle()
        session.wait_for(lambda: program.program_log(session).count("HUDService: recordingStarted") > recordings, 20,
                         "the recording's start")
        time.sleep(0.3)
        program.speak(session, self.speech)
        time.sleep(0.3)
        stops = len(marks_of(self.marks, "dbus.toggleListen"))
        self.toggle()
        deadline = time.monotonic() + 30
        while pasted_lines(session, self.window) == pasted and time.monotonic() < deadline:
            time.sleep(0.001)
        arrived = now_us()
        taken = marks_of(self.marks, "dbus.toggleListen")
        if pasted_lines(session, self.window) == pasted or len(taken) <= stops:
            return None
        time.sleep(0.5)
        return (arrived - taken[stops]) / 1000

    def end(self):
        ended = program.stop_program(self.session, self.running)
        if ended:
            print(ended)


def spread(values):
    values = [value for value in values if value is not None]
    if not values:
        return "none pasted"
    return "median %.1f ms (min %.1f, max %.1f, n=%d)" % (statistics.median(values), min(values), max(values),
                                                           len(values))


def x11_route(session, voxlet, window, models, runs):
    xvfb = session.start("xvfb", ["Xvfb", "-displayfd", "1", "-screen", "0", "1280x720x24", "-nolisten", "tcp",
                                  "-noreset"])
    display = session.wait_for(lambda: re.search(r"^(\d+)$", session.log("xvfb"), re.M), 20, "Xvfb")
    session.environment.update({"DISPLAY": ":" + display.group(1), "XDG_SESSION_TYPE": "x11"})
    openbox = session.start("openbox", ["openbox", "--sm-disable"])
    session.wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in
                     session.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).stdout, 20, "openbox")
    route = Route(session, voxlet, window, models, "x11", {"QT_QPA_PLATFORM": "xcb", "ASAN_OPTIONS": "detect_leaks=0"})
    figures = [route.dictation() for _ in range(runs)]
    route.end()
    for process in (openbox, xvfb):
        process.terminate()
        process.wait(10)
    for name in ("DISPLAY", "XDG_SESSION_TYPE"):
        session.environment.pop(name, None)
    return figures


def portal_route(session, voxlet, window, models, runs):
    program.start_consenting_gnome(session)
    route = Route(session, voxlet, window, models, "wayland",
                  {"QT_QPA_PLATFORM": "wayland", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                   "ASAN_OPTIONS": "detect_leaks=0"})
    # The first dictation of the run waits for the consent dialog: untimed.
    route.dictation()
    figures = [route.dictation() for _ in range(runs)]
    route.end()
    return figures


def sway_route(session, voxlet, window, models, runs):
    """Before GNOME's row: sway, its accessibility bus and its kept keyboard
    end with the row, so the next row starts on a clean session."""
    session.start_sway(xwayland=True)
    started = [session.processes[-1],
               session.start("accessibility-bus-sway", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"]),
               session.start("keep-keyboard", ["wtype", "-s", "800000", ""])]
    route = Route(session, voxlet, window, models, "sway",
                  {"QT_QPA_PLATFORM": "wayland", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                   "ASAN_OPTIONS": "detect_leaks=0"})
    figures = [route.dictation() for _ in range(runs)]
    route.end()
    for process in reversed(started):
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(10)
    for name in ("DISPLAY", "SWAYSOCK", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE"):
        session.environment.pop(name, None)
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("window")
    parser.add_argument("fixtures")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--routes", default="x11,portal,sway")
    options = parser.parse_args()
    routes = options.routes.split(",")
    x11 = wayland = sway = []
    with WaylandSession("voxbenchpaste") as session:
        session.start_bus()
        voxlet = program.install_program(session, os.path.abspath(options.program))
        window = session.copy_program(os.path.abspath(options.window))
        models = program.install_models(session, os.path.abspath(options.fixtures))
        program.start_pulse(session)
        program.hear_what_is_played(session)
        if "x11" in routes:
            x11 = x11_route(session, voxlet, window, models, options.runs)
        if "sway" in routes:
            sway = sway_route(session, voxlet, window, models, options.runs)
        if "portal" in routes:
            wayland = portal_route(session, voxlet, window, models, options.runs)

    for route, name, figures in (("x11", "XTest on X11 (Xvfb, openbox)", x11),
                                 ("sway", "virtual keyboard (headless sway, XWayland)", sway),
                                 ("portal", "RemoteDesktop portal (headless mutter, XWayland)", wayland)):
        if route in routes:
            print(f"dictation stop to text pasted, {name}: " + spread(figures))
    x11_values = [v for v in x11 if v is not None]
    for name, figures in (("the virtual keyboard", sway), ("the portal", wayland)):
        values = [v for v in figures if v is not None]
        if x11_values and values:
            print("  %s's cost over XTest: %.1f ms  [target <= %d ms]"
                  % (name, statistics.median(values) - statistics.median(x11_values), GOAL_MS))


if __name__ == "__main__":
    main()
