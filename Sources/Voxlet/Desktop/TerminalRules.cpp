#include "Voxlet/Desktop/TerminalRules.hpp"

#include "Voxlet/Desktop/KeyCodeTable.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>

namespace voxlet::app::TerminalRules {

namespace {

struct Terminal {
    std::string_view windowClass;
    bool pastesWithControlShiftV;
};

// The one list of terminal window classes (the second part of WM_CLASS, and
// the first where a terminal sets them apart), each with whether it pastes
// with Ctrl+Shift+V by default. Those without (xterm, the rxvt family) paste
// with Shift+Insert or the mouse only.
constexpr Terminal terminals[] = {
    {"gnome-terminal", true},      {"gnome-terminal-server", true}, {"org.gnome.terminal", true},
    {"konsole", true},             {"org.kde.konsole", true},       {"yakuake", true},
    {"org.kde.yakuake", true},     {"alacritty", true},             {"kitty", true},
    {"foot", true},                {"footclient", true},            {"org.wezfurlong.wezterm", true},
    {"wezterm", true},             {"terminator", true},            {"tilix", true},
    {"com.gexperts.tilix", true},  {"xfce4-terminal", true},        {"mate-terminal", true},
    {"lxterminal", true},          {"qterminal", true},             {"sakura", true},
    {"terminology", true},         {"st", true},                    {"st-256color", true},
    {"guake", true},               {"tilda", true},                 {"kgx", true},
    {"org.gnome.console", true},   {"ptyxis", true},                {"org.gnome.ptyxis", true},
    {"ghostty", true},             {"com.mitchellh.ghostty", true}, {"roxterm", true},
    {"deepin-terminal", true},     {"com.raggesilver.blackbox", true}, {"contour", true},
    {"xterm", false},              {"uxterm", false},               {"urxvt", false},
    {"rxvt", false},               {"urxvt-unicode", false},        {"rxvt-unicode", false},
    {"eterm", false},              {"aterm", false},
};

// Programs that hold a pseudo-terminal for a panel of their own and take
// Ctrl+V as a paste everywhere else; a class that starts with a prefix
// ending in "-" counts too ("jetbrains-idea").
constexpr std::string_view nonTerminals[] = {
    "code",   "code-oss", "vscodium", "codium",        "cursor", "jetbrains-", "kate",
    "kwrite", "zed",      "dev.zed.zed", "sublime_text", "geany", "kdevelop",   "qtcreator",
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

bool holdsPseudoTerminal(std::int32_t pid) {
    if (pid <= 0) return false;
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator descriptors(fs::path("/proc") / std::to_string(pid) / "fd", error);
    // Another user's process (or one that is gone) tells nothing.
    if (error) return false;
    for (; descriptors != fs::directory_iterator(); descriptors.increment(error)) {
        if (error) return false;
        const auto target = fs::read_symlink(descriptors->path(), error);
        if (error) continue;
        if (target == "/dev/ptmx" || target == "/dev/pts/ptmx") return true;
    }
    return false;
}

bool pasteIsKnownToInsert(std::string_view windowClass, bool holdsPseudoTerminal) {
    if (!holdsPseudoTerminal || isTerminal(windowClass)) return true;
    for (const auto known : nonTerminals) {
        const bool family = known.ends_with('-');
        if (!family && sameClass(known, windowClass)) return true;
        if (family && windowClass.size() > known.size() && sameClass(known, windowClass.substr(0, known.size()))) {
            return true;
        }
    }
    return false;
}

std::optional<std::uint64_t> pasteFlags(std::string_view windowClass) {
    const auto* terminal = find(windowClass);
    if (!terminal) return KeyCodeTable::controlFlag;
    if (terminal->pastesWithControlShiftV) return KeyCodeTable::controlFlag | KeyCodeTable::shiftFlag;
    return std::nullopt;
}

} // namespace voxlet::app::TerminalRules
