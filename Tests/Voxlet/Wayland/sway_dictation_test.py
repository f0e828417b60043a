"""The whole program's dictation on headless sway (with XWayland, where the
program runs by its own choice), with the tests' generated models and speech
played to the program's sound server:

- the user's clipboard is a Wayland program's (wl-copy, with its text types);
- `voxlet --toggle-listen` starts a recording; its overlay is on screen as an
  X window, and a key typed still reaches the focused Wayland Qt window;
- the speech, the second toggle: the transcript arrives in that window through
  the compositor's virtual keyboard, from the program's own clipboard
  (data-control on its own Wayland connection: sway does not bridge an
  unfocused X client's clipboard, and nothing else offers the transcript),
  which a Wayland client then reads.

The seat has no keyboard of its own: one virtual keyboard (wtype's) is kept
alive for the whole run, so Wayland windows get the keyboard focus.

Usage: sway_dictation_test.py VOXLET VOXLET_TEST_WINDOW FIXTURES
"""

import os
import sys
import time

import session_program as program
from wayland_session import SessionError, WaylandSession

WAYLAND_WINDOW = {"QT_QPA_PLATFORM": "wayland", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                  "ASAN_OPTIONS": "detect_leaks=0"}
USER_CLIPBOARD = "the user's own words"
SHOWN = ("HUDService:", "Listen:")


def overlay_windows(session):
    return session.run(["xdotool", "search", "--onlyvisible", "--classname", "voxlet"]).stdout.split()


def clipboard(session):
    return session.run(["wl-paste", "--no-newline"], timeout=20).stdout


def command(session, voxlet, models, flag):
    said = session.run([voxlet, flag], program.program_environment(models))
    if said.returncode != 0:
        raise SessionError(f"voxlet {flag} answered {said.returncode}: {said.stderr[-1000:]}")


def dictation(session, voxlet, window, models, failures):
    speech = program.known_speech(os.path.join(session.home, "speech.wav"))
    session.start("wl-copy", ["wl-copy", "--foreground", USER_CLIPBOARD])
    session.wait_for(lambda: clipboard(session) == USER_CLIPBOARD, 20, "the user's clipboard")
    session.start("window", [window], WAYLAND_WINDOW)
    session.wait_for(lambda: "ready" in session.log("window"), 30, "the focused Wayland window")
    time.sleep(0.5)
    before = overlay_windows(session)
    offset = len(program.program_log(session))
    running = program.start_program(session, voxlet, models)
    command(session, voxlet, models, "--toggle-listen")
    session.wait_for(lambda: "HUDService: recordingStarted" in program.program_log(session)[offset:], 20,
                     "the recording's start")
    shown = session.wait_for(lambda: [w for w in overlay_windows(session) if w not in before], 10,
                             "the overlay mapped on XWayland")
    # A key that leaves the field's text as it is.
    typed = session.run(["wtype", "-k", "Right"], timeout=20)
    try:
        session.wait_for(lambda: "key: Right" in session.log("window"), 5, "the key in the Wayland window")
    except SessionError as error:
        failures.append(f"with the overlay on screen, {error} (wtype: {typed.stderr})")
    if not [w for w in overlay_windows(session) if w in shown]:
        failures.append("the overlay was gone before the key was typed: the focus check proved nothing")
    time.sleep(0.3)
    program.speak(session, speech)
    time.sleep(0.3)
    command(session, voxlet, models, "--toggle-listen")
    session.wait_for(lambda: any(notice in program.program_log(session)[offset:] for notice in
                                 ("HUDService: copiedToClipboard", "HUDService: insertedIntoActiveField")),
                     60, "the transcript's delivery")
    try:
        session.wait_for(lambda: f"text: {program.KNOWN_TRANSCRIPT}" in session.log("window"), 10,
                         "the transcript in the Wayland window")
    except SessionError as error:
        failures.append(f"{error}: {session.log('window')!r}\n{program.program_log(session)[offset:][-3000:]}")
    said = program.program_log(session)[offset:]
    if "HUDService: insertedIntoActiveField" not in said:
        failures.append("the paste did not say Inserted")
    if "key: Ctrl+V" not in session.log("window"):
        failures.append("the window did not get Ctrl+V")
    if clipboard(session) != program.KNOWN_TRANSCRIPT:
        failures.append(f"a Wayland client reads {clipboard(session)!r} on the clipboard, not the transcript")
    return running


def main():
    voxlet, window_program, fixtures = sys.argv[1:4]
    failures = []
    with WaylandSession("voxwlswaydict") as session:
        try:
            session.start_bus()
            voxlet = program.install_program(session, voxlet)
            window = session.copy_program(window_program)
            models = program.install_models(session, fixtures)
            session.start_sway(xwayland=True)
            session.start("accessibility-bus", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
            session.start("keep-keyboard", ["wtype", "-s", "800000", ""])
            program.start_pulse(session)
            program.hear_what_is_played(session)
            running = dictation(session, voxlet, window, models, failures)
            ended = program.stop_program(session, running)
            if ended:
                failures.append(ended)
        except SessionError as error:
            failures.append(str(error))
            for name in ("window", "voxlet", "wl-copy", "sway"):
                try:
                    failures.append(f"--- {name}\n" + session.log(name)[-3000:])
                except FileNotFoundError:
                    pass
            failures.append("--- program log\n" + program.program_log(session)[-4000:])
        shown = [line for line in program.program_log(session).splitlines() if any(mark in line for mark in SHOWN)]
    if failures:
        print("FAILED:\n" + "\n".join(failures))
        return 1
    print("\n".join(shown))
    return 0


if __name__ == "__main__":
    sys.exit(main())
