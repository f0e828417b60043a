/*
 * Sends window requests over Qt's X11 connection and asks the server whether a compositor runs.
 * Each function fetches the current session anew and returns early without one; the two that
 * change a window also ignore window 0. They end with a flush, because xcb only queues requests
 * and Qt may not write to the connection for a while.
 */
#include "Voxlet/Desktop/X11/WindowManagerRequests.hpp"

#include "Voxlet/Desktop/X11/X11Session.hpp"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace voxlet::app::WindowManagerRequests {

namespace {

// Addresses the root with the substructure masks, because that is where a window manager listens;
// the window meant travels inside the event. The event is only queued here, so the caller flushes.
// The fifth data word stays 0 from the initializer.
void sendToRoot(const X11Session& session, std::uint32_t window, xcb_atom_t type, std::uint32_t d0,
                std::uint32_t d1, std::uint32_t d2) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    event.data.data32[2] = d2;
    event.data.data32[3] = 1; // from a normal application
    xcb_send_event(session.connection(), 0, session.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

} // namespace

void requestAllWorkspaces(std::uint32_t window) {
    auto session = X11Session::current();
    if (!session || window == 0) return;
    constexpr std::uint32_t add = 1;
    sendToRoot(*session, window, session->atom("_NET_WM_STATE"), add, session->atom("_NET_WM_STATE_STICKY"), 0);
    sendToRoot(*session, window, session->atom("_NET_WM_DESKTOP"), 0xFFFFFFFFu, 0, 0);
    xcb_flush(session->connection());
}

void letInputFollowShape(std::uint32_t window) {
    auto session = X11Session::current();
    if (!session || window == 0) return;
    // Mask none: the input region is the window's bounding shape again.
    xcb_shape_mask(session->connection(), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, window, 0, 0, XCB_PIXMAP_NONE);
    xcb_flush(session->connection());
}

bool compositingManagerRunning() {
    auto session = X11Session::current();
    if (!session) return true;
    // The screen the root belongs to: the default one of Qt's connection.
    int screen = 0;
    if (const char* display = std::getenv("DISPLAY")) {
        const std::string name(display);
        const auto dot = name.rfind('.');
        const auto colon = name.rfind(':');
        // Only a dot after the last colon starts a screen number: ":0.1" gives 1, ":0" keeps 0,
        // and in "a.b:0" the dot belongs to the host name.
        if (dot != std::string::npos && colon != std::string::npos && dot > colon) screen = std::atoi(name.c_str() + dot + 1);
    }
    const xcb_atom_t selection = session->atom("_NET_WM_CM_S" + std::to_string(screen));
    if (selection == XCB_ATOM_NONE) return false;
    auto cookie = xcb_get_selection_owner(session->connection(), selection);
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(session->connection(), cookie, nullptr);
    // A failed reply counts as no owner, so the answer is then false.
    const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}

} // namespace voxlet::app::WindowManagerRequests
