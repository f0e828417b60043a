/*
 * Gathers facts about the session from the environment and the X server, and judges from them
 * whether posted keys and grabs can work. Reading and judging are separate: evaluate touches
 * nothing but the readings it is given. Each read fills the environment part first, so those
 * values are there even when no X server answers.
 */
#include "Voxlet/Desktop/X11/DesktopTrust.hpp"

#include "Voxlet/Desktop/X11/X11Session.hpp"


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
    // Being set is what counts, so an empty WAYLAND_DISPLAY still reads as true.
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

// The first thing missing wins, so the order matters. Under XWayland the display may connect and
// offer XTEST, yet the session test comes first and answers x11Session.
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
    // xcb_connect returns an object even on failure, so the error has to be asked for; the
    // unique_ptr frees a failed connection too.
    if (!connection || xcb_connection_has_error(connection.get())) return readings;
    readings.displayConnects = true;
    const char name[] = "XTEST";
    const auto cookie = xcb_query_extension(connection.get(), std::strlen(name), name);
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(connection.get(), cookie, nullptr);
    // No reply leaves hasXTest false. Replies are allocated with malloc and belong to the caller,
    // hence std::free.
    if (reply) {
        readings.hasXTest = reply->present != 0;
        std::free(reply);
    }
    // A tray host on X11 owns the tray selection of the first screen.
    const char tray[] = "_NET_SYSTEM_TRAY_S0";
    // The 1 means "only if it exists": the probe creates no atom, and a name nobody has interned
    // comes back as XCB_ATOM_NONE.
    const auto atomCookie = xcb_intern_atom(connection.get(), 1, std::strlen(tray), tray);
    if (auto* atom = xcb_intern_atom_reply(connection.get(), atomCookie, nullptr)) {
        if (atom->atom != XCB_ATOM_NONE) {
            const auto ownerCookie = xcb_get_selection_owner(connection.get(), atom->atom);
            if (auto* owner = xcb_get_selection_owner_reply(connection.get(), ownerCookie, nullptr)) {
                readings.traySelectionOwned = owner->owner != XCB_WINDOW_NONE;
                std::free(owner);
            }
        }
        std::free(atom);
    }
    return readings;
}

// Does not ask about the tray, so traySelectionOwned stays false here.
DesktopTrustReadings DesktopTrust::read(const X11Session& session) {
    DesktopTrustReadings readings;
    readEnvironment(readings);
    readings.displayConnects = session.connection() && !xcb_connection_has_error(session.connection());
    // The extension is asked about only on a working connection.
    readings.hasXTest = readings.displayConnects && session.hasXTest();
    return readings;
}

} // namespace voxlet::app
