/*
 * Reads the command line from /proc once and keeps it, while environment values are looked up at
 * every call. hasArgument() searches the same list that arguments() returns. The environment
 * functions take no lock, so no other thread may change variables meanwhile.
 */
#include "VoxletCore/Platform/ProcessInfo.hpp"

#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

extern char** environ;

namespace voxlet {

namespace {

std::vector<std::string> readCommandLine() {
    std::string raw;
    try {
        const auto bytes = liveFileManager().contentsOfFile("/proc/self/cmdline");
        raw.assign(bytes.begin(), bytes.end());
    } catch (const Error&) {
        // No command line to read: a process without arguments.
    }
    std::vector<std::string> arguments;
    std::string::size_type start = 0;
    while (start < raw.size()) {
        // A NUL ends each argument, and empty ones are kept: "a\0\0b\0" gives "a", "" and "b".
        auto end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        arguments.emplace_back(raw, start, end - start);
        start = end + 1;
    }
    return arguments;
}

} // namespace

namespace ProcessInfo {

const std::vector<std::string>& arguments() {
    // The command line of a process does not change once it runs.
    static const std::vector<std::string> arguments = readCommandLine();
    return arguments;
}

std::map<std::string, std::string> environment() {
    std::map<std::string, std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view item(*entry);
        // Only the first equals sign splits, so "A=b=c" gives "A" and "b=c".
        const auto equals = item.find('=');
        if (equals == std::string_view::npos) continue;
        // emplace keeps the first entry when a name occurs twice.
        result.emplace(std::string(item.substr(0, equals)), std::string(item.substr(equals + 1)));
    }
    return result;
}

std::optional<std::string> environmentValue(std::string_view name) {
    // getenv needs a terminated string, which a view does not promise.
    const std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

bool hasArgument(std::string_view argument) {
    const auto& all = arguments();
    return std::find(all.begin(), all.end(), argument) != all.end();
}

int processIdentifier() { return static_cast<int>(::getpid()); }

} // namespace ProcessInfo

} // namespace voxlet
