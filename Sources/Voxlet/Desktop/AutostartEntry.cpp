#include "Voxlet/Desktop/AutostartEntry.hpp"

#include "VoxletCore/Foundation/Constants.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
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

} // namespace

std::optional<std::filesystem::path> path() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/') return std::filesystem::path(config) / "autostart" / fileName;
    if (Constants::App::isRunningTests()) return std::nullopt;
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
    auto temporary = entry;
    temporary += ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot write the autostart entry", temporary);
    std::size_t written = 0;
    while (written < text.size()) {
        const auto n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
            fail("cannot write the autostart entry", temporary);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(temporary.c_str());
        fail("cannot write the autostart entry", temporary);
    }
    if (::rename(temporary.c_str(), entry.c_str()) != 0) {
        ::unlink(temporary.c_str());
        fail("cannot write the autostart entry", entry);
    }
}

} // namespace voxlet::app::AutostartEntry
