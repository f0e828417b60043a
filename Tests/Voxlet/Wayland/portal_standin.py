"""A stand-in for the desktop portal on the session bus, run as the session's
user, for the desktops that cannot run here: GlobalShortcuts (version 1),
which binds every shortcut offered under its preferred trigger, and
RemoteDesktop (version 2, a keyboard), which grants each session and hands
out a restore token. Each call is printed as one line ("BindShortcuts
listen=ALT+LOGO+5 ...", "SelectDevices types=1 persist_mode=2
restore_token=-"); "ready" once the name is owned. The test presses a bound
shortcut through com.voxlet.StandIn.Press(id) and releases it through
Release(id), as the desktop's Activated and Deactivated.

Its sessions and requests are objects a client closes (Session.Close,
Request.Close: "Close session ..." / "Close request ..."); OpenSessions()
answers how many sessions are still open, and CloseSessions() closes them
all as the desktop does (Session.Closed).

Each answer on a Request comes in the shape real portals give it, chosen per
method with --shape INTERFACE.METHOD=SHAPE (INTERFACE: RemoteDesktop or
GlobalShortcuts), SHAPE one of
  before[:RESPONSE]          the Response before the method's reply
  after:SECONDS[:RESPONSE]   the Response that long after the reply
  never                      no Response at all (a session is made all the same)
  response:RESPONSE          the Response a moment after the reply
(by default 0, a moment after the reply); --own-after SECONDS takes the
portal's name that long after connecting, as a portal the bus activates late.

Usage: portal_standin.py [--shape I.M=SHAPE]... [--own-after SECONDS]
"""

import argparse
import itertools
import os

from gi.repository import Gio, GLib

PATH = "/org/freedesktop/portal/desktop"
INTERFACES = """
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="ShortcutsChanged"><arg type="o"/><arg type="a(sa{sv})"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectDevices">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <method name="NotifyKeyboardKeysym">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="in"/>
    </method>
    <property name="version" type="u" access="read"/>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
  </interface>
  <interface name="com.voxlet.StandIn">
    <method name="Press"><arg type="s" direction="in"/></method>
    <method name="Release"><arg type="s" direction="in"/></method>
    <method name="OpenSessions"><arg type="u" direction="out"/></method>
    <method name="CloseSessions"/>
  </interface>
</node>
"""
OBJECTS = """
<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}"/></signal>
  </interface>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
    <signal name="Response"><arg type="u"/><arg type="a{sv}"/></signal>
  </interface>
</node>
"""

tokens = itertools.count(1)
state = {"shortcuts_session": None, "bound": []}
shapes = {}
objects = Gio.DBusNodeInfo.new_for_xml(OBJECTS)
sessions = {}  # path: registration id
requests = {}  # path: registration id


def say(line):
    print(line, flush=True)


def sender_part(sender):
    return sender[1:].replace(".", "_")


def parse_shape(text):
    """("before"|"after"|"never", seconds, response) of a --shape value."""
    parts = text.split(":")
    if parts[0] == "before":
        return ("before", 0.0, int(parts[1]) if len(parts) > 1 else 0)
    if parts[0] == "after":
        return ("after", float(parts[1]), int(parts[2]) if len(parts) > 2 else 0)
    if parts[0] == "never":
        return ("never", 0.0, 0)
    if parts[0] == "response":
        return ("after", 0.02, int(parts[1]))
    raise argparse.ArgumentTypeError(f"unknown shape {text!r}")


def unregister(bus, table, path):
    registration = table.pop(path, None)
    if registration is not None:
        bus.unregister_object(registration)
    return registration is not None


def object_call(connection, sender, path, interface, method, parameters, invocation):
    kind = "session" if interface.endswith("Session") else "request"
    table = sessions if kind == "session" else requests
    if method == "Close" and unregister(connection, table, path):
        say(f"Close {kind} {path}")
        invocation.return_value(GLib.Variant("()", ()))
        return
    invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownObject", path)


def register(bus, table, path, interface):
    if path not in table:
        table[path] = bus.register_object(path, objects.lookup_interface(interface), object_call, None, None)


def respond(bus, sender, interface, method, options, results):
    """The Request's path, answered in the method's shape with `results`."""
    path = f"{PATH}/request/{sender_part(sender)}/{options.get('handle_token', 'none')}"
    register(bus, requests, path, "org.freedesktop.portal.Request")
    when, seconds, response = shapes.get(f"{interface}.{method}", ("after", 0.02, 0))

    def answer():
        # A closed Request answers nothing.
        if unregister(bus, requests, path):
            bus.emit_signal(None, path, "org.freedesktop.portal.Request", "Response",
                            GLib.Variant("(ua{sv})", (response, results)))
        return False
    if when == "before":
        answer()
    elif when == "after":
        GLib.timeout_add(int(seconds * 1000), answer)
    return GLib.Variant("(o)", (path,))


def new_session(bus, sender, options):
    path = f"{PATH}/session/{sender_part(sender)}/{options.get('session_handle_token', 'none')}"
    register(bus, sessions, path, "org.freedesktop.portal.Session")
    return path


def shortcuts_call(bus, sender, method, parameters):
    if method == "CreateSession":
        (options,) = parameters.unpack()
        state["shortcuts_session"] = new_session(bus, sender, options)
        say("CreateSession GlobalShortcuts")
        return respond(bus, sender, "GlobalShortcuts", method, options,
                       {"session_handle": GLib.Variant("o", state["shortcuts_session"])})
    if method == "BindShortcuts":
        _, shortcuts, _, options = parameters.unpack()
        say("BindShortcuts " + " ".join(f"{id}={props.get('preferred_trigger', '')}" for id, props in shortcuts))
        state["bound"] = [(id, {"description": GLib.Variant("s", props.get("description", "")),
                                "trigger_description": GLib.Variant("s", props.get("preferred_trigger", ""))})
                          for id, props in shortcuts]
        return respond(bus, sender, "GlobalShortcuts", method, options,
                       {"shortcuts": GLib.Variant("a(sa{sv})", state["bound"])})
    if method == "ListShortcuts":
        _, options = parameters.unpack()
        say("ListShortcuts")
        return respond(bus, sender, "GlobalShortcuts", method, options,
                       {"shortcuts": GLib.Variant("a(sa{sv})", state["bound"])})
    return None


def remote_call(bus, sender, method, parameters):
    if method == "CreateSession":
        (options,) = parameters.unpack()
        say("CreateSession RemoteDesktop")
        return respond(bus, sender, "RemoteDesktop", method, options,
                       {"session_handle": GLib.Variant("o", new_session(bus, sender, options))})
    if method == "SelectDevices":
        _, options = parameters.unpack()
        say(f"SelectDevices types={options.get('types', '-')} persist_mode={options.get('persist_mode', '-')}"
            f" restore_token={options.get('restore_token', '-')}")
        return respond(bus, sender, "RemoteDesktop", method, options, {})
    if method == "Start":
        _, _, options = parameters.unpack()
        token = f"token-{next(tokens)}"
        say(f"Start restore_token={token}")
        return respond(bus, sender, "RemoteDesktop", method, options,
                       {"devices": GLib.Variant("u", 1), "restore_token": GLib.Variant("s", token)})
    if method == "NotifyKeyboardKeysym":
        session, _, keysym, pressed = parameters.unpack()
        if session not in sessions:
            return ("org.freedesktop.portal.Error.NotFound", "no such session")
        say(f"Keysym {keysym} {pressed}")
        return GLib.Variant("()", ())
    return None


def test_call(bus, method, parameters):
    if method == "OpenSessions":
        return GLib.Variant("(u)", (len(sessions),))
    if method == "CloseSessions":
        for path in list(sessions):
            unregister(bus, sessions, path)
            say(f"Closed {path}")
            bus.emit_signal(None, path, "org.freedesktop.portal.Session", "Closed", GLib.Variant("(a{sv})", ({},)))
        return GLib.Variant("()", ())
    (id,) = parameters.unpack()
    signal = "Activated" if method == "Press" else "Deactivated"
    bus.emit_signal(None, PATH, "org.freedesktop.portal.GlobalShortcuts", signal,
                    GLib.Variant("(osta{sv})", (state["shortcuts_session"] or "/", id, 1000, {})))
    say(f"{method} {id}")
    return GLib.Variant("()", ())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shape", action="append", default=[], metavar="INTERFACE.METHOD=SHAPE")
    parser.add_argument("--own-after", type=float, default=0.0, metavar="SECONDS")
    arguments = parser.parse_args()
    for given in arguments.shape:
        method, _, shape = given.partition("=")
        shapes[method] = parse_shape(shape)

    # Started by the bus: the bus that started it (the environment it
    # inherited may name another).
    starter = os.environ.get("DBUS_STARTER_ADDRESS")
    if starter:
        bus = Gio.DBusConnection.new_for_address_sync(
            starter, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        bus.set_exit_on_close(True)
    else:
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACES)

    def call(connection, sender, path, interface, method, parameters, invocation):
        if interface == "org.freedesktop.portal.GlobalShortcuts":
            reply = shortcuts_call(connection, sender, method, parameters)
        elif interface == "org.freedesktop.portal.RemoteDesktop":
            reply = remote_call(connection, sender, method, parameters)
        else:
            reply = test_call(connection, method, parameters)
        if isinstance(reply, tuple):
            invocation.return_dbus_error(*reply)
        else:
            invocation.return_value(reply)

    def get_property(connection, sender, path, interface, name):
        if name == "version":
            return GLib.Variant("u", 1 if interface.endswith("GlobalShortcuts") else 2)
        return GLib.Variant("u", 1)

    for interface in node.interfaces:
        bus.register_object(PATH, interface, call, get_property, None)

    def acquired(*_):
        say("ready")

    def own():
        Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE, acquired,
                                       None)
        return False
    if arguments.own_after > 0:
        GLib.timeout_add(int(arguments.own_after * 1000), own)
    else:
        own()
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
