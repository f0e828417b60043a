#include "Voxlet/Desktop/HotKey.hpp"

#include "VoxletCore/Platform/SettingsStore.hpp"

#include <charconv>

namespace voxlet::app {

std::string HotKey::storedText() const { return std::to_string(keyCode) + ":" + std::to_string(modifierFlags); }

std::optional<HotKey> HotKey::fromStoredText(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    HotKey key;
    const auto* end = text.data() + colon;
    auto [codeEnd, codeError] = std::from_chars(text.data(), end, key.keyCode);
    if (codeError != std::errc() || codeEnd != end || colon == 0) return std::nullopt;
    const auto* flagsBegin = end + 1;
    const auto* flagsEnd = text.data() + text.size();
    auto [flagsStop, flagsError] = std::from_chars(flagsBegin, flagsEnd, key.modifierFlags);
    if (flagsError != std::errc() || flagsStop != flagsEnd || flagsBegin == flagsEnd) return std::nullopt;
    return key;
}

std::string HotKey::settingsKey(std::string_view name) { return "KeyboardShortcuts_" + std::string(name); }

std::optional<HotKey> HotKey::storedIn(const SettingsStore& settings, std::string_view name) {
    const auto text = settings.string(settingsKey(name));
    if (!text) return std::nullopt;
    return fromStoredText(*text);
}

} // namespace voxlet::app
