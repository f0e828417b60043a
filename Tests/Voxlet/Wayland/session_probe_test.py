"""The session probe's readings and routes on real headless compositors, as
voxlet-permissions prints them: mutter with XWayland and the GNOME portal
(the keyboard through the portal, the hot keys as GNOME's own shortcuts, the
clipboard bridged), sway started as Debian starts it (naming no desktop: told
by its socket, trusted), and weston's headless backend (nothing offered: no
route, so setup says what will not work; the program itself on weston is
weston_program_test.py's).

Usage: session_probe_test.py mutter|weston|sway VOXLET_PERMISSIONS
"""

import sys

from wayland_session import SessionError, WaylandSession


def expect(output, lines):
    missing = [line for line in lines if line not in output.splitlines()]
    if missing:
        print("missing lines:\n  " + "\n  ".join(missing) + "\noutput:\n" + output)
        return False
    return True


def main():
    compositor, tool = sys.argv[1], sys.argv[2]
    with WaylandSession(f"voxwl{compositor[:6]}") as session:
        try:
            session.start_bus()
            program = session.copy_program(tool)
            if compositor == "mutter":
                session.start_mutter()
                session.start_portals("gnome")
                expected = [
                    "accessibility: trusted (posted keys and hot keys have a route)",
                    "session: Wayland (GNOME)",
                    "XWayland: " + session.environment["DISPLAY"],
                    "Wayland globals: data-control no, virtual keyboard no, foreign toplevel no, layer shell no",
                    "posted keys: RemoteDesktop portal, asks once per start",
                    "hot keys: desktop shortcuts running voxlet",
                    "clipboard: X11 selections through XWayland",
                    "overlay: an X window through XWayland",
                ]
            elif compositor == "sway":
                # As Debian starts it: no desktop name, no session type.
                session.start_sway(xwayland=True)
                expected = [
                    "accessibility: trusted (posted keys and hot keys have a route)",
                    "session: Wayland (sway)",
                    "posted keys: the compositor's virtual keyboard",
                    "hot keys: lines in the compositor's configuration running voxlet",
                    "clipboard: Wayland data-control, on the program's own connection",
                ]
            else:
                session.start_weston()
                expected = [
                    "accessibility: untrusted (no portal keyboard and no hot-key route)",
                    "session: Wayland (an unnamed compositor)",
                    "XWayland: none",
                    "portal RemoteDesktop: not offered",
                    "posted keys: none on this desktop \u2014 transcripts stay on the clipboard",
                    "hot keys: none on this desktop",
                    "clipboard: none",
                    "overlay: none; notices go to the notification service",
                ]
            result = session.run([program], {"ASAN_OPTIONS": "detect_leaks=0"})
        except SessionError as error:
            print(f"FAILED: {error}")
            session.print_logs("mutter", "weston", "sway", "portal", "portal-backend")
            return 1
        if result.returncode != 0:
            print(f"voxlet-permissions exited {result.returncode}:\n{result.stderr}")
            return 1
        print(result.stdout)
        return 0 if expect(result.stdout, expected) else 1


if __name__ == "__main__":
    sys.exit(main())
