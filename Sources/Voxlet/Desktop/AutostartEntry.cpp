#include "Voxlet/Desktop/AutostartEntry.hpp"

#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace voxlet::app::AutostartEntry {

namespace {

std::string quoted(const std::string& argument) {
    std::string result = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') result.push_back('\\');
        result.push_back(c);
    }
    return result + "\"";
}

[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// An autostart entry is a few lines; anything far larger is not one.
constexpr std::streamsize largestEntry = 64 * 1024;

} // namespace

bool isEnabled(const std::filesystem::path& entry) {
    std::ifstream file(entry, std::ios::binary);
    if (!file) return false;
    std::string text(static_cast<std::size_t>(largestEntry), '\0');
    file.read(text.data(), largestEntry);
    text.resize(static_cast<std::size_t>(file.gcount()));
    bool inMainGroup = false;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = trimmed(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.starts_with('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inMainGroup || equals == std::string_view::npos) continue;
        const auto key = trimmed(line.substr(0, equals));
        const auto value = trimmed(line.substr(equals + 1));
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    }
    return true;
}

std::optional<std::filesystem::path> path(bool isRunningTests) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/') return std::filesystem::path(config) / "autostart" / fileName;
    if (isRunningTests) return std::nullopt;
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') return std::nullopt;
    return std::filesystem::path(home) / ".config" / "autostart" / fileName;
}

std::string contents(const std::filesystem::path& program) {
    // The desktop entry format escapes a backslash once more in the Exec key.
    std::string exec;
    for (const char c : quoted(program.string())) {
        exec.push_back(c);
        if (c == '\\') exec.push_back('\\');
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Voxlet\n"
           "Comment=Dictation and read-aloud\n"
           "Exec=" + exec + "\n"
           "Icon=voxlet\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

void setEnabled(const std::filesystem::path& entry, bool enabled, const std::filesystem::path& program) {
    if (!enabled) {
        if (::unlink(entry.c_str()) != 0 && errno != ENOENT) fail("cannot remove the autostart entry", entry);
        return;
    }
    std::filesystem::create_directories(entry.parent_path());
    const auto text = contents(program);
    liveFileManager().writeAtomically(entry, std::vector<std::uint8_t>(text.begin(), text.end()), 0644);
}

} // namespace voxlet::app::AutostartEntry
