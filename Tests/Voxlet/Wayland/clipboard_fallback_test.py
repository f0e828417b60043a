"""Read's copy fallback over data-control on a headless compositor (sway or
kwin), as the program runs it: the user's clipboard, an item another
Wayland program (wl-copy) offers, is read into a snapshot (a large type
written to a snapshot file as it arrives), the target's copy lands and is
read, and the user's item is offered back: every type wl-paste listed
before reads alike afterwards, in the same order, though its first owner
has gone. At the end a transfer under way to a slow reader is finished
before the program goes (the reader gets every byte).

Usage: clipboard_fallback_test.py sway|kwin VOXLET_CLIPBOARD_FALLBACK
"""

import os
import re
import subprocess
import sys
import time

from data_control_test import Copies, wl_paste_view
from wayland_session import SessionError, WaylandSession

COPIED = "the words the target copied"

# (name, wl-copy's type or None for a text with its five types, the bytes,
#  the types expected in a snapshot file)
CASES = [
    ("text", None, "The user's own clipboard \u2713".encode(), set()),
    ("image", "image/png", os.urandom(2 * 1024 * 1024 + 7), {"image/png"}),
]


def check(session, program, copies, name, mime, payload, in_files):
    copies.copy("clipboard", mime, payload)
    copied = mime or "text/plain;charset=utf-8"
    session.wait_for(lambda: copied in session.run(["wl-paste", "--list-types"]).stdout.split(), 20,
                     "wl-copy's clipboard")
    before = wl_paste_view(session, "clipboard")
    owner = session.processes[-1]
    log = f"fallback-{name}"
    reader = session.start(log, [program, COPIED, "--serve", "6"], {"ASAN_OPTIONS": "detect_leaks=0"})
    session.wait_for(lambda: "restored" in session.log(log) or reader.poll() is not None, 60, "the capture")
    output = session.log(log)
    if f"captured: {COPIED}" not in output or "\nrestored" not in output:
        raise SessionError(f"{name}: the capture did not restore:\n{output[-3000:]}")
    # The first owner lost the clipboard to the copy: what reads now is
    # served by the program from its snapshot.
    owner.wait(timeout=10)
    after = wl_paste_view(session, "clipboard")
    if list(after) != list(before) or after != before:
        raise SessionError(f"{name}: the clipboard reads {[(t, len(b)) for t, b in after.items()]}, "
                           f"before {[(t, len(b)) for t, b in before.items()]}")
    kept = {line.split()[1]: line.split()[3] for line in output.splitlines() if line.startswith("kept: ")}
    if set(kept) != set(before) or {t for t, where in kept.items() if where == "file"} != in_files:
        raise SessionError(f"{name}: the snapshot kept {kept}")
    # A reader that stalls the transfer (a full pipe) as the program ends.
    slow = os.path.join(session.home, f"slow-{name}")
    last = list(before)[-1]
    late = session.start(f"slow-{name}", ["sh", "-c", 'wl-paste --no-newline --type "$0" | (sleep 1.5; cat > "$1")',
                                          last, slow])
    time.sleep(0.5)
    open(os.path.join(session.home, "end-serving"), "w").close()
    reader.wait(timeout=30)
    late.wait(timeout=30)
    os.remove(os.path.join(session.home, "end-serving"))
    with open(slow, "rb") as file:
        if file.read() != before[last]:
            raise SessionError(f"{name}: the transfer under way at the end was cut short")
    ended = re.search(r"handed over: yes \((\d+) under way before, (\d+) after\)", session.log(log))
    # The large type stalls in the full pipe: its transfer was under way
    # when the program ended, and was finished first.
    if reader.returncode != 0 or not ended or ended.group(2) != "0" or (in_files and ended.group(1) == "0"):
        raise SessionError(f"{name}: the end went otherwise (exit {reader.returncode}):\n{session.log(log)[-2000:]}")


def main():
    compositor, tool = sys.argv[1], sys.argv[2]
    with WaylandSession(f"voxwlfb{compositor}") as session:
        try:
            session.start_bus()
            program = session.copy_program(tool)
            session.start_sway() if compositor == "sway" else session.start_kwin()
            copies = Copies(session)
            for name, mime, payload, in_files in CASES:
                check(session, program, copies, name, mime, payload, in_files)
        except (SessionError, subprocess.TimeoutExpired) as error:
            print(f"FAILED: {error}")
            for name in [compositor] + [f"fallback-{case[0]}" for case in CASES]:
                try:
                    print(f"--- {name}\n" + session.log(name)[-3000:])
                except FileNotFoundError:
                    pass
            return 1
    print(f"the user's clipboard came back after Read's copy fallback on {compositor}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
