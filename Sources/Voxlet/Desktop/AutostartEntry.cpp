/*
 * Builds, reads and replaces the desktop entry that starts the program at login. The file on disk
 * is the only state, so each query parses it again. Reading goes through mainGroup, whose key map
 * answers whether the entry is on, who wrote it and which switches it holds. Writing goes through
 * contents, which renders the whole text from a program path and the switches, so other keys added
 * by hand are not carried over. That is why update reads the switches before it writes over the
 * file they come from.
 */
#include "Voxlet/Desktop/AutostartEntry.hpp"

#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace voxlet::app::AutostartEntry {

namespace {

// Escapes the four characters that keep a meaning inside double quotes: /opt/a$b becomes
// "/opt/a\$b". contents applies the second layer of escapes on top.
std::string quoted(const std::string& argument) {
    std::string result = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') result.push_back('\\');
        result.push_back(c);
    }
    return result + "\"";
}

// A value of the desktop entry format's string type: its own escapes, and a
// leading space kept.
std::string escapedString(const std::string& value) {
    std::string escaped;
    for (const char c : value) {
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '\n': escaped += "\\n"; break;
        case '\t': escaped += "\\t"; break;
        case '\r': escaped += "\\r"; break;
        default: escaped.push_back(c); break;
        }
    }
    // Done after the loop, or the backslash of "\s" would itself be doubled. Only the first space
    // is at risk, as readers trim blanks after the equals sign.
    if (escaped.starts_with(' ')) escaped.replace(0, 1, "\\s");
    return escaped;
}

// Reads errno, so it must be called straight after the failed system call, before anything else
// can overwrite it.
[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// The result is a view into the argument and lives no longer than that text. Dropping "\r" lets
// lines with CRLF endings match too.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// An autostart entry is a few lines; anything far larger is not one.
constexpr std::int64_t largestEntry = 64 * 1024;

constexpr std::string_view hiddenKey = "Hidden";
constexpr std::string_view gnomeEnabledKey = "X-GNOME-Autostart-enabled";

// The keys of the entry's "[Desktop Entry]" group with their values as
// written, the first of each; none when the entry cannot be read. Any
// program of the user's can put something at the path: a link, a FIFO or
// an entry too large is refused with a warning, as no entry.
std::optional<std::map<std::string, std::string, std::less<>>> mainGroup(const std::filesystem::path& entry) {
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
        bytes = liveFileManager().contentsOfRegularFile(entry, largestEntry);
    } catch (const std::exception& error) {
        vlog(VLogLevel::warning, "{}", "AutostartEntry: The autostart entry is not read: " + std::string(error.what()));
        return std::nullopt;
    }
    if (!bytes) return std::nullopt;
    // The views in the loop point into this string, so it has to outlive them.
    const std::string text(bytes->begin(), bytes->end());
    std::map<std::string, std::string, std::less<>> keys;
    bool inMainGroup = false;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = trimmed(rest.substr(0, end));
        // A last line without a newline must empty the rest by hand: npos + 1 wraps to 0, and the
        // loop would read the same text forever.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.starts_with('[')) {
            // Any other group header ends the main group, so an Exec or Name of an action group
            // further down is not taken for the entry's own.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inMainGroup || equals == std::string_view::npos) continue;
        // Split at the first equals sign, so "Exec=env A=1 voxlet" keeps "env A=1 voxlet" as its
        // value. emplace leaves an existing key alone, which is how the first of two wins.
        keys.emplace(trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)));
    }
    return keys;
}

std::optional<std::string> valueOf(const std::map<std::string, std::string, std::less<>>& keys, std::string_view key) {
    const auto found = keys.find(key);
    if (found == keys.end()) return std::nullopt;
    return found->second;
}

// The program an Exec value runs: the value's own escapes undone, then its
// first word, unquoted.
std::string execProgram(std::string_view value) {
    // Two layers come off in the reverse order of contents: "/opt/a\\$b" in the file becomes
    // "/opt/a\$b" in this loop, and the quote step below makes it /opt/a$b.
    std::string exec;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept; the test also keeps the
        // read of the next character in range.
        if (value[i] != '\\' || i + 1 == value.size()) {
            exec.push_back(value[i]);
            continue;
        }
        switch (const char next = value[++i]) {
        case 's': exec.push_back(' '); break;
        case 't': exec.push_back('\t'); break;
        case 'n': exec.push_back('\n'); break;
        case 'r': exec.push_back('\r'); break;
        case '\\': exec.push_back('\\'); break;
        // An unknown escape keeps its backslash, so a hand-written "\$" still reaches the quote
        // step whole.
        default: exec.push_back('\\'); exec.push_back(next); break;
        }
    }
    std::string program;
    // Without a blank the search gives npos and the whole value is the program; an empty value
    // gives an empty program.
    if (!exec.starts_with('"')) return exec.substr(0, exec.find_first_of(" \t"));
    // Stops at the first unescaped quote, so arguments after it are dropped. A quote that is never
    // closed takes all that is left.
    for (std::size_t i = 1; i < exec.size() && exec[i] != '"'; ++i) {
        if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
        program.push_back(exec[i]);
    }
    return program;
}

// An entry already gone counts as removed. unlink takes away a symbolic link itself, not the file
// it points to.
void removeIfPresent(const std::filesystem::path& entry) {
    if (::unlink(entry.c_str()) != 0 && errno != ENOENT) fail("cannot remove the autostart entry", entry);
}

void write(const std::filesystem::path& entry, const std::string& text) {
    std::filesystem::create_directories(entry.parent_path());
    liveFileManager().writeAtomically(entry, std::vector<std::uint8_t>(text.begin(), text.end()), 0644);
}

// An absent key stays absent rather than becoming empty, so that contents can tell when to use its
// default.
Switches switchesOf(const std::map<std::string, std::string, std::less<>>& keys) {
    return Switches{.hidden = valueOf(keys, hiddenKey), .gnomeEnabled = valueOf(keys, gnomeEnabledKey)};
}

std::filesystem::path legacyBeside(const std::filesystem::path& entry) { return entry.parent_path() / legacyFileName; }

} // namespace

bool isEnabled(const std::filesystem::path& entry) {
    const auto keys = mainGroup(entry);
    if (!keys) return false;
    // An absent key compares unequal to either word, so an entry with neither switch is on.
    return valueOf(*keys, hiddenKey) != "true" && valueOf(*keys, gnomeEnabledKey) != "false";
}

bool isWrittenByVoxlet(const std::filesystem::path& entry) {
    const auto keys = mainGroup(entry);
    if (!keys) return false;
    const auto exec = valueOf(*keys, "Exec");
    return valueOf(*keys, "Name") == "Voxlet" && exec &&
           std::filesystem::path(execProgram(*exec)).filename() == "voxlet";
}

std::optional<std::filesystem::path> path(bool isRunningTests) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An empty or relative value is passed over as if unset. This comes before the test-run check,
    // so a test can name a folder of its own.
    if (config && *config == '/') return std::filesystem::path(config) / "autostart" / fileName;
    if (isRunningTests) return std::nullopt;
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') return std::nullopt;
    return std::filesystem::path(home) / ".config" / "autostart" / fileName;
}

std::string contents(const std::filesystem::path& program, const Switches& switches) {
    // The desktop entry format escapes a backslash once more in the Exec key.
    std::string exec;
    // Every backslash from quoting is doubled: "\$" ends as "\\$", and one literal backslash in
    // the path ends as four.
    for (const char c : quoted(program.string())) {
        exec.push_back(c);
        if (c == '\\') exec.push_back('\\');
    }
    // The switches go in without escaping, as mainGroup hands values over the way they were
    // written. Hidden is left out when absent, while the GNOME key is written either way.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Voxlet\n"
           "Comment=Dictation and read-aloud\n"
           "Exec=" + exec + "\n"
           // Where the program is gone (the package removed), the desktop
           // skips the entry instead of failing to start it at each login.
           "TryExec=" + escapedString(program.string()) + "\n"
           "Icon=com.voxlet.Voxlet\n"
           "Terminal=false\n" +
           (switches.hidden ? std::string(hiddenKey) + "=" + *switches.hidden + "\n" : std::string()) +
           std::string(gnomeEnabledKey) + "=" + switches.gnomeEnabled.value_or("true") + "\n";
}

void setEnabled(const std::filesystem::path& entry, bool enabled, const std::filesystem::path& program) {
    // If this removal throws, the current entry has not been touched yet.
    if (isWrittenByVoxlet(legacyBeside(entry))) removeIfPresent(legacyBeside(entry));
    if (enabled) {
        // No switches are passed, unlike in update: carrying over an old Hidden=true would leave
        // the entry off after the user turned it on.
        write(entry, contents(program));
    } else {
        removeIfPresent(entry);
    }
}

Update update(const std::filesystem::path& entry, const std::filesystem::path& program) {
    const auto legacy = legacyBeside(entry);
    if (isWrittenByVoxlet(legacy)) {
        const auto keys = mainGroup(legacy);
        const bool moving = keys && !std::filesystem::exists(entry);
        // Written before the earlier entry is removed, so a failed write throws while that one is
        // still in place.
        if (moving) write(entry, contents(program, switchesOf(*keys)));
        removeIfPresent(legacy);
        // When `entry` was there already, control goes on, so the kept entry still gets the checks
        // below.
        if (moving) return Update::moved;
    }
    if (!isWrittenByVoxlet(entry)) return Update::none;
    const auto keys = mainGroup(entry);
    const auto named = keys ? valueOf(*keys, "Exec") : std::nullopt;
    if (!named) return Update::none;
    const std::filesystem::path current = execProgram(*named);
    std::error_code error;
    // A bare name such as "voxlet" is looked up by the desktop in PATH; testing it here would look
    // in the working directory instead.
    if (!current.is_absolute()) return Update::none;
    const bool present = std::filesystem::exists(current, error);
    // A path that cannot be examined, for example for lack of permission, is not known to be gone,
    // so the entry stays as it is.
    if (error) return Update::none;
    if (present) {
        // An entry of an earlier version, without TryExec: the same entry
        // with it, for the program it runs.
        if (valueOf(*keys, "TryExec")) return Update::none;
        // Takes `current`, not `program`: starting another build once must not redirect a login
        // entry whose own program still exists.
        write(entry, contents(current, switchesOf(*keys)));
        return Update::rewritten;
    }
    write(entry, contents(program, switchesOf(*keys)));
    return Update::rewritten;
}

} // namespace voxlet::app::AutostartEntry
