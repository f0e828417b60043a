"""The data-control clipboard client on a headless compositor (sway or
kwin), beside wl-clipboard: the compositor advertises every global the
client's own protocol tables describe, at their version or later; every
type wl-paste lists for an item wl-copy offers is listed by the client with
the same bytes (text, a large binary item, the primary selection on sway); a
snapshot of an item offered back by the client reads alike in every type
(the first owner handing over); a selection taken by another program is seen
as it happens; an empty clipboard has no owner. On sway, the front
application is the activated toplevel's app id (foot).

Usage: data_control_test.py sway|kwin VOXLET_DATA_CONTROL_PROBE
"""

import os
import re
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
    # Until the new owner is in place the last one may still answer.
    copied = mime or "text/plain;charset=utf-8"
    session.wait_for(lambda: copied in session.run(["wl-paste", "--list-types"] + flag).stdout.split(), 20,
                     f"wl-copy's {selection}")
    expected = wl_paste_view(session, selection)
    result = session.run([probe, "dump", selection], {"ASAN_OPTIONS": "detect_leaks=0"})
    if result.returncode != 0:
        raise SessionError(f"the probe exited {result.returncode}: {result.stderr}")
    seen = parse(result.stdout)
    if list(seen) != list(expected) or seen != expected:
        raise SessionError(f"{selection} {mime}: the client read {[(t, len(b)) for t, b in seen.items()]}, "
                           f"wl-paste {[(t, len(b)) for t, b in expected.items()]}")
    if seen.get(copied) != payload:
        raise SessionError(f"{selection} {mime}: the copied bytes are missing: {list(seen)}")


# The globals each compositor offers of those the client's tables describe
# (KWin 5.27 has neither foreign toplevel nor virtual keyboard).
OFFERED = {
    "sway": {"zwlr_data_control_manager_v1", "zwlr_foreign_toplevel_manager_v1", "zwp_virtual_keyboard_manager_v1"},
    "kwin": {"zwlr_data_control_manager_v1"},
}


def check_tables(session, probe, compositor):
    """Each table's global is advertised at the table's version or later
    where the compositor offers it, and not at all elsewhere."""
    advertised = {name: int(version) for name, version in
                  re.findall(r"interface: '(\w+)',\s+version:\s+(\d+)", session.run(["wayland-info"]).stdout)}
    tables = session.run([probe, "tables"], {"ASAN_OPTIONS": "detect_leaks=0"}).stdout.split("\n")
    described = [line.split() for line in tables if line]
    if not described:
        raise SessionError("the probe described no tables")
    if {name for name, _ in described} < OFFERED[compositor]:
        raise SessionError(f"tables missing: {described}")
    for name, version in described:
        if name not in OFFERED[compositor]:
            if name in advertised:
                raise SessionError(f"{name} is advertised here after all: {advertised[name]}")
            continue
        if advertised.get(name, 0) < int(version):
            raise SessionError(f"{name} version {version}: advertised {advertised.get(name)} ({sorted(advertised)})")


def check_front(session, probe):
    """The activated toplevel's app id through foreign-toplevel: none, then
    a foot terminal that sway gives the focus, which the terminal rules take
    as a terminal (no copy keys; its own paste key, Ctrl+Shift+V)."""
    first = session.run([probe, "front"], {"ASAN_OPTIONS": "detect_leaks=0"}).stdout.strip()
    if first != "none":
        raise SessionError(f"a front application before any window: {first!r}")
    # The throw-away user has no login shell: foot runs a program instead.
    session.start("foot", ["foot", "sleep", "600"])
    front = session.wait_for(
        lambda: (lambda name: name if name != "none" else None)(
            session.run([probe, "front"], {"ASAN_OPTIONS": "detect_leaks=0"}).stdout.strip()), 20, "foot's window")
    if front != "foot terminal paste=ctrl+shift":
        raise SessionError(f"the front application read as {front!r}")
    # A window of another app id takes the focus: an application, pasted
    # into with Ctrl+V.
    session.start("editor", ["foot", "--app-id", "org.example.Editor", "sleep", "600"])
    front = session.wait_for(
        lambda: (lambda line: line if line.startswith("org.example.Editor") else None)(
            session.run([probe, "front"], {"ASAN_OPTIONS": "detect_leaks=0"}).stdout.strip()), 20, "the editor's window")
    if front != "org.example.Editor application paste=ctrl":
        raise SessionError(f"the second front application read as {front!r}")


def main():
    compositor, probe = sys.argv[1], sys.argv[2]
    with WaylandSession(f"voxwldc{compositor}") as session:
        try:
            session.start_bus()
            program = session.copy_program(probe)
            session.start_sway() if compositor == "sway" else session.start_kwin()
            check_tables(session, program, compositor)
            empty = session.run([program, "dump", "clipboard"], {"ASAN_OPTIONS": "detect_leaks=0"})
            if empty.stdout.strip() != "no owner":
                raise SessionError(f"an empty clipboard read as {empty.stdout!r} {empty.stderr}")
            copies = Copies(session)
            for selection, mime, payload in CASES:
                if selection == "primary" and compositor == "kwin":
                    # wl-copy finds no primary selection on KWin 5.27 ("The
                    # compositor does not seem to support primary selection"),
                    # so nothing here can set one there.
                    continue
                check(session, program, copies, selection, mime, payload)
            # A snapshot of wl-copy's text item (its five types), offered back
            # by the client: wl-copy hands over, and every type still reads
            # alike, now from the client.
            copies.copy("clipboard", None, "kept through Read \u2713".encode())
            session.wait_for(lambda: "text/plain;charset=utf-8" in session.run(["wl-paste", "--list-types"]).stdout,
                             20, "wl-copy's clipboard")
            before = wl_paste_view(session, "clipboard")
            restorer = session.start("probe-restore", [program, "restore", "clipboard"],
                                     {"ASAN_OPTIONS": "detect_leaks=0"})
            session.wait_for(lambda: "own read alike" in session.log("probe-restore") or restorer.poll() is not None,
                             20, "the restore")
            copied = session.processes[-2]
            copied.wait(timeout=10)
            after = wl_paste_view(session, "clipboard")
            if restorer.poll() is not None or list(after) != list(before) or after != before:
                raise SessionError(f"the restored item reads {[(t, len(b)) for t, b in after.items()]}, "
                                   f"before {[(t, len(b)) for t, b in before.items()]}:\n"
                                   + session.log("probe-restore"))
            # Another program takes the clipboard while the client follows it.
            watcher = session.start("probe-watch", [program, "watch", "clipboard"],
                                    {"ASAN_OPTIONS": "detect_leaks=0"})
            session.wait_for(lambda: "ready" in session.log("probe-watch"), 20, "the watching client")
            copies.copy("clipboard", "text/html", b"<b>taken</b>")
            watcher.wait(timeout=30)
            watched = session.log("probe-watch")
            if watcher.returncode != 0 or "text/html\t12\t" + b"<b>taken</b>".hex() not in watched:
                raise SessionError(f"the change was not seen (exit {watcher.returncode}):\n{watched[-2000:]}")
            if compositor == "sway":
                check_front(session, program)
        except (SessionError, subprocess.TimeoutExpired) as error:
            print(f"FAILED: {error}")
            session.print_logs(compositor, "probe-watch", "probe-restore", "foot")
            return 1
    print(f"data-control: every listed type read alike on {compositor}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
