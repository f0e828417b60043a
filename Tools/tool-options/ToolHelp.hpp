// --help and --version of the voxlet-* tools a user is told about.
#pragma once

#include <cstdio>
#include <optional>
#include <string_view>

#ifndef VOXLET_TOOL_VERSION
#error "VOXLET_TOOL_VERSION comes with the VoxletToolOptions target"
#endif

namespace voxlet::tools {

// When an argument before a "--" that ends the options is "--help" (or
// "-h") or "--version": prints `help` (which ends in a newline) or
// "<name> <version>" to standard output and answers the exit status, 0;
// none otherwise, and the tool reads its arguments as usual.
inline std::optional<int> answerHelpOrVersion(int argc, char** argv, const char* name, const char* help) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--") break;
        if (argument == "--help" || argument == "-h") {
            std::fputs(help, stdout);
            return 0;
        }
        if (argument == "--version") {
            std::printf("%s %s\n", name, VOXLET_TOOL_VERSION);
            return 0;
        }
    }
    return std::nullopt;
}

} // namespace voxlet::tools
