#include "Voxlet/Desktop/TerminalRules.hpp"

#include "Voxlet/Desktop/KeyCodeTable.hpp"

#include <algorithm>
#include <cctype>

namespace voxlet::app::TerminalRules {

namespace {

struct Terminal {
    std::string_view windowClass;
    bool pastesWithControlShiftV;
};

// The one list of terminal window classes.
constexpr Terminal terminals[] = {
    {"gnome-terminal", true},  {"gnome-terminal-server", true}, {"org.gnome.terminal", true},
    {"konsole", true},         {"alacritty", true},             {"kitty", true},
    {"foot", true},            {"footclient", true},            {"org.wezfurlong.wezterm", true},
    {"wezterm", true},         {"terminator", true},            {"tilix", true},
    {"com.gexperts.tilix", true}, {"xfce4-terminal", true},
    {"xterm", false},          {"uxterm", false},               {"urxvt", false},
    {"rxvt", false},           {"urxvt-unicode", false},
};

bool sameClass(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

const Terminal* find(std::string_view windowClass) {
    for (const auto& terminal : terminals) {
        if (sameClass(terminal.windowClass, windowClass)) return &terminal;
    }
    return nullptr;
}

} // namespace

bool isTerminal(std::string_view windowClass) { return find(windowClass) != nullptr; }

std::optional<std::uint64_t> pasteFlags(std::string_view windowClass) {
    const auto* terminal = find(windowClass);
    if (!terminal) return KeyCodeTable::controlFlag;
    if (terminal->pastesWithControlShiftV) return KeyCodeTable::controlFlag | KeyCodeTable::shiftFlag;
    return std::nullopt;
}

} // namespace voxlet::app::TerminalRules
