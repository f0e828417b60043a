#include "Voxlet/Desktop/DesktopShortcuts.hpp"

#include "Voxlet/Desktop/SessionRoutes.hpp"
#include "Voxlet/Desktop/Wayland/GnomeCustomShortcuts.hpp"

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

bool offered() {
    if (!SessionProbe::waylandSession(SessionProbe::processEnvironment())) return false;
    return SessionRoutes::choose(SessionProbe::current()).hotKeys == SessionRoutes::HotKeys::desktopShortcuts &&
           GnomeCustomShortcuts::available();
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

void refresh(const SettingsStore& settings, const std::string& program) {
    if (offered() && written()) write(settings, program);
}

bool remove() {
    const bool removed = GnomeCustomShortcuts::remove();
    if (removed) vlog(VLogLevel::info, "DesktopShortcuts: Voxlet's custom shortcuts removed");
    return removed;
}

} // namespace voxlet::app::DesktopShortcuts
