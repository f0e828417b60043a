#include "Voxlet/Desktop/Routes/DesktopShortcuts.hpp"

#include "Voxlet/Desktop/Wayland/GnomeCustomShortcuts.hpp"
#include "Voxlet/Desktop/Wayland/KGlobalAccelShortcuts.hpp"
#include "Voxlet/Desktop/Wayland/WaylandProbe.hpp"

#include "VoxletCore/Foundation/VLog.hpp"

namespace voxlet::app::DesktopShortcuts {

namespace {

// The stored pair; the registration stores the defaults at start, so both
// are there once the program runs.
std::optional<std::pair<HotKey, HotKey>> stored(const SettingsStore& settings) {
    const auto listen = HotKey::storedIn(settings, "listen");
    const auto read = HotKey::storedIn(settings, "readSelection");
    if (!listen || !read) return std::nullopt;
    return std::make_pair(*listen, *read);
}

} // namespace

bool offered(const SessionRoutes& routes) {
    return routes.hotKeys == SessionRoutes::HotKeys::desktopShortcuts && GnomeCustomShortcuts::available();
}

bool write(const SettingsStore& settings, const std::string& program) {
    const auto keys = stored(settings);
    if (!keys) return false;
    const bool done = GnomeCustomShortcuts::write(GnomeCustomShortcuts::entriesFor(program, keys->first, keys->second));
    vlog(done ? VLogLevel::info : VLogLevel::warning, "DesktopShortcuts: {}",
         done ? "Listen and Read written as the desktop's custom shortcuts" : "the desktop's shortcuts cannot be written");
    return done;
}

bool written() { return !GnomeCustomShortcuts::written().empty(); }

void refresh(const SessionRoutes& routes, const SettingsStore& settings, const std::string& program) {
    if (offered(routes) && written()) write(settings, program);
}

bool remove() {
    bool removed = GnomeCustomShortcuts::remove();
    if (removed) vlog(VLogLevel::info, "DesktopShortcuts: Voxlet's custom shortcuts removed");
    // Plasma keeps the actions Voxlet registered (and their combinations)
    // until they are unregistered; asked only where kglobalaccel runs, so
    // no other desktop starts it for the question.
    if (WaylandProbe::nameHasOwner(KGlobalAccelShortcuts::service, std::chrono::milliseconds(500)) &&
        KGlobalAccelShortcuts::unregister({"listen", "readSelection"})) {
        vlog(VLogLevel::info, "DesktopShortcuts: Voxlet's KDE global shortcuts unregistered");
        removed = true;
    }
    return removed;
}

} // namespace voxlet::app::DesktopShortcuts
