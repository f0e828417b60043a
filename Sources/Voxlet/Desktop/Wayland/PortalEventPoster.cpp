#include "Voxlet/Desktop/Wayland/PortalEventPoster.hpp"

#include "Voxlet/Desktop/KeyCodeTable.hpp"

#include "VoxletCore/Foundation/VLog.hpp"

#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/SwitchTo.hpp"

namespace voxlet::app {

std::optional<KeyEvent> PortalEventPoster::makeKeyEvent(std::uint16_t virtualKeyCode, bool keyDown) {
    if (portal_.consent() != RemoteDesktopPortal::Consent::granted) return std::nullopt;
    const auto symbol = KeyCodeTable::keysym(virtualKeyCode);
    if (!symbol) return std::nullopt;
    return KeyEvent{virtualKeyCode, *symbol, keyDown, 0};
}

concurrency::Task<bool> PortalEventPoster::post(KeyEvent event) {
    // The bus call blocks its caller until the reply: a worker of the I/O
    // executor waits, and the caller resumes on its own executor after.
    co_await concurrency::switchTo(concurrency::ioExecutor());
    bool taken = true;
    for (const auto& [keysym, pressed] : KeyCodeTable::chordHalf(event.serverKeyCode, event.keyDown, event.flags)) {
        if (portal_.pressKeysym(keysym, pressed)) continue;
        vlog(VLogLevel::warning, "Keys: the portal did not take key symbol {:#x} ({})", keysym,
             pressed ? "press" : "release");
        taken = false;
        if (event.keyDown) break;
    }
    co_return taken;
}

} // namespace voxlet::app
