#include "Voxlet/Desktop/Routes/SessionProbeReader.hpp"

#include "Voxlet/Desktop/Wayland/WaylandProbe.hpp"
#include "Voxlet/Desktop/X11/DesktopTrust.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariant>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace voxlet::app::SessionProbeReader {

namespace {

// Whether sway's IPC socket at `path` takes a connection: the mark of a
// running sway whatever the session calls itself.
bool socketAnswers(const std::string& path) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

bool isSet(const std::optional<std::string>& value) { return value && !value->empty(); }

} // namespace

Environment processEnvironment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

bool waylandSession(const Environment& environment) {
    const auto type = environment("XDG_SESSION_TYPE");
    if (type && *type == "wayland") return true;
    // A session type that says otherwise wins over a display variable left
    // from elsewhere; a missing one (sway 1.7 sets none) does not.
    if (isSet(type)) return false;
    return isSet(environment("WAYLAND_DISPLAY"));
}

SessionProbe readLocal(const Environment& environment) {
    SessionProbe probe;
    probe.sessionType = environment("XDG_SESSION_TYPE").value_or("");
    probe.desktop = environment("XDG_CURRENT_DESKTOP").value_or("");
    probe.wayland = waylandSession(environment);
    probe.waylandDisplay = environment("WAYLAND_DISPLAY").value_or("");
    probe.x11Display = environment("DISPLAY").value_or("");
    const auto x11 = DesktopTrust::read();
    probe.displayConnects = x11.displayConnects;
    probe.hasXTest = x11.hasXTest;
    probe.trayHost = x11.traySelectionOwned;
    probe.kdeFullSession = environment("KDE_FULL_SESSION").value_or("") == "true";
    if (const auto version = environment("KDE_SESSION_VERSION"); isSet(version)) {
        char* end = nullptr;
        const long major = std::strtol(version->c_str(), &end, 10);
        if (end && *end == '\0' && major > 0 && major < 100) probe.plasmaVersion = static_cast<int>(major);
    }
    if (!probe.wayland) return probe;
    // WAYLAND_DISPLAY unset on a Wayland session means the default socket.
    probe.globals = WaylandProbe::readGlobals(probe.waylandDisplay.empty() ? "wayland-0" : probe.waylandDisplay);
    probe.swaySocketAnswers = socketAnswers(environment("SWAYSOCK").value_or(""));
    probe.hyprlandInstance = isSet(environment("HYPRLAND_INSTANCE_SIGNATURE"));
    return probe;
}

void readBus(SessionProbe& probe, std::chrono::milliseconds timeout) {
    probe.trayHost = probe.trayHost || WaylandProbe::nameHasOwner("org.kde.StatusNotifierWatcher", timeout);
    // The X11 routes use neither the compositor nor the portal: an X11
    // session asks neither (asking the portal may start it, and its backends
    // with it).
    if (probe.wayland) {
        probe.portal = WaylandProbe::readPortal(timeout);
        probe.kglobalaccel = WaylandProbe::nameHasOwner("org.kde.kglobalaccel", timeout);
        probe.gnomeShell = WaylandProbe::nameHasOwner("org.gnome.Shell", timeout);
    }
    probe.busRead = true;
}

SessionProbe read(std::chrono::milliseconds timeout) {
    auto probe = readLocal();
    readBus(probe, timeout);
    return probe;
}

std::optional<std::string> qtPlatform(const Environment& environment) {
    const auto chosen = environment("QT_QPA_PLATFORM");
    if (isSet(chosen)) return std::nullopt;
    if (!waylandSession(environment)) return std::nullopt;
    if (!isSet(environment("DISPLAY"))) return std::nullopt;
    return std::string("xcb");
}

bool accessibilityBusAvailable(std::chrono::milliseconds timeout) {
    const char* address = std::getenv("AT_SPI_BUS_ADDRESS");
    if (address && *address) return true;
    // Without a session bus address there is nothing to ask (and no bus is
    // started for the question).
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!session || !*session) return false;
    // A connection of its own per bus address (kept by name, so each poll
    // reuses it): the session bus this process started with may not be the
    // one the session has now.
    const QString busAddress = QString::fromLocal8Bit(session);
    auto bus = QDBusConnection::connectToBus(busAddress, QStringLiteral("voxlet-accessibility-probe ") + busAddress);
    if (!bus.isConnected()) return false;
    auto question = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                   QStringLiteral("/org/freedesktop/DBus"),
                                                   QStringLiteral("org.freedesktop.DBus"),
                                                   QStringLiteral("NameHasOwner"));
    question << QStringLiteral("org.a11y.Bus");
    const auto answer = bus.call(question, QDBus::Block, static_cast<int>(timeout.count()));
    return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() &&
           answer.arguments().constFirst().toBool();
}

} // namespace voxlet::app::SessionProbeReader
