"""The user's keyboard on a headless GNOME session, run as the session's user:
a remote-desktop session of mutter's own (GNOME's private API, a test driver
only), kept for the test's whole run. mutter's seat has no keyboard until such
a session sent a key, so it sends Shift once and prints "keyboard". Then each
time the file "keys" appears in HOME it presses the chord written there (key
symbols in hexadecimal, "ffeb+ffe9+35" for Super+Alt+5: pressed in order,
released in reverse), removes the file and prints "pressed N".
"""

import os
import time

from gi.repository import Gio, GLib

MUTTER = "org.gnome.Mutter.RemoteDesktop"


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    path = bus.call_sync(MUTTER, "/org/gnome/Mutter/RemoteDesktop", MUTTER, "CreateSession", None,
                         GLib.VariantType("(o)"), Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
    session = MUTTER + ".Session"
    bus.call_sync(MUTTER, path, session, "Start", None, None, Gio.DBusCallFlags.NONE, -1, None)

    def key(symbol, pressed):
        bus.call_sync(MUTTER, path, session, "NotifyKeyboardKeysym", GLib.Variant("(ub)", (symbol, pressed)),
                      None, Gio.DBusCallFlags.NONE, -1, None)

    key(0xFFE1, True)
    key(0xFFE1, False)
    print("keyboard", flush=True)
    request = os.path.join(os.environ["HOME"], "keys")
    count = 0
    while True:
        if os.path.exists(request):
            with open(request) as file:
                chord = [int(symbol, 16) for symbol in file.read().strip().split("+")]
            for symbol in chord:
                key(symbol, True)
            time.sleep(0.05)
            for symbol in reversed(chord):
                key(symbol, False)
            os.remove(request)
            count += 1
            print(f"pressed {count}", flush=True)
        time.sleep(0.05)


if __name__ == "__main__":
    main()
