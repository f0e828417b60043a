"""The program on a Wayland session without XWayland: weston's headless
backend (no seat, nothing offered). The program starts on Qt's wayland
platform, its probe finds no road for keys, hot keys or the overlay, its
notices reach the desktop's notification service (a stand-in on the test
bus), each replacing the one before, nothing claims a paste, and it ends
with status 0 at the session's end.

Usage: weston_program_test.py VOXLET VOXLET_DESKTOP
"""

import os
import re
import shutil
import signal
import subprocess
import sys

from wayland_session import SessionError, WaylandSession

HERE = os.path.dirname(os.path.abspath(__file__))
ASAN = {"ASAN_OPTIONS": "detect_leaks=0"}

EXPECTED_LOG_LINES = [
    "Session: session: Wayland",
    "Session: XWayland: none",
    "Session: posted keys: none on this desktop \u2014 transcripts stay on the clipboard",
    "Session: hot keys: none on this desktop",
    "Session: overlay: none; notices go to the notification service",
    "AppCompositionRoot: No XWayland for the overlay; its notices go to the notification service",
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


def main():
    voxlet_build, desktop_build = sys.argv[1], sys.argv[2]
    failures = []
    with WaylandSession("voxwlweston") as session:
        try:
            session.start_bus()
            voxlet = session.copy_program(voxlet_build)
            desktop = session.copy_program(desktop_build)
            service = os.path.join(session.programs, "bin", "notification_service.py")
            shutil.copy(os.path.join(HERE, "notification_service.py"), service)
            os.chmod(service, 0o755)
            session.start_weston()
            session.start("notifications", ["/usr/bin/python3", service])
            session.wait_for(lambda: "ready" in session.log("notifications"), 20, "the notification service")
            # The info lines of the log (the probe's, the launch) are kept.
            write_settings(session, '{"enableDebugLogging": true}')
            # As a user starts it: the bus entries are served.
            program = session.start("voxlet", [voxlet], dict(ASAN, IS_RUNNING_TESTS="false"))
            session.wait_for(lambda: "Application did finish launching" in program_log(session)
                             or program.poll() is not None, 90, "the program's launch")
            if program.poll() is not None:
                raise SessionError(f"the program ended with {program.returncode}:\n" + session.log("voxlet")[-3000:])
            session.wait_for(lambda: "Session: probe read in" in program_log(session), 30, "the probe's lines")
            # Both commands reach the running program; with no models on disk
            # each says so in a notice.
            for command in (["--toggle-listen"], ["--process-text", "words to read"]):
                forwarded = session.run([voxlet] + command, ASAN, timeout=60)
                if forwarded.returncode != 0:
                    failures.append(f"{command} exited {forwarded.returncode}: {forwarded.stderr[-1000:]}")
                count = len(notices(session))
                session.wait_for(lambda: len(notices(session)) > count, 30, f"a notice after {command}")
            # The desktop services on this session: no road posts the keys.
            pasted = session.run([desktop, "paste", "not pasted"], dict(ASAN, IS_RUNNING_TESTS="true"), timeout=60)
            if pasted.stdout.strip() != "false":
                failures.append(f"a paste on a session without keys answered {pasted.stdout!r}: {pasted.stderr[-1000:]}")
            program.send_signal(signal.SIGTERM)
            try:
                status = program.wait(60)
            except subprocess.TimeoutExpired:
                status = None
        except SessionError as error:
            print(f"FAILED: {error}")
            for name in ("voxlet", "notifications", "weston"):
                try:
                    print(f"--- {name}\n" + session.log(name)[-3000:])
                except FileNotFoundError:
                    pass
            print("--- app.log\n" + program_log(session)[-3000:])
            return 1
        log = program_log(session)
        output = session.log("voxlet")
        lines = log.splitlines()
        for expected in EXPECTED_LOG_LINES:
            if not any(line.endswith(expected) for line in lines):
                failures.append(f"the log lacks {expected!r}")
        shown = notices(session)
        if len(shown) < 2:
            failures.append(f"the notification service received {shown}")
        else:
            first = re.match(r"notify (\d+) Voxlet \| Voxlet \| .+", shown[0])
            second = re.match(r"notify (\d+) Voxlet \| Voxlet \| .+", shown[1])
            if not first or first.group(1) != "0":
                failures.append(f"the first notice was {shown[0]!r}")
            # The stand-in answers ids from 1: the second notice replaces the first.
            if not second or second.group(1) != "1":
                failures.append(f"the second notice did not replace the first: {shown[1]!r}")
        if "Inserted" in log:
            failures.append("the log claims a paste")
        if status != 0:
            failures.append(f"the program ended with {status} at the session's end")
        if "AddressSanitizer" in output or "runtime error:" in output:
            failures.append("the sanitizers reported:\n" + output[-3000:])
        print("\n".join(shown))
        if failures:
            print("FAILED:\n  " + "\n  ".join(failures))
            print("--- program output\n" + output[-3000:] + "\n--- app.log\n" + log[-4000:])
            return 1
        return 0


if __name__ == "__main__":
    sys.exit(main())
