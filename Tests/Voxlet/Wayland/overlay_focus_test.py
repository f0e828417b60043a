"""The overlay keeps the focus away on headless GNOME (mutter with XWayland):
a focused Wayland Qt window gets a key typed through mutter's remote-desktop
API; then the whole program (on XWayland by its own choice) starts a
dictation from its command route, its recording overlay is on screen as an
X window, and the next key typed still arrives in the Wayland window.

Usage: overlay_focus_test.py VOXLET VOXLET_TEST_WINDOW FIXTURES
"""

import sys

import session_program as program
from wayland_session import SessionError, WaylandSession

WAYLAND_WINDOW = {"QT_QPA_PLATFORM": "wayland", "ASAN_OPTIONS": "detect_leaks=0"}


def typed(session, symbol, text):
    program.press(session, symbol)
    session.wait_for(lambda: f"key: {text}" in session.log("window"), 5, f"the key {text} in the Wayland window")


def overlay_windows(session):
    found = session.run(["xdotool", "search", "--onlyvisible", "--classname", "voxlet"])
    return found.stdout.split()


def main():
    voxlet, window_program, fixtures = sys.argv[1:4]
    with WaylandSession("voxwlfocus") as session:
        try:
            session.start_bus()
            voxlet = program.install_program(session, voxlet)
            window = session.copy_program(window_program)
            models = program.install_models(session, fixtures)
            session.start_mutter()
            program.start_keyboard(session)
            program.start_pulse(session)
            session.start("window", [window], WAYLAND_WINDOW)
            session.wait_for(lambda: "ready" in session.log("window"), 30, "the focused Wayland window")
            typed(session, "62", "B")
            before = overlay_windows(session)
            running = program.start_program(session, voxlet, models)
            toggled = session.run([voxlet, "--toggle-listen"], program.program_environment(models))
            session.wait_for(lambda: "HUDService: recordingStarted" in program.program_log(session), 20,
                             f"the recording overlay (the command said {toggled.stderr[-500:]!r})")
            shown = session.wait_for(lambda: [w for w in overlay_windows(session) if w not in before], 10,
                                     "the overlay mapped on XWayland")
            typed(session, "61", "A")
            still = [w for w in overlay_windows(session) if w in shown]
            ended = program.stop_program(session, running)
        except SessionError as error:
            print(f"FAILED: {error}")
            for name in ("window", "keyboard", "voxlet", "mutter"):
                try:
                    print(f"--- {name}\n" + session.log(name)[-3000:])
                except FileNotFoundError:
                    pass
            print("--- program log\n" + program.program_log(session)[-3000:])
            return 1
        print(session.log("window"))
        if not still:
            print("the overlay was gone before the key was typed: the test proved nothing")
            return 1
        print(f"overlay windows {shown}; the key typed after it arrived in the Wayland window")
        if ended:
            print(ended)
            return 1
        return 0


if __name__ == "__main__":
    sys.exit(main())
