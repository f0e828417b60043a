/*
 * Reads the capture target over a private X connection that is opened on first use and reused. The
 * constructor only notes which display to use; connecting waits until captureTarget, which is
 * meant to run on the executor held here.
 */
#include "Voxlet/Desktop/X11/FrontWindowLookup.hpp"

#include "Voxlet/Desktop/X11/DesktopApplications.hpp"

#include "Concurrency/IOExecutor.hpp"

#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace voxlet::app {

struct FrontWindowLookup::State {
    std::string displayName;
    bool hasDisplay = true;
    xcb_connection_t* connection = nullptr;
    int screen = 0;

    ~State() { disconnect(); }

    void disconnect() {
        if (connection) xcb_disconnect(connection);
        connection = nullptr;
    }

    bool connect() {
        if (!hasDisplay) return false;
        // A connection that broke since the last lookup fails this test and is replaced.
        if (connection && !xcb_connection_has_error(connection)) return true;
        disconnect();
        // A null name makes xcb use DISPLAY.
        connection = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screen);
        // xcb_connect always answers a connection; a failed one only says so.
        if (xcb_connection_has_error(connection)) {
            // A failed connection still has to be freed; the null pointer it leaves makes the next
            // lookup try again.
            disconnect();
            return false;
        }
        return true;
    }
};

FrontWindowLookup::FrontWindowLookup(const X11Session* session)
    : state_(std::make_shared<State>()), executor_(concurrency::ioExecutor(), "com.voxlet.front-window") {
    state_->hasDisplay = session != nullptr;
    // The name is copied, so later lookups do not need the session.
    if (session && session->display()) state_->displayName = DisplayString(session->display());
}

FrontWindowLookup::~FrontWindowLookup() = default;

std::optional<TargetApplication> FrontWindowLookup::captureTarget() {
    if (!state_->connect()) return std::nullopt;
    return DesktopApplications::captureTarget(X11Session(state_->connection, state_->screen));
}

} // namespace voxlet::app
