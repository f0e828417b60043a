/*
 * Finds out what the running desktop offers by asking the Wayland compositor for its globals and
 * the session bus for its portal. Both readers start from a default result and fill in what is
 * answered, so a failed connection simply returns the defaults. The Wayland connection lives for
 * one call, while the bus connection stays registered with Qt under its name. Bus questions all go
 * through one blocking helper, which turns a failure into an invalid value that the callers read
 * as false, empty or none.
 */
#include "Voxlet/Desktop/Wayland/WaylandProbe.hpp"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>
#include <QVariantMap>

#include <wayland-client.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace voxlet::app {

namespace {

// Called by libwayland during the round trip in readGlobals, once for each global announced;
// `data` is the result being filled. Flags are only ever raised, so neither the order of
// announcements nor a repeated one matters.
void noteGlobal(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
    auto& globals = *static_cast<WaylandGlobals*>(data);
    const std::string_view name(interface);
    // Either protocol raises the same flag, so the result does not tell which of the two was
    // announced.
    if (name == "zwlr_data_control_manager_v1" || name == "ext_data_control_manager_v1") globals.dataControl = true;
    if (name == "zwp_virtual_keyboard_manager_v1") globals.virtualKeyboard = true;
    if (name == "zwlr_foreign_toplevel_manager_v1" || name == "ext_foreign_toplevel_list_v1") {
        globals.foreignToplevel = true;
    }
    if (name == "zwlr_layer_shell_v1") globals.layerShell = true;
}

// Does nothing, but must exist: libwayland aborts when an event arrives for a null listener entry.
void forgetGlobal(void*, wl_registry*, std::uint32_t) {}

// libwayland keeps the pointer rather than a copy, so the table has to outlive the registry.
const wl_registry_listener registryListener = {noteGlobal, forgetGlobal};

// A connection of the probe's own to the session bus, kept by name so the
// next reading reuses it.
QDBusConnection sessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Nothing is ever connected under this name, so the caller's isConnected() check fails and no
    // question is sent.
    if (!address || !*address) return QDBusConnection(QStringLiteral("voxlet-session-probe-none"));
    const QString busAddress = QString::fromLocal8Bit(address);
    // connectToBus returns the existing connection when the name is known. With the address in the
    // name, a changed address gets a connection of its own instead of the old one.
    return QDBusConnection::connectToBus(busAddress, QStringLiteral("voxlet-session-probe ") + busAddress);
}

// One blocking question with one argument; the answer's first argument, or
// an invalid value when none came in time.
QVariant ask(QDBusConnection& bus, const QString& service, const QString& path, const QString& interface,
             const QString& method, const QVariant& argument, std::chrono::milliseconds timeout) {
    auto question = QDBusMessage::createMethodCall(service, path, interface, method);
    // An invalid argument means the method takes none, as with ListActivatableNames.
    if (argument.isValid()) question << argument;
    const auto answer = bus.call(question, QDBus::Block, static_cast<int>(timeout.count()));
    // Error replies, which include Qt's own for a timeout, and replies without arguments all end
    // as an invalid QVariant.
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return {};
    return answer.arguments().constFirst();
}

QVariant askBus(QDBusConnection& bus, const QString& method, const QVariant& argument,
                std::chrono::milliseconds timeout) {
    return ask(bus, QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
               QStringLiteral("org.freedesktop.DBus"), method, argument, timeout);
}

bool hasOwner(QDBusConnection& bus, const QString& name, std::chrono::milliseconds timeout) {
    return askBus(bus, QStringLiteral("NameHasOwner"), name, timeout).toBool();
}

// The properties of one portal interface; empty when it is not offered.
QVariantMap portalProperties(QDBusConnection& bus, const QString& interface, std::chrono::milliseconds timeout) {
    const auto answer = ask(bus, QStringLiteral("org.freedesktop.portal.Desktop"),
                            QStringLiteral("/org/freedesktop/portal/desktop"),
                            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"), interface,
                            timeout);
    if (!answer.isValid()) return {};
    // The a{sv} map arrives as a still packed QDBusArgument, which qdbus_cast unpacks.
    return qdbus_cast<QVariantMap>(answer);
}

// Keeps a missing property (none) apart from a version that reads as 0.
std::optional<std::uint32_t> versionOf(const QVariantMap& properties) {
    const auto version = properties.value(QStringLiteral("version"));
    if (!version.isValid()) return std::nullopt;
    return version.toUInt();
}

} // namespace

WaylandGlobals WaylandProbe::readGlobals(const std::string& display) {
    WaylandGlobals globals;
    if (display.empty()) return globals;
    std::unique_ptr<wl_display, decltype(&wl_display_disconnect)> connection(wl_display_connect(display.c_str()),
                                                                            &wl_display_disconnect);
    if (!connection) return globals;
    wl_registry* registry = wl_display_get_registry(connection.get());
    if (!registry) return globals;
    wl_registry_add_listener(registry, &registryListener, &globals);
    // One round trip is enough: the compositor handles requests in order, so it announces its
    // globals before it answers the sync. The listener writes into the local `globals`, which must
    // therefore stay alive until this returns.
    globals.compositorAnswers = wl_display_roundtrip(connection.get()) >= 0;
    // The registry goes before its connection, which closes when the function returns.
    wl_registry_destroy(registry);
    return globals;
}

// The timeout holds for each question, not for the whole reading: a portal that is not running but
// can be started takes four questions, so up to four timeouts.
PortalReadings WaylandProbe::readPortal(std::chrono::milliseconds timeout) {
    PortalReadings readings;
    auto bus = sessionBus();
    if (!bus.isConnected()) return readings;
    // The portal is asked only when it runs or the bus can start it, so a
    // session without one costs one question.
    const QString portal = QStringLiteral("org.freedesktop.portal.Desktop");
    if (!hasOwner(bus, portal, timeout) &&
        !askBus(bus, QStringLiteral("ListActivatableNames"), {}, timeout).toStringList().contains(portal)) {
        return readings;
    }
    const auto remote = portalProperties(bus, QStringLiteral("org.freedesktop.portal.RemoteDesktop"), timeout);
    readings.remoteDesktopVersion = versionOf(remote);
    // Without the property, or without any answer, toUInt() on the invalid value gives 0, meaning
    // no device types.
    readings.remoteDesktopDeviceTypes = remote.value(QStringLiteral("AvailableDeviceTypes")).toUInt();
    readings.globalShortcutsVersion =
        versionOf(portalProperties(bus, QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), timeout));
    return readings;
}

bool WaylandProbe::nameHasOwner(const std::string& name, std::chrono::milliseconds timeout) {
    auto bus = sessionBus();
    return bus.isConnected() && hasOwner(bus, QString::fromStdString(name), timeout);
}

} // namespace voxlet::app
