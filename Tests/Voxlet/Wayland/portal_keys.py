"""Presses keys through the desktop portal's RemoteDesktop keyboard, as the
session's user: one session (KDE grants a keyboard-only one without a
dialog), then each chord's keys down in order and up in reverse.

Usage: portal_keys.py KEYSYM[+KEYSYM...] ...   (hexadecimal key symbols)
"""

import sys

from gi.repository import Gio, GLib

PORTAL = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
REMOTE = "org.freedesktop.portal.RemoteDesktop"


class Portal:
    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.sender = self.bus.get_unique_name()[1:].replace(".", "_")
        self.count = 0

    def request(self, method, arguments, options):
        """Calls a method that answers on a Request object; its results."""
        self.count += 1
        token = f"voxlet{self.count}"
        handle = f"{PATH}/request/{self.sender}/{token}"
        answer = {}
        loop = GLib.MainLoop()

        def responded(_bus, _sender, _path, _interface, _signal, parameters):
            answer["code"], answer["results"] = parameters.unpack()
            loop.quit()
        subscription = self.bus.signal_subscribe(PORTAL, "org.freedesktop.portal.Request", "Response", handle, None,
                                                 Gio.DBusSignalFlags.NO_MATCH_RULE, responded)
        options = dict(options, handle_token=GLib.Variant("s", token))
        self.bus.call_sync(PORTAL, PATH, REMOTE, method, GLib.Variant(arguments[0], arguments[1] + (options,)),
                           None, Gio.DBusCallFlags.NONE, 30000, None)
        GLib.timeout_add_seconds(30, loop.quit)
        loop.run()
        self.bus.signal_unsubscribe(subscription)
        if answer.get("code") != 0:
            raise SystemExit(f"{method} answered {answer.get('code')}")
        return answer["results"]

    def keyboard(self):
        results = self.request("CreateSession", ("(a{sv})", ()),
                               {"session_handle_token": GLib.Variant("s", "voxletkeys")})
        self.session = results["session_handle"]
        self.request("SelectDevices", ("(oa{sv})", (self.session,)), {"types": GLib.Variant("u", 1)})
        self.request("Start", ("(osa{sv})", (self.session, "")), {})

    def key(self, keysym, pressed):
        self.bus.call_sync(PORTAL, PATH, REMOTE, "NotifyKeyboardKeysym",
                           GLib.Variant("(oa{sv}iu)", (self.session, {}, keysym, 1 if pressed else 0)),
                           None, Gio.DBusCallFlags.NONE, 5000, None)


def main():
    portal = Portal()
    portal.keyboard()
    print("keyboard", flush=True)
    for chord in sys.argv[1:]:
        keys = [int(key, 16) for key in chord.split("+")]
        for key in keys:
            portal.key(key, True)
        for key in reversed(keys):
            portal.key(key, False)
        print(f"pressed {chord}", flush=True)


if __name__ == "__main__":
    main()
