"""A paste through the compositor's virtual keyboard on headless sway (with
XWayland, where the program runs): the desktop services, run as
voxlet-desktop does, post Ctrl+V with Voxlet's own keymap into a focused
Wayland Qt window, which the accessibility bus names as the target, and a
read-only window that takes the keys but never asks for the text gets a
paste that answers false; the lines setup
shows for sway's configuration, given to sway, run Listen's command from
Super+Alt+5. The seat has no keyboard of its own: one virtual keyboard (wtype's) is kept
alive for the whole run, so Wayland windows get the keyboard focus.

sway does not bridge an unfocused X client's clipboard: the text the window
pastes is the one the desktop services put on their own clipboard, offered
over data-control on a Wayland connection of their own.

Usage: virtual_keyboard_test.py VOXLET_DESKTOP VOXLET_TEST_WINDOW VOXLET_PERMISSIONS
"""

import os
import sys

from wayland_session import SessionError, WaylandSession


def main():
    desktop_tool, window_program, permissions_tool = sys.argv[1], sys.argv[2], sys.argv[3]
    with WaylandSession("voxwlvkbd") as session:
        try:
            session.start_bus()
            desktop = session.copy_program(desktop_tool)
            window = session.copy_program(window_program)
            permissions = session.copy_program(permissions_tool)
            session.start_sway(xwayland=True)
            session.start("accessibility-bus", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
            session.start("keep-keyboard", ["wtype", "-s", "800000", ""])
            tool = {"QT_QPA_PLATFORM": "xcb", "ASAN_OPTIONS": "detect_leaks=0", "IS_RUNNING_TESTS": "true"}
            routes = session.run([permissions], tool, timeout=60)
            session.start("window", [window], {"QT_QPA_PLATFORM": "wayland", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                                               "ASAN_OPTIONS": "detect_leaks=0"})
            session.wait_for(lambda: "ready" in session.log("window"), 30, "the focused Wayland window")
            text = "dictated on sway"
            pasted = session.run([desktop, "paste", text, "--delay", "1"], tool, timeout=120)
            session.wait_for(lambda: f"text: {text}" in session.log("window"), 10, "the pasted text")
            # A window that takes the keys but pastes nothing never asks the
            # services' data-control clipboard for the text: no "Inserted".
            session.start("read-only", [window, "--read-only"],
                          {"QT_QPA_PLATFORM": "wayland", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                           "ASAN_OPTIONS": "detect_leaks=0"})
            session.wait_for(lambda: "ready" in session.log("read-only"), 30, "the read-only Wayland window")
            unseen = session.run([desktop, "paste", "never asked for", "--delay", "1"], tool, timeout=120)
            session.wait_for(lambda: "key: Ctrl+V" in session.log("read-only"), 10, "the keys in the read-only window")
            # The lines setup shows, given to sway as they are (with a
            # program that notes its argument): Super+Alt+5 runs Listen's
            # command at its release.
            noted = os.path.join(session.runtime, "noted")
            program = os.path.join(session.programs, "bin", "note")
            with open(program, "w") as file:
                file.write(f"#!/bin/sh\necho \"$1\" >> {noted}\n")
            os.chmod(program, 0o755)
            bindings = session.run([desktop, "bindings", program], tool, timeout=60).stdout.splitlines()
            bound = [session.run(["swaymsg", line], timeout=20) for line in bindings[1:]]
            typed = session.run(["wtype", "-M", "logo", "-M", "alt", "-k", "5", "-m", "alt", "-m", "logo"], timeout=20)
            if any(result.returncode != 0 for result in bound) or typed.returncode != 0:
                raise SessionError(f"sway refused the lines: {[result.stdout for result in bound]} {typed.stderr}")
            session.wait_for(lambda: os.path.exists(noted) and "--toggle-listen" in open(noted).read(), 10,
                             "Listen's command from sway's binding")
        except SessionError as error:
            print(f"FAILED: {error}")
            session.print_logs("window", "keep-keyboard", "sway")
            return 1
        ok = True
        if bindings[:2] != ["# Voxlet, in ~/.config/sway/config",
                            f"bindsym --release Mod4+Alt+5 exec {program} --toggle-listen"]:
            print(f"the lines for sway: {bindings}")
            ok = False
        if "--read-selection" in open(noted).read():
            print("Read's command ran from Listen's keys")
            ok = False
        if "posted keys: the compositor's virtual keyboard" not in routes.stdout:
            print(f"the routes do not name the virtual keyboard:\n{routes.stdout}{routes.stderr[-2000:]}")
            ok = False
        if pasted.stdout.strip() != "true":
            print(f"the paste answered {pasted.stdout!r}: {pasted.stderr[-3000:]}")
            ok = False
        if unseen.stdout.strip() != "false":
            print(f"the paste nobody asked for answered {unseen.stdout!r}: {unseen.stderr[-3000:]}")
            ok = False
        if "text: " in session.log("read-only"):
            print(f"the read-only window changed:\n{session.log('read-only')}")
            ok = False
        window_log = session.log("window")
        # The keys arrive as the chord Voxlet meant, from its own keymap.
        if "key: Ctrl+V" not in window_log:
            print("the window did not get Ctrl+V")
            ok = False
        print(window_log)
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
