#include "Voxlet/Desktop/X11/DesktopTrust.hpp"

#include "Voxlet/Desktop/X11/X11Session.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariant>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace voxlet::app {

namespace {

void readEnvironment(DesktopTrustReadings& readings) {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    readings.sessionType = type ? type : "";
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    readings.waylandDisplaySet = wayland != nullptr;
}

} // namespace

std::string_view DesktopTrust::reason() const noexcept {
    switch (missing) {
    case Missing::none: return "";
    case Missing::x11Session: return "Wayland session";
    case Missing::display: return "no X display";
    case Missing::xtest: return "XTEST missing";
    }
    return "";
}

DesktopTrust DesktopTrust::evaluate(const DesktopTrustReadings& readings) {
    if (readings.sessionType == "wayland" || readings.waylandDisplaySet) return {Missing::x11Session};
    if (!readings.displayConnects) return {Missing::display};
    if (!readings.hasXTest) return {Missing::xtest};
    return {Missing::none};
}

DesktopTrustReadings DesktopTrust::read() {
    DesktopTrustReadings readings;
    readEnvironment(readings);
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return readings;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(display, nullptr),
                                                                            &xcb_disconnect);
    if (!connection || xcb_connection_has_error(connection.get())) return readings;
    readings.displayConnects = true;
    const char name[] = "XTEST";
    const auto cookie = xcb_query_extension(connection.get(), std::strlen(name), name);
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(connection.get(), cookie, nullptr);
    if (reply) {
        readings.hasXTest = reply->present != 0;
        std::free(reply);
    }
    return readings;
}

DesktopTrustReadings DesktopTrust::read(const X11Session& session) {
    DesktopTrustReadings readings;
    readEnvironment(readings);
    readings.displayConnects = session.connection() && !xcb_connection_has_error(session.connection());
    readings.hasXTest = readings.displayConnects && session.hasXTest();
    return readings;
}

bool DesktopTrust::accessibilityBusAvailable(std::chrono::milliseconds timeout) {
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

} // namespace voxlet::app
