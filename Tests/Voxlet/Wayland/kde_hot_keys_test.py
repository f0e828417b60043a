"""The hot keys as KDE's global shortcuts on kwin_wayland's virtual backend
(kglobalaccel runs inside KWin): voxlet-desktop's hot keys, as the program
binds them on Plasma, registered under the program's component; Super+Alt+5
pressed through the RemoteDesktop portal (KDE's backend) fires Listen at its
release, Super+Alt+6 Read Selection.

Usage: kde_hot_keys_test.py VOXLET_DESKTOP
"""

import os
import shutil
import sys

from wayland_session import SessionError, WaylandSession, fail_or_skip

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    desktop_tool = sys.argv[1]
    with WaylandSession("voxwlkde") as session:
        try:
            session.start_bus()
            tool = session.copy_program(desktop_tool)
            presser = os.path.join(session.programs, "bin", "portal_keys.py")
            shutil.copy(os.path.join(HERE, "portal_keys.py"), presser)
            os.chmod(presser, 0o755)
            session.start_kwin()
            owner = ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                     "org.freedesktop.DBus.NameHasOwner", "string:org.kde.kglobalaccel"]
            try:
                session.wait_for(lambda: "true" in session.run(owner).stdout, 30, "kglobalaccel on the bus")
            except SessionError:
                fail_or_skip("kwin hosts no kglobalaccel here:\n" + session.log("kwin")[-3000:])
            session.start_portals("kde")
            session.start("hotkeys", [tool, "hotkeys", "--for", "120"],
                          {"QT_QPA_PLATFORM": "offscreen", "ASAN_OPTIONS": "detect_leaks=0",
                           "IS_RUNNING_TESTS": "true"})
            session.wait_for(lambda: "bound readSelection" in session.log("hotkeys"), 60,
                             "the hot keys bound in kglobalaccel")
            # Super_L, Alt_L, then 5 and 6.
            pressed = session.run(["/usr/bin/python3", presser, "ffeb+ffe9+35", "ffeb+ffe9+36"], timeout=90)
            session.wait_for(lambda: "\nlisten" in session.log("hotkeys") and
                             "\nreadSelection" in session.log("hotkeys"), 20, "Listen and Read from their keys")
            # Listen moved to Super+Alt+7 as the system settings' Shortcuts
            # page does it (Meta+Alt+7 as a Qt key code): read back, stored,
            # and the new combination fires.
            meta_alt_7 = 0x10000000 | 0x08000000 | 0x37
            session.start("bus-monitor", ["dbus-monitor", "--session", "interface='org.kde.KGlobalAccel'"])
            moved = session.run(["dbus-send", "--session", "--print-reply", "--dest=org.kde.kglobalaccel", "/kglobalaccel",
                         "org.kde.KGlobalAccel.setForeignShortcut",
                         "array:string:com.voxlet.Voxlet,listen,Voxlet,Listen", f"array:int32:{meta_alt_7}"])
            session.wait_for(lambda: "bound listen 26:1572864" in session.log("hotkeys"), 20,
                             "Listen's new combination read back")
            again = session.run(["/usr/bin/python3", presser, "ffeb+ffe9+37"], timeout=90)
            session.wait_for(lambda: session.log("hotkeys").count("\nlisten") >= 2, 20, "Listen from its new keys")
        except SessionError as error:
            print(f"FAILED: {error}")
            session.print_logs("hotkeys", "bus-monitor", "portal", "portal-backend", "kwin")
            try:
                with open(os.path.join(session.home, ".local/share/Voxlet/logs/app.log")) as file:
                    print("--- app.log\n" + file.read()[-3000:])
            except OSError:
                pass
            try:
                print(f"--- moved\n{moved.stdout}{moved.stderr}")
                print(f"--- presser\n{pressed.stdout}{pressed.stderr}")
            except NameError:
                pass
            return 1
        log = session.log("hotkeys")
        print(log)
        lines = [line for line in log.splitlines() if line in ("listen", "readSelection")]
        if lines != ["listen", "readSelection", "listen"]:
            print(f"expected Listen, Read, then Listen from its new keys, got {lines}")
            return 1
        # Super+Alt+5 / Super+Alt+6, the default pair on Plasma.
        if "bound listen 23:1572864" not in log or "bound readSelection 22:1572864" not in log:
            print("the pair kglobalaccel holds is not the one stored")
            return 1
        return 0


if __name__ == "__main__":
    sys.exit(main())
