#pragma once

#include "Voxlet/Desktop/TextExtractionService.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace voxlet::app {

// The activated toplevel window of a compositor that offers the wlr
// foreign-toplevel protocol (sway and the other wlroots desktops), followed
// on a connection and a thread of its own, so asking costs no round trip
// and never waits on the compositor. Any thread.
class ForegroundToplevel {
public:
    // To `display` (a socket name or path; empty for WAYLAND_DISPLAY); none
    // when the compositor cannot be reached or does not offer the protocol.
    // Answers once the current windows are known.
    static std::unique_ptr<ForegroundToplevel> connect(const std::string& display = {});
    ~ForegroundToplevel();
    ForegroundToplevel(const ForegroundToplevel&) = delete;
    ForegroundToplevel& operator=(const ForegroundToplevel&) = delete;

    struct Front {
        // One number per window for as long as this follower runs (a window
        // closed and opened again is another).
        std::uint32_t window = 0;
        std::string appId;
    };
    // The activated window with an app id; none before any window or when
    // none is activated.
    std::optional<Front> front() const;

    struct Connection;

private:
    explicit ForegroundToplevel(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connection_;
};

// The target a window that only the compositor names makes: no process is
// known, so its identity stands in the process number's place as a
// negative number no process has; its app id serves as its class for the
// terminal rules (foot, kitty, Alacritty...).
TargetApplication toplevelTarget(const ForegroundToplevel::Front& front);

} // namespace voxlet::app
