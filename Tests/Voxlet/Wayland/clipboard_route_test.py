"""The live desktop services choose data-control for the clipboard on sway
with XWayland (where XWayland does not bridge an unfocused X client's
clipboard): voxlet-permissions names that road, and the services' own
clipboard (voxlet-desktop snapshot, Qt on XWayland as the program runs)
reads every type of a Wayland program's item, which an X client would not
see.

Usage: clipboard_route_test.py VOXLET_PERMISSIONS VOXLET_DESKTOP
"""

import subprocess
import sys

from data_control_test import Copies, wl_paste_view
from wayland_session import SessionError, WaylandSession

ROUTE = "clipboard: Wayland data-control, on the program's own connection"


def main():
    permissions, desktop = sys.argv[1], sys.argv[2]
    with WaylandSession("voxwlroute") as session:
        try:
            session.start_bus()
            permissions = session.copy_program(permissions)
            desktop = session.copy_program(desktop)
            # A display manager that names the session: the twin of the other
            # sway tests, which start it as Debian does.
            session.start_sway(xwayland=True, named=True)
            tool = {"ASAN_OPTIONS": "detect_leaks=0", "QT_QPA_PLATFORM": "xcb", "IS_RUNNING_TESTS": "true"}
            readings = session.run([permissions], tool)
            if ROUTE not in readings.stdout.splitlines():
                raise SessionError(f"voxlet-permissions does not name the road:\n{readings.stdout}{readings.stderr}")
            Copies(session).copy("clipboard", None, "a Wayland program's words".encode())
            session.wait_for(lambda: "text/plain;charset=utf-8" in session.run(["wl-paste", "--list-types"]).stdout,
                             20, "wl-copy's clipboard")
            expected = wl_paste_view(session, "clipboard")
            snapshot = session.run([desktop, "snapshot"], tool, timeout=60)
            kept = {line.split()[0]: int(line.split()[1]) for line in snapshot.stdout.splitlines()
                    if line.startswith("  ")}
            if kept != {mime: len(data) for mime, data in expected.items()}:
                raise SessionError(f"the services' clipboard read {kept}, wl-paste {list(expected)}:\n"
                                   f"{snapshot.stdout}{snapshot.stderr}")
        except (SessionError, subprocess.TimeoutExpired) as error:
            print(f"FAILED: {error}")
            try:
                print("--- sway\n" + session.log("sway")[-3000:])
            except FileNotFoundError:
                pass
            return 1
    print("the desktop services read the Wayland clipboard through data-control on sway")
    return 0


if __name__ == "__main__":
    sys.exit(main())
