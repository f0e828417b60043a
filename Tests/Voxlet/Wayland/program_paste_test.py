"""The whole program's dictation on headless sway or kwin_wayland (each with
XWayland, where the program runs by its own choice), with the tests'
generated models and speech played to the program's sound server:

- the user's clipboard is a Wayland program's (wl-copy, with its text types);
- `voxlet --toggle-listen` starts a recording; its overlay is on screen as an
  X window, and a key typed still reaches the focused Wayland Qt window;
- the speech, the second toggle: the transcript arrives in that window, from
  the program's own clipboard (data-control on its own Wayland connection:
  neither compositor bridges an unfocused X client's clipboard, and nothing
  else offers the transcript), which a Wayland client then reads.

On sway the keys go through the compositor's virtual keyboard; the seat has no
keyboard of its own, so one virtual keyboard (wtype's) is kept alive for the
whole run and types the test's own key. On kwin they go through the
RemoteDesktop portal (KDE's backend), as does the test's own key.

Usage: program_paste_test.py sway|kwin VOXLET VOXLET_TEST_WINDOW FIXTURES
"""

import os
import shutil
import sys
import time

import session_program as program
from wayland_session import SessionError, WaylandSession

WAYLAND_WINDOW = {"QT_QPA_PLATFORM": "wayland", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                  "ASAN_OPTIONS": "detect_leaks=0"}
USER_CLIPBOARD = "the user's own words"
SHOWN = ("HUDService:", "Listen:", "RemoteDesktop:")
HERE = os.path.dirname(os.path.abspath(__file__))


def start_sway(session):
    session.start_sway(xwayland=True)
    session.start("accessibility-bus", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    session.start("keep-keyboard", ["wtype", "-s", "800000", ""])
    return lambda: session.run(["wtype", "-k", "Right"], timeout=20)


def start_kwin(session):
    presser = os.path.join(session.programs, "bin", "portal_keys.py")
    shutil.copy(os.path.join(HERE, "portal_keys.py"), presser)
    os.chmod(presser, 0o755)
    session.start_kwin(xwayland=True)
    # The accessibility bus runs before the portals, so a dialog they show
    # reaches it.
    session.start("accessibility-bus", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    session.start_portals("kde")
    return lambda: session.run(["/usr/bin/python3", presser, "ff53"], timeout=60)


# Each compositor's start (what it answers types the Right key), and whether
# the program's keys go through the RemoteDesktop portal there.
COMPOSITORS = {"sway": (start_sway, False), "kwin": (start_kwin, True)}


def overlay_windows(session):
    return session.run(["xdotool", "search", "--onlyvisible", "--classname", "voxlet"]).stdout.split()


def clipboard(session):
    return session.run(["wl-paste", "--no-newline"], timeout=20).stdout


def command(session, voxlet, models, flag):
    said = session.run([voxlet, flag], program.program_environment(models))
    if said.returncode != 0:
        raise SessionError(f"voxlet {flag} answered {said.returncode}: {said.stderr[-1000:]}")


def dictation(session, voxlet, window, models, compositor, failures):
    start, through_portal = COMPOSITORS[compositor]
    type_key = start(session)
    program.start_pulse(session)
    program.hear_what_is_played(session)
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
    typed = type_key()
    try:
        session.wait_for(lambda: "key: Right" in session.log("window"), 5, "the key in the Wayland window")
    except SessionError as error:
        failures.append(f"with the overlay on screen, {error} ({typed.stdout}{typed.stderr})")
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
    if ("RemoteDesktop: granted" in said) != through_portal:
        failures.append(f"the keys on {compositor} did not take the road expected (through the portal: {through_portal})")
    if "key: Ctrl+V" not in session.log("window"):
        failures.append("the window did not get Ctrl+V")
    if clipboard(session) != program.KNOWN_TRANSCRIPT:
        failures.append(f"a Wayland client reads {clipboard(session)!r} on the clipboard, not the transcript")
    return running


def main():
    compositor, voxlet, window_program, fixtures = sys.argv[1:5]
    failures = []
    with WaylandSession(f"voxwlpaste{compositor}") as session:
        try:
            session.start_bus()
            voxlet = program.install_program(session, voxlet)
            window = session.copy_program(window_program)
            models = program.install_models(session, fixtures)
            running = dictation(session, voxlet, window, models, compositor, failures)
            ended = program.stop_program(session, running)
            if ended:
                failures.append(ended)
        except SessionError as error:
            failures.append(str(error))
            for name in ("window", "voxlet", "wl-copy", "portal", "portal-backend", compositor):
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
