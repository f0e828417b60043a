#include "Voxlet/Logic/Help/KeycapSequence.hpp"

#include "Voxlet/Logic/Help/HelpFeature.hpp"

namespace voxlet::app {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// The length of the modifier that `text` starts with, with its "+"; 0 when
// it starts with none.
std::size_t leadingModifier(std::string_view text, std::string_view& name) {
    for (const auto modifier : KeycapSequence::modifierNames) {
        if (!text.starts_with(modifier)) continue;
        if (text.size() == modifier.size()) {
            name = modifier;
            return modifier.size();
        }
        if (text[modifier.size()] == '+') {
            name = modifier;
            return modifier.size() + 1;
        }
    }
    return 0;
}

} // namespace

std::optional<std::vector<std::string>> KeycapSequence::parse(std::string_view shortcut) {
    std::string_view rest = trimmed(shortcut);
    if (rest.empty() || rest == HelpFeature::notAssigned) return std::nullopt;
    std::vector<std::string> keycaps;
    while (!rest.empty()) {
        std::string_view name;
        const std::size_t length = leadingModifier(rest, name);
        if (length == 0) {
            keycaps.emplace_back(rest);
            break;
        }
        keycaps.emplace_back(name);
        rest.remove_prefix(length);
    }
    if (keycaps.empty()) return std::nullopt;
    return keycaps;
}

} // namespace voxlet::app
