"""The program on a Wayland session without XWayland: weston's headless
backend (no seat). The program starts on Qt's wayland platform, its notices
reach the desktop's notification service (a stand-in on the test bus), each
replacing the one before, and its tray icon a stand-in panel's tray
(StatusNotifier), whose Quit ends it with status 0.

  nothing   nothing offered: the probe finds no road for keys, hot keys or
            the overlay; with the models on disk the setup window says what
            will not work and is finished through its button (clicked
            through the accessibility bus: there is no seat); the two
            commands' notices arrive and nothing claims a paste.
  portals   a stand-in portal with GlobalShortcuts and a RemoteDesktop of
            version 2 (the desktops that have them cannot run here): the
            hot keys are bound through it with the stored combinations, the
            desktop's release of Listen starts it (its notice arrives) and
            opens the keyboard session, whose restore token is kept and
            handed back at the next start.
  shapes    the same stand-in answering as real portals can: a binding never
            answered hands the hot keys on after its 3 s bound, a keyboard
            session the desktop ends (response 2) leaves none open and is
            asked again at the next command, a portal that leaves the bus
            mid-run ends its session, and one started again grants a new one;
            no portal session outlives the program.

Usage: weston_program_test.py nothing|portals|shapes VOXLET VOXLET_DESKTOP
"""

import itertools
import json
import os
import re
import shutil
import signal
import subprocess
import sys

from wayland_session import SessionError, WaylandSession

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
ASAN = {"ASAN_OPTIONS": "detect_leaks=0"}

NOTHING_LOG_LINES = [
    "Session: XWayland: none",
    "Session: posted keys: none on this desktop \u2014 transcripts stay on the clipboard",
    "Session: hot keys: none on this desktop",
    "Session: overlay: none; notices go to the notification service",
    "AppCompositionRoot: No XWayland for the overlay; its notices go to the notification service",
]

SHAPES_LOG_LINES = [
    "Session: posted keys: RemoteDesktop portal, asks once",
    "Session: hot keys: GlobalShortcuts portal",
    "GlobalShortcuts: BindShortcuts timed out after 3 s",
    "RemoteDesktop: the desktop ended the request",
    "RemoteDesktop: the portal left the bus",
    "RemoteDesktop: granted, kept for later starts",
]

PORTALS_LOG_LINES = [
    "Session: XWayland: none",
    "Session: posted keys: RemoteDesktop portal, asks once",
    "Session: hot keys: GlobalShortcuts portal",
    "GlobalShortcuts: 2 shortcut(s) bound",
    "RemoteDesktop: granted, kept for later starts",
]


def program_log(session):
    path = os.path.join(session.home, ".local/share/Voxlet/logs/app.log")
    try:
        with open(path, encoding="utf-8", errors="replace") as file:
            return file.read()
    except FileNotFoundError:
        return ""


def write_settings(session, text):
    folder = os.path.join(session.environment["XDG_CONFIG_HOME"], "Voxlet")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "settings.json"), "w") as file:
        file.write(text)
    for path in (session.environment["XDG_CONFIG_HOME"], folder, os.path.join(folder, "settings.json")):
        os.chown(path, session.uid, session.gid)


def notices(session):
    return [line for line in session.log("notifications").splitlines() if line.startswith("notify ")]


def copy_script(session, name):
    target = os.path.join(session.programs, "bin", name)
    shutil.copy(os.path.join(HERE, name), target)
    os.chmod(target, 0o755)
    return target


class Program:
    """The program as a user starts it (its bus entries served)."""

    def __init__(self, session, path):
        self.session, self.path = session, path
        self.environment = dict(ASAN, IS_RUNNING_TESTS="false")
        self.tray_host = None  # tray_host.py, where the user can run it
        self.process = None

    def start(self):
        offset = len(program_log(self.session))
        self.process = self.session.start("voxlet", [self.path], self.environment)
        self.session.wait_for(lambda: "Application did finish launching" in program_log(self.session)[offset:]
                              or self.process.poll() is not None, 90, "the program's launch")
        if self.process.poll() is not None:
            raise SessionError(f"the program ended with {self.process.returncode}:\n" + self.output()[-3000:])
        self.session.wait_for(lambda: "Session: probe read in" in program_log(self.session)[offset:], 30,
                              "the probe's lines")

    def end(self):
        """Quit in the tray's menu: the status it ends with (None while it
        still runs, then it is ended)."""
        tray = self.session.wait_for(lambda: re.findall(r"item (\S+) (\S+)", self.session.log("tray")), 30,
                                     "the tray icon")
        service, path = tray[-1]
        chosen = self.session.run(["/usr/bin/python3", self.tray_host, "quit", service, path], timeout=30)
        if "quit chosen" not in chosen.stdout:
            raise SessionError(f"Quit could not be chosen in the tray: {chosen.stdout} {chosen.stderr[-1000:]}")
        try:
            return self.process.wait(60)
        except subprocess.TimeoutExpired:
            self.process.send_signal(signal.SIGTERM)
            return None

    def output(self):
        return self.session.log("voxlet")


def notices_after(session, action, what):
    count = len(notices(session))
    action()
    session.wait_for(lambda: len(notices(session)) > count, 30, f"a notice after {what}")


SETUP_LIMIT = "Transcripts stay on the clipboard: paste them with Ctrl+V"


def install_models(session):
    """A small complete model stack in the program's models folder, as if
    downloaded before."""
    stack = os.path.join(session.root, "stack")
    subprocess.run([sys.executable, os.path.join(SOURCE, "Tools/modelhost/make_stack.py"), stack], check=True)
    shutil.copytree(os.path.join(stack, "models"), os.path.join(session.environment["XDG_DATA_HOME"], "Voxlet/models"))
    subprocess.run(["chown", "-R", f"{session.uid}:{session.gid}", session.home], check=True)


def nothing_offered(session, program, desktop, failures):
    """Nothing offered: setup finished by its button, the commands' notices,
    and no paste."""
    install_models(session)
    session.start("accessibility-bus", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    program.environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    program.start()
    clicked = session.run(["/usr/bin/python3", copy_script(session, "setup_driver.py"), "Start Using Voxlet",
                           SETUP_LIMIT], timeout=150)
    if "clicked" not in clicked.stdout:
        failures.append(f"the setup could not be finished: {clicked.stdout!r} {clicked.stderr[-1000:]}")
    if f"shown: {SETUP_LIMIT}" not in clicked.stdout:
        failures.append(f"the setup did not say what will not work: {clicked.stdout!r}")
    settings = os.path.join(session.environment["XDG_CONFIG_HOME"], "Voxlet", "settings.json")
    try:
        session.wait_for(lambda: json.load(open(settings)).get("hasCompletedSetup") is True, 20, "the finished setup")
    except SessionError as error:
        failures.append(str(error))
    # With no models on disk each command says so in a notice.
    for command in (["--toggle-listen"], ["--process-text", "words to read"]):
        def forward():
            forwarded = session.run([program.path] + command, ASAN, timeout=60)
            if forwarded.returncode != 0:
                failures.append(f"{command} exited {forwarded.returncode}: {forwarded.stderr[-1000:]}")
        notices_after(session, forward, command)
    # The desktop services on this session: no road posts the keys.
    pasted = session.run([desktop, "paste", "not pasted"], dict(ASAN, IS_RUNNING_TESTS="true"), timeout=60)
    if pasted.stdout.strip() != "false":
        failures.append(f"a paste on a session without keys answered {pasted.stdout!r}: {pasted.stderr[-1000:]}")
    return [program.end()]


def through_portals(session, program, failures):
    """The stand-in portal's shortcuts and keyboard, over two starts."""
    def portal_said():
        return session.log("portal").splitlines()

    def press(id):
        for method in ("Press", "Release"):
            session.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
                         "/org/freedesktop/portal/desktop", "--method", f"com.voxlet.StandIn.{method}", id])
    grant = os.path.join(session.environment["XDG_DATA_HOME"], "Voxlet", "RemoteDesktopGrant")
    statuses = []
    for start in (1, 2):
        program.start()
        session.wait_for(lambda: portal_said().count("ListShortcuts") >= start, 30, "the shortcuts read back")
        binds = [line for line in portal_said() if line.startswith("BindShortcuts")]
        # GNOME's and Plasma's default pair, offered as the desktop's triggers.
        if binds[-1] != "BindShortcuts listen=ALT+LOGO+5 readSelection=ALT+LOGO+6":
            failures.append(f"the shortcuts were offered as {binds[-1]!r}")
        # The desktop's release of Listen starts it: its notice arrives and
        # the keyboard is asked for.
        notices_after(session, lambda: press("listen"), "the desktop's release of Listen")
        session.wait_for(lambda: sum(line.startswith("Start ") for line in portal_said()) >= start, 30,
                         "the keyboard session")
        selections = [line for line in portal_said() if line.startswith("SelectDevices")]
        handed = "-" if start == 1 else "token-1"
        if selections[-1] != f"SelectDevices types=1 persist_mode=2 restore_token={handed}":
            failures.append(f"start {start} asked for the keyboard as {selections[-1]!r}")
        session.wait_for(lambda: os.path.exists(grant) and open(grant).read() == f"token-{start}", 10,
                         f"the grant of start {start} kept")
        if os.stat(grant).st_mode & 0o077:
            failures.append(f"the grant is readable by others: {oct(os.stat(grant).st_mode)}")
        statuses.append(program.end())
    return statuses


def through_portal_shapes(session, program, failures):
    """The stand-in portal's answers in the shapes real ones have, over one
    run: the portal is started three times."""
    starts = itertools.count(1)

    def start_portal(*shapes):
        name = f"portal-{next(starts)}"
        arguments = [argument for shape in shapes for argument in ("--shape", shape)]
        process = session.start(name, ["/usr/bin/python3", copy_script(session, "portal_standin.py")] + arguments)
        session.wait_for(lambda: "ready" in session.log(name), 20, f"the stand-in portal ({name})")
        return name, process

    def open_sessions():
        answer = session.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop",
                              "--object-path", "/org/freedesktop/portal/desktop", "--method",
                              "com.voxlet.StandIn.OpenSessions"])
        found = re.search(r"uint32 (\d+)", answer.stdout)
        return int(found.group(1)) if found else None

    def said(line, what, timeout=30):
        session.wait_for(lambda: line in program_log(session), timeout, what)

    def command(what):
        forwarded = session.run([program.path, "--toggle-listen"], ASAN, timeout=60)
        if forwarded.returncode != 0:
            failures.append(f"--toggle-listen ({what}) exited {forwarded.returncode}: {forwarded.stderr[-1000:]}")

    name, portal = start_portal("GlobalShortcuts.BindShortcuts=never", "RemoteDesktop.Start=response:2")
    program.start()
    said("GlobalShortcuts: BindShortcuts timed out after 3 s", "the binding's bound")
    said("HotKeys: The GlobalShortcuts portal bound no shortcut; ", "the hot keys handed on", 10)
    # The command asks for the keyboard; the desktop ends the request.
    command("the desktop ends the request")
    said("RemoteDesktop: the desktop ended the request", "the keyboard request ended")
    # Only the unanswered binding's Request was closed.
    closed = [line for line in session.log(name).splitlines() if line.startswith("Close request")]
    if len(closed) != 1:
        failures.append(f"the program closed the requests {closed}")
    session.wait_for(lambda: open_sessions() == 0, 10, "no session open after the ended attempts")

    # Started again, the portal grants; then it leaves the bus mid-run.
    portal.terminate()
    portal.wait(10)
    name, portal = start_portal()
    command("a portal started again")
    said("RemoteDesktop: granted, kept for later starts", "the new grant")
    if open_sessions() != 1:
        failures.append(f"after the grant the portal had {open_sessions()} sessions open")
    portal.terminate()
    portal.wait(10)
    said("RemoteDesktop: the portal left the bus", "the session ended with the portal")

    # The next command opens a new session in the portal started once more,
    # handed the restore token the last start returned.
    grant = os.path.join(session.environment["XDG_DATA_HOME"], "Voxlet", "RemoteDesktopGrant")
    kept = open(grant).read() if os.path.exists(grant) else None
    name, portal = start_portal()
    command("the portal back")
    session.wait_for(lambda: any(line.startswith("Start ") for line in session.log(name).splitlines()), 30,
                     "a new keyboard session")
    selections = [line for line in session.log(name).splitlines() if line.startswith("SelectDevices")]
    if selections != [f"SelectDevices types=1 persist_mode=2 restore_token={kept}"]:
        failures.append(f"the keyboard was asked for as {selections} with {kept!r} kept")
    session.wait_for(lambda: open_sessions() == 1, 10, "the new session")
    status = program.end()
    # The program's sessions go with it.
    if open_sessions() != 0:
        failures.append(f"{open_sessions()} portal sessions outlived the program")
    return [status]


def main():
    mode, voxlet_build, desktop_build = sys.argv[1], sys.argv[2], sys.argv[3]
    failures = []
    with WaylandSession(f"voxwlw{mode[:5]}") as session:
        try:
            session.start_bus()
            program = Program(session, session.copy_program(voxlet_build))
            desktop = session.copy_program(desktop_build)
            session.start_weston()
            session.start("notifications", ["/usr/bin/python3", copy_script(session, "notification_service.py")])
            session.wait_for(lambda: "ready" in session.log("notifications"), 20, "the notification service")
            program.tray_host = copy_script(session, "tray_host.py")
            session.start("tray", ["/usr/bin/python3", program.tray_host])
            session.wait_for(lambda: "ready" in session.log("tray"), 20, "the tray")
            if mode in ("portals", "shapes"):
                # A desktop whose own shortcuts do not come first.
                session.environment["XDG_CURRENT_DESKTOP"] = "KDE"
            if mode == "portals":
                session.start("portal", ["/usr/bin/python3", copy_script(session, "portal_standin.py")])
                session.wait_for(lambda: "ready" in session.log("portal"), 20, "the stand-in portal")
            # The info lines of the log (the probe's, the launch) are kept.
            write_settings(session, '{"enableDebugLogging": true, "selectedTranscriptionEngine": "parakeet"}')
            if mode == "portals":
                statuses = through_portals(session, program, failures)
            elif mode == "shapes":
                statuses = through_portal_shapes(session, program, failures)
            else:
                statuses = nothing_offered(session, program, desktop, failures)
        except SessionError as error:
            print(f"FAILED: {error}")
            for name in ("voxlet", "notifications", "portal", "portal-1", "portal-2", "portal-3", "tray", "weston"):
                try:
                    print(f"--- {name}\n" + session.log(name)[-3000:])
                except FileNotFoundError:
                    pass
            print("--- app.log\n" + program_log(session)[-3000:])
            return 1
        log = program_log(session)
        output = program.output()
        lines = log.splitlines()
        expected_lines = {"portals": PORTALS_LOG_LINES, "shapes": SHAPES_LOG_LINES}.get(mode, NOTHING_LOG_LINES)
        for expected in expected_lines:
            if not any(line.endswith(expected) for line in lines):
                failures.append(f"the log lacks {expected!r}")
        shown = notices(session)
        if len(shown) < 2:
            failures.append(f"the notification service received {shown}")
        elif mode == "nothing":
            first = re.match(r"notify (\d+) Voxlet \| Voxlet \| .+", shown[0])
            second = re.match(r"notify (\d+) Voxlet \| Voxlet \| .+", shown[1])
            if not first or first.group(1) != "0":
                failures.append(f"the first notice was {shown[0]!r}")
            # The stand-in answers ids from 1: the second notice replaces the first.
            if not second or second.group(1) != "1":
                failures.append(f"the second notice did not replace the first: {shown[1]!r}")
        if "Inserted" in log:
            failures.append("the log claims a paste")
        if any(status != 0 for status in statuses):
            failures.append(f"the program ended with {statuses} after Quit")
        if "AddressSanitizer" in output or "runtime error:" in output:
            failures.append("the sanitizers reported:\n" + output[-3000:])
        print("\n".join(shown))
        # The probe's cost at each start, for the record.
        print("\n".join(line for line in lines if "Session: probe read in" in line))
        if mode == "portals":
            print("--- the portal was asked\n" + session.log("portal"))
        if failures:
            print("FAILED:\n  " + "\n  ".join(failures))
            print("--- program output\n" + output[-3000:] + "\n--- app.log\n" + log[-4000:])
            return 1
        return 0


if __name__ == "__main__":
    sys.exit(main())
