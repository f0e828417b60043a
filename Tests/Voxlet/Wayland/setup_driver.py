"""The user's hand in the setup window, through the accessibility bus, run as
the session's user: waits for the push button named NAME in the program's
windows, prints "shown: TEXT" for each TEXT given that a node of the window
names (a label, say), clicks the button (its action), then prints
"clicked". On a session without a seat this is the only hand there is.

Usage: setup_driver.py NAME [TEXT...]
"""

import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# The action calls this library version still offers.
warnings.filterwarnings("ignore", category=DeprecationWarning)


def walk(node, depth=0):
    if node is None or depth > 40:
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


def nodes():
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        yield from walk(desktop.get_child_at_index(index))


def find_button(name):
    for node in nodes():
        try:
            if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == name:
                return node
        except GLib.Error:
            continue
    return None


def shown(texts):
    found = set()
    for node in nodes():
        try:
            value = node.get_name() or ""
        except GLib.Error:
            continue
        found.update(text for text in texts if text in value)
    return found


def click(node):
    action = node.get_action_iface()
    if action is None:
        return False
    for index in range(action.get_n_actions()):
        if action.get_action_name(index) in ("Press", "press", "click", "activate"):
            return action.do_action(index)
    return False


def main():
    name, texts = sys.argv[1], sys.argv[2:]
    Atspi.init()
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        button = find_button(name)
        if button is not None:
            for text in sorted(shown(texts)):
                print(f"shown: {text}", flush=True)
            if click(button):
                print("clicked", flush=True)
                return 0
        time.sleep(0.3)
    print(f"no button named {name!r}", flush=True)
    return 1


if __name__ == "__main__":
    sys.exit(main())
