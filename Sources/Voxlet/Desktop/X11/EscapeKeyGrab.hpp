#pragma once

#include "Voxlet/Desktop/X11/X11Session.hpp"

#include <QAbstractNativeEventFilter>

#include <functional>
#include <optional>

namespace voxlet::app {

// Escape, taken from whichever window has the focus for as long as this
// object lives: the overlay's menus never take the focus, yet Escape closes
// them. Grabbed on the root window in every lock state; a press calls the
// handler (GUI thread, from the event filter). Off X11, or when another
// client holds Escape, it does nothing.
class EscapeKeyGrab final : public QAbstractNativeEventFilter {
public:
    explicit EscapeKeyGrab(std::function<void()> onEscape);
    ~EscapeKeyGrab() override;
    EscapeKeyGrab(const EscapeKeyGrab&) = delete;
    EscapeKeyGrab& operator=(const EscapeKeyGrab&) = delete;

    bool isGrabbed() const { return grabbed_; }
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    std::function<void()> onEscape_;
    std::optional<X11Session> session_;
    std::optional<xcb_keycode_t> keycode_;
    std::uint16_t locks_[8] = {};
    int lockCount_ = 0;
    bool grabbed_ = false;
};

} // namespace voxlet::app
