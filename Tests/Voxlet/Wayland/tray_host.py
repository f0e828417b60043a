"""A stand-in tray on the session bus (the StatusNotifier watcher and host a
desktop's panel runs), run as the session's user: it takes
org.kde.StatusNotifierWatcher with a host registered, prints "ready", then
"item SERVICE PATH" for each item that registers. With "quit SERVICE PATH"
it reads that item's menu (com.canonical.dbusmenu), clicks the entry
labelled Quit as the panel would, prints "quit chosen" and ends.

Usage: tray_host.py [quit SERVICE PATH]
"""

import sys

from gi.repository import Gio, GLib

WATCHER = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

items = []


def say(line):
    print(line, flush=True)


def labelled(layout, label):
    """The id of the menu entry whose label, without its mnemonic, is `label`."""
    identifier, properties, children = layout
    if properties.get("label", "").replace("&", "") == label:
        return identifier
    for child in children:
        found = labelled(child, label)
        if found is not None:
            return found
    return None


def choose_quit(bus, service, path):
    menu = bus.call_sync(service, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), GLib.VariantType("(v)"),
                         Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    layout = bus.call_sync(service, menu, "com.canonical.dbusmenu", "GetLayout",
                           GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000, None).unpack()[1]
    entry = labelled(layout, "Quit")
    if entry is None:
        say(f"no Quit in the menu: {layout}")
        return False
    # A panel opens the menu before its entry is clicked.
    bus.call_sync(service, menu, "com.canonical.dbusmenu", "AboutToShow", GLib.Variant("(i)", (0,)), None,
                  Gio.DBusCallFlags.NONE, 5000, None)
    bus.call_sync(service, menu, "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (entry, "clicked", GLib.Variant("i", 0), 0)), None,
                  Gio.DBusCallFlags.NONE, 5000, None)
    return True


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    if sys.argv[1:2] == ["quit"]:
        if not choose_quit(bus, sys.argv[2], sys.argv[3]):
            return 1
        say("quit chosen")
        return 0
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER)

    def call(connection, sender, path, interface, method, parameters, invocation):
        invocation.return_value(None)
        if method != "RegisterStatusNotifierItem":
            return
        (name,) = parameters.unpack()
        # An item names its path, or its service (then the path is the usual one).
        service, item_path = (sender, name) if name.startswith("/") else (name, "/StatusNotifierItem")
        items.append(service + item_path)
        say(f"item {service} {item_path}")
        connection.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                               "StatusNotifierItemRegistered", GLib.Variant("(s)", (service + item_path,)))

    def get_property(connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    bus.register_object("/StatusNotifierWatcher", node.interfaces[0], call, get_property, None)

    def acquired(*_):
        say("ready")
    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, acquired, None)
    # The host's own name, as a panel holds one.
    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierHost-1", Gio.BusNameOwnerFlags.NONE, None, None)
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
