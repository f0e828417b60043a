#include "Voxlet/Desktop/HotKeyReadings.hpp"

#include "Voxlet/Desktop/HotKeyDescription.hpp"

#include "VoxletCore/Foundation/Constants.hpp"

#include <array>
#include <utility>
#include <vector>

namespace voxlet::app {

HotKeyReadings& HotKeyReadings::shared() {
    static HotKeyReadings readings;
    return readings;
}

std::optional<HotKeyReading> HotKeyReadings::of(std::string_view name) const {
    const auto found = readings_.find(name);
    if (found == readings_.end()) return std::nullopt;
    return found->second;
}

void HotKeyReadings::set(const std::string& name, HotKeyReading reading) {
    const auto [place, added] = readings_.try_emplace(name, reading);
    if (!added && place->second == reading) return;
    place->second = reading;
    changed();
}

void HotKeyReadings::forget(const std::string& name) {
    const bool described = boundAs_.erase(name) > 0;
    if (readings_.erase(name) > 0 || described) changed();
}

void HotKeyReadings::setBoundAs(const std::string& name, std::string description) {
    auto& held = boundAs_[name];
    if (held == description) return;
    held = std::move(description);
    changed();
}

std::size_t HotKeyReadings::observe(std::function<void()> changed) {
    const auto id = nextObserver_++;
    observers_.emplace(id, std::move(changed));
    return id;
}

void HotKeyReadings::unobserve(std::size_t id) { observers_.erase(id); }

void HotKeyReadings::changed() const {
    // An observer may end its own observation.
    std::vector<std::function<void()>> calls;
    for (const auto& [id, call] : observers_) calls.push_back(call);
    for (const auto& call : calls) call();
}

std::optional<HotKey> HotKeyReadings::answeringShortcut(const SettingsStore& settings, std::string_view name) const {
    const auto reading = of(name);
    if (!reading || !answers(*reading)) return std::nullopt;
    return HotKey::storedIn(settings, name);
}

std::optional<std::string> HotKeyReadings::describedShortcut(const SettingsStore& settings,
                                                              std::string_view name) const {
    const auto key = HotKey::storedIn(settings, name);
    if (!key) return std::nullopt;
    auto description = boundAs(name);
    if (!description) description = hotKeyDescription(*key);
    const auto reading = of(name);
    if (description && reading == HotKeyReading::refused) *description += std::string(" (") + hotKeyTakenText + ")";
    return description;
}

namespace {

// The program's hot keys and the names the settings give them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> programHotKeys{{
    {Constants::HotKeys::listen.identifier, "Listen"},
    {Constants::HotKeys::readSelection.identifier, "Read Selection"},
}};

} // namespace

std::optional<std::string> HotKeyReadings::boundAs(std::string_view name) const {
    const auto found = boundAs_.find(name);
    if (found == boundAs_.end() || found->second.empty()) return std::nullopt;
    return found->second;
}

std::string HotKeyReadings::title(std::string_view name) {
    for (const auto& [identifier, title] : programHotKeys) {
        if (identifier == name) return std::string(title);
    }
    return std::string(name);
}

bool HotKeyReadings::hasReadBoth() const {
    for (const auto& [name, title] : programHotKeys) {
        if (!of(name)) return false;
    }
    return true;
}

std::optional<std::string> HotKeyReadings::takenNotice(const SettingsStore& settings) const {
    std::vector<std::string> taken;
    for (const auto& [name, title] : programHotKeys) {
        if (of(name) != HotKeyReading::refused) continue;
        const auto key = HotKey::storedIn(settings, name);
        const auto description = key ? hotKeyDescription(*key) : std::nullopt;
        taken.push_back(description.value_or("The shortcut") + " (" + std::string(title) + ")");
    }
    if (taken.empty()) return std::nullopt;
    if (taken.size() == 1) {
        return taken.front() + " is taken by another program, so Voxlet cannot use it. "
                               "Choose another shortcut in Settings → General.";
    }
    return taken[0] + " and " + taken[1] + " are taken by other programs, so Voxlet cannot use them. "
                                           "Choose other shortcuts in Settings → General.";
}

} // namespace voxlet::app
