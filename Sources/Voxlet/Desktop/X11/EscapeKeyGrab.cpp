/*
 * Takes the Escape key for the whole X session while the object lives and hands presses to a
 * callback. The constructor grabs the key on the root window for each lock state and, only if all
 * grabs succeed, installs itself as Qt's native event filter. The filter then picks those events
 * out, and the destructor undoes both steps. If any step fails, the object stays inert.
 */
#include "Voxlet/Desktop/X11/EscapeKeyGrab.hpp"

#include <QCoreApplication>

#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>

namespace voxlet::app {

EscapeKeyGrab::EscapeKeyGrab(std::function<void()> onEscape) : onEscape_(std::move(onEscape)), session_(X11Session::current()) {
    if (!session_) return;
    keycode_ = session_->keycodeOf(XK_Escape);
    if (!keycode_) return;
    const std::uint16_t numLock = session_->modifierMaskOf(XK_Num_Lock);
    const std::uint16_t scrollLock = session_->modifierMaskOf(XK_Scroll_Lock);
    // X matches modifiers exactly, so each lock state needs its own grab. With Num Lock on 16,
    // Caps Lock on 2 and Scroll Lock on no modifier (0), the eight passes leave 0, 2, 16 and 18.
    // Eight is also the most that locks_ can hold.
    for (const std::uint16_t num : {std::uint16_t(0), numLock}) {
        for (const std::uint16_t caps : {std::uint16_t(0), std::uint16_t(XCB_MOD_MASK_LOCK)}) {
            for (const std::uint16_t scroll : {std::uint16_t(0), scrollLock}) {
                const std::uint16_t locks = num | caps | scroll;
                bool seen = false;
                for (int i = 0; i < lockCount_; ++i) seen |= locks_[i] == locks;
                if (!seen) locks_[lockCount_++] = locks;
            }
        }
    }
    std::vector<xcb_void_cookie_t> cookies;
    for (int i = 0; i < lockCount_; ++i) {
        // Owner events are off (the 0), so the key is reported to the root even when one of the
        // program's own windows has the focus; the filter accepts nothing else.
        cookies.push_back(xcb_grab_key_checked(session_->connection(), 0, session_->root(), locks_[i], *keycode_,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    grabbed_ = true;
    for (const auto cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(session_->connection(), cookie)) {
            grabbed_ = false;
            std::free(error);
        }
    }
    // One refusal gives up all combinations, so Escape never works in some lock states only.
    if (!grabbed_) {
        for (int i = 0; i < lockCount_; ++i) xcb_ungrab_key(session_->connection(), *keycode_, session_->root(), locks_[i]);
        xcb_flush(session_->connection());
        return;
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
}

EscapeKeyGrab::~EscapeKeyGrab() {
    if (!grabbed_) return;
    // The application object may already be gone at shutdown.
    if (auto* application = QCoreApplication::instance()) application->removeNativeEventFilter(this);
    for (int i = 0; i < lockCount_; ++i) xcb_ungrab_key(session_->connection(), *keycode_, session_->root(), locks_[i]);
    xcb_flush(session_->connection());
}

bool EscapeKeyGrab::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by a client and is no part of the type.
    const auto type = event->response_type & ~0x80;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    if (key->event != session_->root() || key->detail != *keycode_) return false;
    // The handler may end this grab: it runs on its own copy.
    if (type == XCB_KEY_PRESS) {
        const auto handler = onEscape_;
        if (handler) handler();
    }
    // Releases are swallowed as well. Nothing after the handler touches a member, since the
    // handler may have destroyed this object.
    return true;
}

} // namespace voxlet::app
