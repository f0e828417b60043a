#pragma once

#include "Voxlet/Desktop/EventPosting.hpp"
#include "Voxlet/Desktop/Wayland/RemoteDesktopPortal.hpp"

namespace voxlet::app {

// Posts keys through the portal's keyboard session as key symbols (the
// desktop's keymap turns them into keys), with the X11 poster's chord order.
// A virtual keyboard cannot see or release the user's physical keys, so
// nothing is held and nothing is released: the caller waits for the hot key's
// own release instead. Each key symbol is a method call whose reply (at most
// RemoteDesktopPortal::keyAnswerTimeoutMs) is waited for on the I/O
// executor, never on the GUI thread; an error reply, a session that is not
// granted (closed, refused), a portal gone or no reply in time is a key not
// taken.
class PortalEventPoster final : public EventPosting {
public:
    explicit PortalEventPoster(RemoteDesktopPortal& portal) : portal_(portal) {}

    std::optional<KeyEvent> makeKeyEvent(std::uint16_t virtualKeyCode, bool keyDown) override;
    concurrency::Task<bool> post(KeyEvent event) override;

private:
    RemoteDesktopPortal& portal_;
};

} // namespace voxlet::app
