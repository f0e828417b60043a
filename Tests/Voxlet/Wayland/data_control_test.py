"""The data-control clipboard client on headless sway, beside wl-clipboard:
every type wl-paste lists for an item wl-copy offers is listed by the client
with the same bytes (text, a large binary item, the primary selection), a
selection taken by another program is seen as it happens, and an empty
clipboard has no owner.

Usage: data_control_test.py VOXLET_DATA_CONTROL_PROBE
"""

import os
import subprocess
import sys

from wayland_session import SessionError, WaylandSession

# (selection, wl-copy's type or None, the bytes)
CASES = [
    ("clipboard", None, "Dictated on Wayland \u2713".encode()),
    ("clipboard", "image/png", os.urandom(300 * 1024)),
    ("primary", None, b"a word selected with the mouse"),
]


def parse(output):
    """The probe's lines as {type: bytes}."""
    offered = {}
    for line in output.splitlines():
        fields = line.split("\t")
        if len(fields) < 3 or len(fields) > 3:
            raise SessionError(f"a type was not read: {line[:200]}")
        if int(fields[1]) * 2 != len(fields[2]):
            raise SessionError(f"size and bytes disagree: {line[:200]}")
        offered[fields[0]] = bytes.fromhex(fields[2])
    return offered


class Copies:
    """wl-copy in the foreground as the session's user, one at a time."""

    def __init__(self, session):
        self.session = session
        self.count = 0

    def copy(self, selection, mime, payload):
        self.count += 1
        source = os.path.join(self.session.root, f"payload-{self.count}")
        with open(source, "wb") as file:
            file.write(payload)
        os.chmod(source, 0o644)
        command = ["sh", "-c", 'exec wl-copy --foreground "$@" < "$0"', source]
        command += (["--primary"] if selection == "primary" else []) + (["--type", mime] if mime else [])
        return self.session.start(f"wl-copy-{self.count}", command)


def wl_paste_view(session, selection):
    flag = ["--primary"] if selection == "primary" else []
    listed = session.run(["wl-paste", "--list-types"] + flag).stdout.split()
    view = {}
    for mime in listed:
        view[mime] = subprocess.run(["wl-paste", "--no-newline", "--type", mime] + flag, env=session.environment,
                                    capture_output=True, preexec_fn=session._as_user(), cwd=session.home,
                                    timeout=30).stdout
    return view


def check(session, probe, copies, selection, mime, payload):
    copies.copy(selection, mime, payload)
    flag = ["--primary"] if selection == "primary" else []
    session.wait_for(lambda: session.run(["wl-paste", "--list-types"] + flag).stdout.strip(), 20,
                     f"wl-copy's {selection}")
    expected = wl_paste_view(session, selection)
    result = session.run([probe, "dump", selection], {"ASAN_OPTIONS": "detect_leaks=0"})
    if result.returncode != 0:
        raise SessionError(f"the probe exited {result.returncode}: {result.stderr}")
    seen = parse(result.stdout)
    if list(seen) != list(expected) or seen != expected:
        raise SessionError(f"{selection} {mime}: the client read {[(t, len(b)) for t, b in seen.items()]}, "
                           f"wl-paste {[(t, len(b)) for t, b in expected.items()]}")
    if (mime or "text/plain;charset=utf-8") not in seen or payload not in seen.values():
        raise SessionError(f"{selection} {mime}: the copied bytes are missing: {list(seen)}")


def main():
    probe = sys.argv[1]
    with WaylandSession("voxwldatactl") as session:
        try:
            session.start_bus()
            program = session.copy_program(probe)
            session.start_sway()
            empty = session.run([program, "dump", "clipboard"], {"ASAN_OPTIONS": "detect_leaks=0"})
            if empty.stdout.strip() != "no owner":
                raise SessionError(f"an empty clipboard read as {empty.stdout!r} {empty.stderr}")
            copies = Copies(session)
            for selection, mime, payload in CASES:
                check(session, program, copies, selection, mime, payload)
            # Another program takes the clipboard while the client follows it.
            watcher = session.start("probe-watch", [program, "watch", "clipboard"],
                                    {"ASAN_OPTIONS": "detect_leaks=0"})
            session.wait_for(lambda: "ready" in session.log("probe-watch"), 20, "the watching client")
            copies.copy("clipboard", "text/html", b"<b>taken</b>")
            watcher.wait(timeout=30)
            watched = session.log("probe-watch")
            if watcher.returncode != 0 or "text/html\t12\t" + b"<b>taken</b>".hex() not in watched:
                raise SessionError(f"the change was not seen (exit {watcher.returncode}):\n{watched[-2000:]}")
        except (SessionError, subprocess.TimeoutExpired) as error:
            print(f"FAILED: {error}")
            for name in ("sway", "probe-watch"):
                try:
                    print(f"--- {name}\n" + session.log(name)[-3000:])
                except FileNotFoundError:
                    pass
            return 1
    print("data-control: every listed type read alike on sway")
    return 0


if __name__ == "__main__":
    sys.exit(main())
