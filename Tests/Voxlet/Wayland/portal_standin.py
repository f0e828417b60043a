"""A stand-in for the desktop portal on the session bus, run as the session's
user, for the desktops that cannot run here: GlobalShortcuts (version 1),
which binds every shortcut offered under its preferred trigger, and
RemoteDesktop (version 2, a keyboard), which grants each session and hands
out a restore token. Each call is printed as one line ("BindShortcuts
listen=ALT+LOGO+5 ...", "SelectDevices types=1 persist_mode=2
restore_token=-"); "ready" once the name is owned. The test presses a bound
shortcut through com.voxlet.StandIn.Press(id) and releases it through
Release(id), as the desktop's Activated and Deactivated.
"""

import itertools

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
  </interface>
</node>
"""

tokens = itertools.count(1)
state = {"shortcuts_session": None, "bound": []}


def say(line):
    print(line, flush=True)


def sender_part(sender):
    return sender[1:].replace(".", "_")


def respond(bus, sender, options, results):
    """The Request's path, answered a moment later with `results`."""
    path = f"{PATH}/request/{sender_part(sender)}/{options.get('handle_token', 'none')}"

    def answer():
        bus.emit_signal(None, path, "org.freedesktop.portal.Request", "Response",
                        GLib.Variant("(ua{sv})", (0, results)))
        return False
    GLib.timeout_add(20, answer)
    return GLib.Variant("(o)", (path,))


def new_session(sender, options):
    return f"{PATH}/session/{sender_part(sender)}/{options.get('session_handle_token', 'none')}"


def shortcuts_call(bus, sender, method, parameters):
    if method == "CreateSession":
        (options,) = parameters.unpack()
        state["shortcuts_session"] = new_session(sender, options)
        say("CreateSession GlobalShortcuts")
        return respond(bus, sender, options, {"session_handle": GLib.Variant("o", state["shortcuts_session"])})
    if method == "BindShortcuts":
        _, shortcuts, _, options = parameters.unpack()
        say("BindShortcuts " + " ".join(f"{id}={props.get('preferred_trigger', '')}" for id, props in shortcuts))
        state["bound"] = [(id, {"description": GLib.Variant("s", props.get("description", "")),
                                "trigger_description": GLib.Variant("s", props.get("preferred_trigger", ""))})
                          for id, props in shortcuts]
        return respond(bus, sender, options, {"shortcuts": GLib.Variant("a(sa{sv})", state["bound"])})
    if method == "ListShortcuts":
        _, options = parameters.unpack()
        say("ListShortcuts")
        return respond(bus, sender, options, {"shortcuts": GLib.Variant("a(sa{sv})", state["bound"])})
    return None


def remote_call(bus, sender, method, parameters):
    if method == "CreateSession":
        (options,) = parameters.unpack()
        say("CreateSession RemoteDesktop")
        return respond(bus, sender, options, {"session_handle": GLib.Variant("o", new_session(sender, options))})
    if method == "SelectDevices":
        _, options = parameters.unpack()
        say(f"SelectDevices types={options.get('types', '-')} persist_mode={options.get('persist_mode', '-')}"
            f" restore_token={options.get('restore_token', '-')}")
        return respond(bus, sender, options, {})
    if method == "Start":
        _, _, options = parameters.unpack()
        token = f"token-{next(tokens)}"
        say(f"Start restore_token={token}")
        return respond(bus, sender, options, {"devices": GLib.Variant("u", 1),
                                              "restore_token": GLib.Variant("s", token)})
    if method == "NotifyKeyboardKeysym":
        _, _, keysym, pressed = parameters.unpack()
        say(f"Keysym {keysym} {pressed}")
        return GLib.Variant("()", ())
    return None


def test_call(bus, method, parameters):
    (id,) = parameters.unpack()
    signal = "Activated" if method == "Press" else "Deactivated"
    bus.emit_signal(None, PATH, "org.freedesktop.portal.GlobalShortcuts", signal,
                    GLib.Variant("(osta{sv})", (state["shortcuts_session"] or "/", id, 1000, {})))
    say(f"{method} {id}")
    return GLib.Variant("()", ())


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACES)

    def call(connection, sender, path, interface, method, parameters, invocation):
        if interface == "org.freedesktop.portal.GlobalShortcuts":
            reply = shortcuts_call(connection, sender, method, parameters)
        elif interface == "org.freedesktop.portal.RemoteDesktop":
            reply = remote_call(connection, sender, method, parameters)
        else:
            reply = test_call(connection, method, parameters)
        invocation.return_value(reply)

    def get_property(connection, sender, path, interface, name):
        if name == "version":
            return GLib.Variant("u", 1 if interface.endswith("GlobalShortcuts") else 2)
        return GLib.Variant("u", 1)

    for interface in node.interfaces:
        bus.register_object(PATH, interface, call, get_property, None)

    def acquired(*_):
        say("ready")
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE, acquired, None)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
