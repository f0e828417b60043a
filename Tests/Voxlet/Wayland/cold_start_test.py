"""`voxlet --toggle-listen` with no instance running on a headless compositor,
as the desktop's shortcut runs it (sway's `bindsym ... exec`, GNOME's custom
shortcut): the session bus starts the program from its service file. First
with no display in the bus's activation environment, as a login that never
ran dbus-update-activation-environment leaves it: the program the bus
starts says so and leaves, and the command starts it itself with its own
environment. Then with the session's display there, when the bus's start is
the one that runs. Each time the program records once it has read its
models (the first a first run: no hasCompletedSetup written), never says
"Models missing from disk", the command exits 0, and ps names the program
`voxlet`. On GNOME (mutter with its portal, whose consent dialog the
session's user answers) the dialog is asked for only once the program was
ready for the command.

Usage: cold_start_test.py sway|mutter VOXLET FIXTURES
"""

import os
import re
import signal
import sys
import time

import session_program as program
from wayland_session import SessionError, WaylandSession

SHOWN = ("HUDService:", "VoxletApp: Ready", "ModelManager: All models ready.", "RemoteDesktop:")
DISPLAY_NAMES = ("WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP")


def start_sway(session):
    session.start_sway(xwayland=True)
    session.start("keep-keyboard", ["wtype", "-s", "800000", ""])


COMPOSITORS = {"sway": start_sway, "mutter": program.start_consenting_gnome}


def install_service(session, voxlet):
    """The D-Bus service file where the session bus of the user looks, as
    `cmake --install` to ~/.local puts it."""
    folder = os.path.join(session.environment["XDG_DATA_HOME"], "dbus-1", "services")
    session.run(["mkdir", "-p", folder])
    path = os.path.join(folder, "com.voxlet.Voxlet.service")
    with open(path, "w") as file:
        file.write(f"[D-BUS Service]\nName=com.voxlet.Voxlet\nExec={voxlet}\n")
    os.chmod(path, 0o644)


def write_first_run_settings(session):
    folder = os.path.join(session.environment["XDG_CONFIG_HOME"], "Voxlet")
    session.run(["mkdir", "-p", folder])
    with open(os.path.join(folder, "settings.json"), "w") as file:
        file.write('{"selectedVoiceID": "F1", "enableDebugLogging": true, "selectedTranscriptionEngine": "parakeet"}')
    os.chmod(os.path.join(folder, "settings.json"), 0o644)


def name_owner(session):
    said = session.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                        "string:com.voxlet.Voxlet"]).stdout
    found = re.search(r"uint32 (\d+)", said)
    return int(found.group(1)) if found else None


def ended(pid):
    try:
        with open(f"/proc/{pid}/stat") as file:
            return file.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def cold_command(session, voxlet, models, failures, what):
    """The command with no instance running; the started program's pid."""
    offset = len(program.program_log(session))
    said = session.run([voxlet, "--toggle-listen"], program.program_environment(models), timeout=120)
    if said.returncode != 0:
        raise SessionError(f"{what}: voxlet --toggle-listen answered {said.returncode}: {said.stderr[-2000:]}")
    pid = name_owner(session)
    if pid is None:
        raise SessionError(f"{what}: nobody holds the name after the command")
    session.wait_for(lambda: "HUDService: recordingStarted" in program.program_log(session)[offset:], 60,
                     f"{what}: the recording's start")
    log = program.program_log(session)[offset:]
    ready = log.find("VoxletApp: Ready for commands")
    if ready < 0 or ready > log.find("HUDService: recordingStarted"):
        failures.append(f"{what}: the command was acted on before the program was ready:\n{log[-3000:]}")
    asked = log.find("RemoteDesktop: asking")
    if 0 <= asked < ready:
        failures.append(f"{what}: the consent dialog was asked for before the program was ready:\n{log[-3000:]}")
    comm = session.run(["ps", "-o", "comm=", "-p", str(pid)]).stdout.strip()
    if comm != "voxlet":
        failures.append(f"{what}: ps names the program {comm!r}")
    time.sleep(0.5)
    stop = session.run([voxlet, "--toggle-listen"], program.program_environment(models), timeout=120)
    if stop.returncode != 0:
        failures.append(f"{what}: the second command answered {stop.returncode}: {stop.stderr[-1000:]}")
    session.wait_for(lambda: "HUDService: transcribing" in program.program_log(session)[offset:], 60,
                     f"{what}: the dictation's end")
    log = program.program_log(session)[offset:]
    if "Models missing from disk" in log or "HUDService: modelsMissing" in log:
        failures.append(f"{what}: the program said the models are missing:\n{log[-3000:]}")
    return said, pid


def end(session, pid, failures, what):
    os.kill(pid, signal.SIGTERM)
    try:
        session.wait_for(lambda: ended(pid), 30, f"{what}: the program's end after SIGTERM")
    except SessionError as error:
        failures.append(str(error))


def main():
    compositor, voxlet, fixtures = sys.argv[1:4]
    failures = []
    with WaylandSession(f"voxwlcold{compositor}") as session:
        try:
            voxlet = program.install_program(session, voxlet)
            models = program.install_models(session, fixtures)
            install_service(session, voxlet)
            # A login's bus: started before the compositor, so the programs
            # it starts have no display unless the session tells it one.
            session.start_bus()
            session.run(["dbus-update-activation-environment"] +
                        [f"{name}={value}" for name, value in program.program_environment(models).items()])
            COMPOSITORS[compositor](session)
            program.start_pulse(session)
            # What starting the portals told the bus is taken back.
            session.run(["dbus-update-activation-environment"] + [f"{name}=" for name in DISPLAY_NAMES])

            write_first_run_settings(session)
            said, pid = cold_command(session, voxlet, models, failures, "without a display for the bus")
            # A compositor at the default socket is found without a name.
            if session.environment["WAYLAND_DISPLAY"] == "wayland-0":
                if said.stderr:
                    failures.append(f"the bus's start at the default socket said: {said.stderr!r}")
            elif "Voxlet could not be started by the session bus" not in said.stderr:
                failures.append(f"the bus's start without a display did not fail as expected: {said.stderr!r}")
            end(session, pid, failures, "without a display for the bus")

            session.run(["dbus-update-activation-environment"] +
                        [name for name in DISPLAY_NAMES + ("SWAYSOCK",) if session.environment.get(name)])
            program.write_settings(session)
            said, pid = cold_command(session, voxlet, models, failures, "with the display for the bus")
            if said.stderr:
                failures.append(f"the bus's start with the display said: {said.stderr!r}")
            end(session, pid, failures, "with the display for the bus")
        except SessionError as error:
            program.note_failure(session, failures, error, (compositor, "session-bus", "driver", "portal"))
        return program.outcome(session, failures, SHOWN)


if __name__ == "__main__":
    sys.exit(main())
