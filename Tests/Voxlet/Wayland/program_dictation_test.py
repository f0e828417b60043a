"""The whole program's dictation and Read on headless GNOME (mutter with
XWayland, the GNOME portal, the accessibility bus), with the tests' generated
models and speech played to the program's sound server:

- declined: `voxlet --toggle-listen` starts a recording and the portal's
  consent dialog, answered Cancel through the accessibility bus; the speech,
  the second toggle: the transcript stays on the clipboard (read by a Wayland
  client) with its notice, and nothing reaches the focused Wayland window;
- allowed, in a second start of the program (a refusal is not asked again in
  a run): the dialog answered Share, and the transcript arrives in the
  focused Wayland window through the portal's keyboard;
- then, in that run, `voxlet --read-selection` over a Wayland window's
  selection: the program reads it through the accessibility bus and speaks
  it, and the user's clipboard (a Wayland client's) is what it was.

Usage: program_dictation_test.py VOXLET VOXLET_TEST_WINDOW FIXTURES
"""

import os
import sys
import time

import session_program as program
from wayland_session import SessionError, WaylandSession

WAYLAND_WINDOW = {"QT_QPA_PLATFORM": "wayland", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                  "ASAN_OPTIONS": "detect_leaks=0"}
USER_CLIPBOARD = "the user's own words"
# The program's log lines a passing run prints.
SHOWN = ("HUDService:", "RemoteDesktop:", "Listen:", "TES:", "AudioEngine: Speak called")


class Journey:
    def __init__(self, session, voxlet, window, models):
        self.session, self.voxlet, self.window, self.models = session, voxlet, window, models
        self.speech = program.known_speech(os.path.join(session.home, "speech.wav"))

    def log_since(self, offset):
        return program.program_log(self.session)[offset:]

    def wait_logged(self, offset, line, timeout, what):
        self.session.wait_for(lambda: line in self.log_since(offset), timeout, what)

    def focused_window(self, name, *arguments):
        self.session.start(name, [self.window, *arguments], WAYLAND_WINDOW)
        self.session.wait_for(lambda: "ready" in self.session.log(name), 30, f"the Wayland window {name}")
        time.sleep(0.5)

    def command(self, flag):
        said = self.session.run([self.voxlet, flag], program.program_environment(self.models))
        if said.returncode != 0:
            raise SessionError(f"voxlet {flag} answered {said.returncode}: {said.stderr[-1000:]}")

    def answers(self):
        return self.session.log("driver").count("answered")

    def dictate(self, offset):
        """Toggle, the consent dialog answered, speech, toggle; returns once
        the transcript was delivered (its notice logged)."""
        answered = self.answers()
        self.command("--toggle-listen")
        self.wait_logged(offset, "HUDService: recordingStarted", 20, "the recording's start")
        self.session.wait_for(lambda: self.answers() > answered, 30, "the consent dialog's answer")
        time.sleep(0.3)
        program.speak(self.session, self.speech)
        time.sleep(0.3)
        self.command("--toggle-listen")
        self.session.wait_for(lambda: any(notice in self.log_since(offset) for notice in
                                          ("HUDService: copiedToClipboard", "HUDService: insertedIntoActiveField")),
                              60, "the transcript's delivery")

    def clipboard(self):
        return self.session.run(["wl-paste", "--no-newline"]).stdout


def declined(journey, failures):
    session = journey.session
    open(os.path.join(session.home, "decline"), "w").close()
    journey.focused_window("window-declined")
    offset = len(program.program_log(session))
    running = program.start_program(session, journey.voxlet, journey.models)
    journey.dictate(offset)
    os.remove(os.path.join(session.home, "decline"))
    said = journey.log_since(offset)
    if "HUDService: copiedToClipboard" not in said or "HUDService: insertedIntoActiveField" in said:
        failures.append("a declined dialog did not leave the notice that the transcript is on the clipboard")
    # Declined before the transcript came: the run's reading says so, and no
    # key is tried; declined later: the paste finds no keys.
    if ("the desktop refused remote interaction until Voxlet starts again" not in said and
            "Listen: No paste keys can reach the target; the transcript stays on the clipboard" not in said):
        failures.append("a declined dialog did not log why nothing was pasted")
    time.sleep(1)
    if "text:" in session.log("window-declined"):
        failures.append("a declined dialog typed into the Wayland window:\n" + session.log("window-declined"))
    if journey.clipboard() != program.KNOWN_TRANSCRIPT:
        failures.append(f"the clipboard of a Wayland client holds {journey.clipboard()!r}, not the transcript")
    ended = program.stop_program(session, running)
    if ended:
        failures.append(ended)


def allowed_and_read(journey, failures):
    session = journey.session
    journey.focused_window("window-allowed")
    offset = len(program.program_log(session))
    running = program.start_program(session, journey.voxlet, journey.models)
    journey.dictate(offset)
    pasted = f"text: {program.KNOWN_TRANSCRIPT}"
    try:
        session.wait_for(lambda: pasted in session.log("window-allowed"), 10, "the transcript in the Wayland window")
    except SessionError as error:
        failures.append(f"{error}: {session.log('window-allowed')!r}\n{journey.log_since(offset)[-3000:]}")
    if "HUDService: insertedIntoActiveField" not in journey.log_since(offset):
        failures.append("an allowed paste did not say Inserted")

    # What the user copied in a Wayland program, then a selection in another
    # Wayland window, read by the running program.
    journey.focused_window("copying", "--text", USER_CLIPBOARD, "--select", "--copy")
    try:
        session.wait_for(lambda: journey.clipboard() == USER_CLIPBOARD, 10, "the user's clipboard")
    except SessionError as error:
        raise SessionError(f"{error}: a Wayland client reads {journey.clipboard()!r}") from None
    journey.focused_window("selecting", "--text", "words to read aloud", "--select")
    reading = len(program.program_log(session))
    journey.command("--read-selection")
    try:
        journey.wait_logged(reading, "AudioEngine: Speak called: words to read aloud", 30, "the selection spoken")
    except SessionError as error:
        failures.append(f"{error}:\n{journey.log_since(reading)[-3000:]}")
    if "TES: Via Accessibility API" not in journey.log_since(reading):
        failures.append("the selection was not read through the accessibility bus:\n" + journey.log_since(reading))
    if journey.clipboard() != USER_CLIPBOARD:
        failures.append(f"Read changed the user's clipboard to {journey.clipboard()!r}")
    ended = program.stop_program(session, running)
    if ended:
        failures.append(ended)


def main():
    voxlet, window_program, fixtures = sys.argv[1:4]
    failures = []
    with WaylandSession("voxwldictate") as session:
        try:
            session.start_bus()
            voxlet = program.install_program(session, voxlet)
            window = session.copy_program(window_program)
            models = program.install_models(session, fixtures)
            program.start_consenting_gnome(session)
            program.start_pulse(session)
            program.hear_what_is_played(session)
            journey = Journey(session, voxlet, window, models)
            declined(journey, failures)
            allowed_and_read(journey, failures)
        except SessionError as error:
            failures.append(str(error))
            for name in ("driver", "voxlet", "portal", "portal-backend", "mutter"):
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
