"""The user's side of a headless GNOME session, run as the session's user:
a remote-desktop session of mutter's own (GNOME's private API, a test
driver only: mutter's seat has no keyboard until such a session sent a key,
and Wayland clients get no focus until then), kept for the test's whole run,
and the portal's consent dialog answered through the accessibility bus as
the user would: "Allow remote interaction" ticked, then Share, or Cancel
while the file "decline" exists in HOME. Prints "keyboard" once the seat
has its keyboard and "answered" after each dialog.
"""

import os
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

MUTTER = "org.gnome.Mutter.RemoteDesktop"


def keyboard_session(bus):
    path = bus.call_sync(MUTTER, "/org/gnome/Mutter/RemoteDesktop", MUTTER, "CreateSession", None,
                         GLib.VariantType("(o)"), Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
    session = MUTTER + ".Session"
    bus.call_sync(MUTTER, path, session, "Start", None, None, Gio.DBusCallFlags.NONE, -1, None)
    for pressed in (True, False):
        bus.call_sync(MUTTER, path, session, "NotifyKeyboardKeysym", GLib.Variant("(ub)", (0xFFE1, pressed)),
                      None, Gio.DBusCallFlags.NONE, -1, None)
    return path


def walk(node, depth=0):
    if node is None or depth > 30:
        return
    yield node
    try:
        count = node.get_child_count()
    except GLib.Error:
        return
    for index in range(count):
        try:
            child = node.get_child_at_index(index)
        except GLib.Error:
            continue
        yield from walk(child, depth + 1)


def act(node, names):
    try:
        action = node.get_action_iface()
        if action is None:
            return False
        for index in range(action.get_n_actions()):
            if action.get_action_name(index) in names:
                return action.do_action(index)
    except GLib.Error:
        return False
    return False


def answer_dialog(decline):
    desktop = Atspi.get_desktop(0)
    box = share = cancel = None
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        for node in walk(application):
            try:
                name, role = node.get_name() or "", node.get_role()
            except GLib.Error:
                continue
            if role == Atspi.Role.CHECK_BOX and "Allow remote interaction" in name:
                box = node
            elif role == Atspi.Role.PUSH_BUTTON and "Share" in name:
                share = node
            elif role == Atspi.Role.PUSH_BUTTON and "Cancel" in name:
                cancel = node
    if decline and cancel:
        return act(cancel, ("click", "press", "activate"))
    if not (box and share):
        return False
    states = box.get_state_set()
    if not states.contains(Atspi.StateType.CHECKED):
        act(box, ("toggle", "click", "press"))
        time.sleep(0.2)
    return act(share, ("click", "press", "activate"))


def main():
    decline = os.path.join(os.environ["HOME"], "decline")
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    keyboard_session(bus)
    print("keyboard", flush=True)
    Atspi.init()
    while True:
        if answer_dialog(os.path.exists(decline)):
            print("answered", flush=True)
            time.sleep(1)
        time.sleep(0.2)


if __name__ == "__main__":
    main()
