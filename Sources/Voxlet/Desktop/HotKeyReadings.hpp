#pragma once

#include "Voxlet/Desktop/HotKey.hpp"

#include "VoxletCore/Foundation/HotKeyReading.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet {
class SettingsStore;
}

namespace voxlet::app {

// The process's hot-key readings by name ("listen", "readSelection"): the
// X11 registrar and the Wayland routes write them as they bind, the tray,
// Help, the setup and the recorder read them. A name with no reading has not
// been bound yet. GUI thread.
class HotKeyReadings {
public:
    static HotKeyReadings& shared();

    std::optional<HotKeyReading> of(std::string_view name) const;
    // Records the reading; the observers run when it changed.
    void set(const std::string& name, HotKeyReading reading);
    void forget(const std::string& name);
    // The desktop's own name for the combination it bound for `name` (the
    // GlobalShortcuts portal's trigger description), shown instead of the
    // stored shortcut's; forgotten with the reading.
    void setBoundAs(const std::string& name, std::string description);
    std::optional<std::string> boundAs(std::string_view name) const;
    // The title of one of the program's hot keys ("Listen", "Read
    // Selection"); the name itself for another.
    static std::string title(std::string_view name);

    // Runs `changed` after every change until `unobserve` with the id.
    std::size_t observe(std::function<void()> changed);
    void unobserve(std::size_t id);

    // The shortcut stored under the name when pressing it reaches the
    // program (bound, by this program or the desktop); none otherwise.
    std::optional<HotKey> answeringShortcut(const SettingsStore& settings, std::string_view name) const;
    // The stored shortcut's description as this desktop names it (what the
    // desktop bound, when it says), with " (taken by another program)" when
    // its reading is refused; none when none is stored.
    std::optional<std::string> describedShortcut(const SettingsStore& settings, std::string_view name) const;

    // Whether both of the program's hot keys (Listen, Read Selection) have
    // a reading: their binding has been tried.
    bool hasReadBoth() const;
    // The notice of the program's hot keys another program holds, naming
    // each combination and where to change it; none when none is refused.
    std::optional<std::string> takenNotice(const SettingsStore& settings) const;

private:
    void changed() const;

    std::map<std::string, HotKeyReading, std::less<>> readings_;
    std::map<std::string, std::string, std::less<>> boundAs_;
    std::map<std::size_t, std::function<void()>> observers_;
    std::size_t nextObserver_ = 1;
};

} // namespace voxlet::app
