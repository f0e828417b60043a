/*
 * Turns the two stored hot keys into binding lines for the configuration of sway, Hyprland or
 * river. `offered` starts from the session: it picks the syntax by desktop, loads both keys, has
 * `command` decide how the program is written, and passes all of it to `lines`, where `binding`
 * builds one line per key. A missing syntax, key or key name ends in an empty list, so the user is
 * shown both bindings or none. No state is kept between calls, but the result depends on PATH and
 * the file system.
 */
#include "Voxlet/Desktop/Wayland/CompositorBindings.hpp"

#include "Voxlet/Desktop/KeyCodeTable.hpp"

#include "VoxletCore/Platform/MainBundle.hpp"

#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace voxlet::app::CompositorBindings {

namespace {

// One row per modifier flag, one column per compositor's spelling; `joined` picks the column
// through a member pointer.
struct Modifier {
    std::uint64_t flag;
    std::string_view sway; // sway 1.7 knows Super by its X name only
    std::string_view hyprland;
    std::string_view river;
};

// In the order the bindings name them.
constexpr Modifier modifiers[] = {
    {KeyCodeTable::commandFlag, "Mod4", "SUPER", "Super"},
    {KeyCodeTable::controlFlag, "Ctrl", "CTRL", "Control"},
    {KeyCodeTable::optionFlag, "Alt", "ALT", "Alt"},
    {KeyCodeTable::shiftFlag, "Shift", "SHIFT", "Shift"},
};

// The key's xkb name ("5", "F5", "bracketright"), as all three read keys.
std::optional<std::string> keyName(const HotKey& hotKey) {
    const auto symbol = KeyCodeTable::keysym(hotKey.keyCode);
    if (!symbol) return std::nullopt;
    char name[64];
    if (xkb_keysym_get_name(*symbol, name, sizeof name) <= 0) return std::nullopt;
    return std::string(name);
}

// Follows the table's order and ignores flags that have no row. Command and Shift with "+" give
// "Mod4+Shift" for sway; no modifiers give an empty text, which each syntax handles in its own
// way.
std::string joined(const HotKey& hotKey, std::string_view Modifier::*name, std::string_view separator) {
    std::string text;
    for (const auto& modifier : modifiers) {
        if (!(hotKey.modifierFlags & modifier.flag)) continue;
        if (!text.empty()) text += separator;
        text += modifier.*name;
    }
    return text;
}

std::optional<std::string> binding(Syntax syntax, const HotKey& hotKey, const std::string& run) {
    const auto key = keyName(hotKey);
    if (!key) return std::nullopt;
    switch (syntax) {
    case Syntax::sway: {
        const auto held = joined(hotKey, &Modifier::sway, "+");
        // Without modifiers the joining "+" must go too: "F5" alone, but "Mod4+F5" with Command.
        return "bindsym --release " + (held.empty() ? *key : held + "+" + *key) + " exec " + run;
    }
    // The first comma stays even without modifiers ("bindr = , F5, exec, ..."), since Hyprland
    // tells the fields apart by position.
    case Syntax::hyprland: return "bindr = " + joined(hotKey, &Modifier::hyprland, " ") + ", " + *key + ", exec, " + run;
    case Syntax::river: {
        const auto held = joined(hotKey, &Modifier::river, "+");
        return "riverctl map -release normal " + (held.empty() ? std::string("None") : held) + " " + *key +
               " spawn '" + run + "'";
    }
    }
    return std::nullopt;
}

std::string_view configurationFile(Syntax syntax) {
    switch (syntax) {
    case Syntax::sway: return "~/.config/sway/config";
    case Syntax::hyprland: return "~/.config/hypr/hyprland.conf";
    case Syntax::river: return "~/.config/river/init";
    }
    return "";
}

// Whether `text` passes through a shell as one word without quotes.
bool plainWord(std::string_view text) {
    // The ranges are spelled out so that the locale has no say; a space, "~" or any non-ASCII byte
    // means quotes.
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '/' || c == '.' || c == '-' || c == '_' || c == '+';
        if (!plain) return false;
    }
    return !text.empty();
}

std::string shellQuoted(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        // These four keep a special meaning inside double quotes: /opt/a$b c becomes "/opt/a\$b
        // c".
        if (c == '"' || c == '\\' || c == '$' || c == '`') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

std::optional<Syntax> syntaxFor(DesktopKind desktop) {
    switch (desktop) {
    case DesktopKind::sway: return Syntax::sway;
    case DesktopKind::hyprland: return Syntax::hyprland;
    case DesktopKind::river: return Syntax::river;
    default: return std::nullopt;
    }
}

std::vector<std::string> lines(Syntax syntax, const HotKey& listen, const HotKey& readSelection,
                               const std::string& command) {
    const auto listenLine = binding(syntax, listen, command + " --toggle-listen");
    const auto readLine = binding(syntax, readSelection, command + " --read-selection");
    if (!listenLine || !readLine) return {};
    return {"# Voxlet, in " + std::string(configurationFile(syntax)), *listenLine, *readLine};
}

std::string command(const std::string& executable, std::string_view path) {
    std::error_code error;
    const auto self = std::filesystem::weakly_canonical(executable, error);
    std::size_t start = 0;
    // With "/a:/b" (size 5), `start` goes 0, 3, 6 and the loop ends; an empty `path` takes one
    // pass and finds no folder.
    while (start <= path.size()) {
        const auto end = std::min(path.find(':', start), path.size());
        const auto folder = path.substr(start, end - start);
        start = end + 1;
        if (folder.empty()) continue;
        const auto candidate = std::filesystem::path(folder) / "voxlet";
        if (!std::filesystem::exists(candidate, error)) continue;
        // The first one found is the one a binding would run.
        if (std::filesystem::equivalent(candidate, self, error)) return "voxlet";
        // Another file of that name comes first, so the bare name would run that one; later
        // folders cannot change this.
        break;
    }
    return plainWord(executable) ? executable : shellQuoted(executable);
}

std::vector<std::string> offered(const SessionRoutes& routes, const SettingsStore& settings) {
    if (routes.hotKeys != SessionRoutes::HotKeys::compositorBindings) return {};
    const auto syntax = syntaxFor(routes.probe.kind());
    const auto listen = HotKey::storedIn(settings, "listen");
    const auto read = HotKey::storedIn(settings, "readSelection");
    if (!syntax || !listen || !read) return {};
    const char* path = std::getenv("PATH");
    // An unset PATH gives a null pointer, from which a string_view must not be built.
    return lines(*syntax, *listen, *read, command(MainBundle::executablePath().string(), path ? path : ""));
}

} // namespace voxlet::app::CompositorBindings
