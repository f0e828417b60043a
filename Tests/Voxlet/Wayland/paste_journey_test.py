"""A paste through the portal's keyboard on headless GNOME (mutter with
XWayland, the GNOME portal): the desktop services, run as voxlet-desktop
does, paste into a focused Wayland Qt window once the user allowed remote
interaction in the desktop's own dialog (answered through the accessibility
bus); declined, nothing is pasted and the paste answers false (the
transcript stays on the clipboard, never "Inserted"). Then Read of the
Wayland window's selection comes through the accessibility bus, and a copy
in a Wayland window reaches X11's CLIPBOARD through XWayland.

Usage: paste_journey_test.py VOXLET_DESKTOP VOXLET_TEST_WINDOW
"""

import os
import sys

import session_program as program
from wayland_session import SessionError, WaylandSession


def main():
    desktop_tool, window_program = sys.argv[1], sys.argv[2]
    with WaylandSession("voxwlpaste") as session:
        try:
            session.start_bus()
            desktop = session.copy_program(desktop_tool)
            window = session.copy_program(window_program)
            program.start_consenting_gnome(session)
            session.start("window", [window], {"QT_QPA_PLATFORM": "wayland", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                                               "ASAN_OPTIONS": "detect_leaks=0"})
            session.wait_for(lambda: "ready" in session.log("window"), 30, "the focused Wayland window")
            # As the program runs: Qt on XWayland, the desktop services over it.
            tool = {"QT_QPA_PLATFORM": "xcb", "ASAN_OPTIONS": "detect_leaks=0", "IS_RUNNING_TESTS": "true"}
            decline = os.path.join(session.home, "decline")
            open(decline, "w").close()
            declined = session.run([desktop, "paste", "not pasted", "--delay", "1"], tool, timeout=120)
            os.remove(decline)
            allowed = session.run([desktop, "paste", "hello wayland", "--delay", "1"], tool, timeout=120)
            session.wait_for(lambda: "text: hello wayland" in session.log("window"), 10, "the pasted text")
            # Three more pastes once the keyboard is granted, timed (printed).
            timed = session.run([desktop, "paste", "+", "--delay", "1", "--again", "3"], tool, timeout=120)
            session.wait_for(lambda: "++++" in session.log("window"), 10, "the timed pastes")
            session.start("selecting", [window, "--text", "words to read", "--select"],
                          {"QT_QPA_PLATFORM": "wayland", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                           "ASAN_OPTIONS": "detect_leaks=0"})
            session.wait_for(lambda: "ready" in session.log("selecting"), 30, "the window with a selection")
            selected = session.run([desktop, "selected", "--delay", "1"], tool, timeout=120)
            # A copy in a Wayland window, read as X11's CLIPBOARD.
            session.start("copying", [window, "--text", "copied words", "--select", "--copy"],
                          {"QT_QPA_PLATFORM": "wayland", "ASAN_OPTIONS": "detect_leaks=0"})
            session.wait_for(lambda: "ready" in session.log("copying"), 30, "the window that copied")
            copied = session.run([desktop, "snapshot"], tool, timeout=120)
        except SessionError as error:
            print(f"FAILED: {error}")
            session.print_logs("window", "driver", "portal", "portal-backend", "mutter")
            return 1
        ok = True
        if declined.stdout.strip() != "false":
            print(f"a declined dialog pasted: {declined.stdout!r} {declined.stderr[-2000:]}")
            ok = False
        if allowed.stdout.strip() != "true":
            print(f"an allowed paste answered {allowed.stdout!r}: {allowed.stderr[-2000:]}")
            ok = False
        if "accessibility" not in selected.stdout or "words to read" not in selected.stdout:
            print(f"the selection was not read through the accessibility bus: {selected.stdout!r}"
                  f" {selected.stderr[-2000:]}")
            ok = False
        print("\n".join(line for line in timed.stderr.splitlines() if " took " in line))
        if "text/plain 12 bytes" not in copied.stdout and "text/plain;charset=utf-8 12 bytes" not in copied.stdout:
            print(f"the Wayland window's copy did not reach X11's CLIPBOARD: {copied.stdout!r}")
            ok = False
        window_log = session.log("window")
        if "not pasted" in window_log:
            print("the declined text reached the window")
            ok = False
        if session.log("driver").count("answered") < 2:
            print("the dialog was not asked at each start:\n" + session.log("driver"))
            ok = False
        print(window_log)
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
