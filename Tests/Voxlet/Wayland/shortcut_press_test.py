"""GNOME's own shortcuts start and stop a dictation: headless gnome-shell with
gnome-settings-daemon's media keys, the whole program running, its custom
shortcuts written by the program's own code (voxlet-desktop shortcuts, as the
"Add to Desktop Shortcuts" button writes them), then Super+Alt+5 pressed
through mutter's remote-desktop API: the desktop runs `voxlet
--toggle-listen`, which the running program takes; the recording starts, and
a second press stops it.

Usage: shortcut_press_test.py VOXLET VOXLET_DESKTOP FIXTURES
"""

import glob
import os
import re
import sys

import session_program as program
from wayland_session import SessionError, WaylandSession, fail_or_skip


def start_gnome_shell(session):
    """gnome-shell as a headless compositor with XWayland. It wants a system
    bus; a second private bus of the user serves as one."""
    system_bus = os.path.join(session.runtime, "system-bus")
    session.start("system-bus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 f"--address=unix:path={system_bus}"])
    session.wait_for(lambda: os.path.exists(system_bus), 20, "the stand-in system bus")
    session.environment["DBUS_SYSTEM_BUS_ADDRESS"] = f"unix:path={system_bus}"
    session.start("gnome-shell", ["gnome-shell", "--headless", "--virtual-monitor", "1280x720", "--wayland",
                                  "--wayland-display", "wl-voxlet", "--sm-disable"])
    try:
        display = session.wait_for(lambda: re.search(r"Using public X11 display (:\d+)", session.log("gnome-shell")),
                                   40, "gnome-shell's X display")
    except SessionError:
        fail_or_skip("gnome-shell did not start:\n" + session.log("gnome-shell"))
    cookie = session.wait_for(lambda: glob.glob(os.path.join(session.runtime, ".mutter-Xwaylandauth.*")), 10,
                              "XWayland's cookie")
    session.environment.update({"WAYLAND_DISPLAY": "wl-voxlet", "DISPLAY": display.group(1), "XAUTHORITY": cookie[0],
                                "XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "GNOME"})
    session.wait_for(lambda: "GNOME Shell started" in session.log("gnome-shell"), 90, "gnome-shell's start")


def grabbed(session):
    """Whether the media-keys daemon took Voxlet's shortcuts and the shell
    grabbed their keys (its debug lines)."""
    log = session.log("media-keys")
    added = log.rfind("Adding new custom key binding /org/gnome/settings-daemon/plugins/media-keys/"
                      "custom-keybindings/voxlet-")
    return added >= 0 and "Grab call completed!" in log[added:]


def recordings(session):
    return program.program_log(session).count("HUDService: recordingStarted")


def main():
    voxlet, desktop_tool, fixtures = sys.argv[1:4]
    with WaylandSession("voxwlshell") as session:
        try:
            session.start_bus()
            voxlet = program.install_program(session, voxlet)
            desktop = session.copy_program(desktop_tool)
            models = program.install_models(session, fixtures)
            start_gnome_shell(session)
            program.start_keyboard(session)
            program.start_pulse(session)
            session.start("media-keys", ["/usr/libexec/gsd-media-keys"], {"G_MESSAGES_DEBUG": "all"})
            running = program.start_program(session, voxlet, models)
            written = session.run([desktop, "shortcuts", voxlet], program.program_environment(models))
            listen = f"Voxlet Listen: <Super><Alt>5: {voxlet} --toggle-listen"
            if listen not in written.stdout.splitlines():
                raise SessionError(f"the shortcuts were not written: {written.stdout!r} {written.stderr[-2000:]}")
            session.wait_for(lambda: grabbed(session), 30, "the desktop's grab of the new shortcuts")
            program.press(session, program.SUPER_ALT_5)
            session.wait_for(lambda: recordings(session) >= 1, 40, "the dictation's start")
            started = program.program_log(session)
            program.press(session, program.SUPER_ALT_5)
            session.wait_for(lambda: "HUDService: transcribing" in program.program_log(session)[len(started):], 40,
                             "the dictation's end")
            ended = program.stop_program(session, running)
            # The commands the desktop ran wrote to its daemon's output.
            if "Sanitizer" in session.log("media-keys"):
                ended = "a command the desktop ran:\n" + session.log("media-keys")[-3000:]
        except SessionError as error:
            print(f"FAILED: {error}")
            for name in ("media-keys", "keyboard", "voxlet", "gnome-shell"):
                try:
                    print(f"--- {name}\n" + session.log(name)[-3000:])
                except FileNotFoundError:
                    pass
            print("--- program log\n" + program.program_log(session)[-3000:])
            return 1
        print(written.stdout)
        print("\n".join(line for line in program.program_log(session).splitlines()
                        if "HUDService" in line))
        if ended:
            print(ended)
            return 1
        return 0


if __name__ == "__main__":
    sys.exit(main())
