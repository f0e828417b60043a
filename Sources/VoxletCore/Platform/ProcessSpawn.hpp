#pragma once

#include "VoxletCore/Export.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace voxlet {

// How a program is started with posix_spawn, shared by every launcher of this
// system: the argument vector is passed as it is (no shell); the program
// leads a new process group, so a signal to the group reaches everything it
// starts; every signal has its default disposition and none is blocked; it
// gets the descriptors named in `descriptors` and nothing else of this
// process but those of 0 to 2 that no entry replaces
// (posix_spawn_file_actions_addclosefrom_np closes the rest, whatever their
// close-on-exec flag).
struct VOXLET_CORE_EXPORT ProcessSpawn {
    // A path; with `searchPath`, a bare name is looked up in PATH.
    std::filesystem::path executable;
    // The whole argument vector, argv[0] included.
    std::vector<std::string> arguments;
    bool searchPath = false;
    // {descriptor in the child, descriptor of this process}. A descriptor of
    // this process must not itself be one of the child's numbers of a later
    // entry (move it above them first).
    std::vector<std::pair<int, int>> descriptors;
    // The child's standard input reads /dev/null instead of this process's.
    bool standardInputFromNull = false;
    // "NAME=value" entries that replace or extend this process's environment.
    std::vector<std::string> environment;
    // Where the child starts; empty: this process's working directory.
    std::filesystem::path workingDirectory;

    // Starts the program and returns its process id. Throws std::system_error
    // with the platform's error ("what" names the program) when it cannot.
    int spawn() const;

    // This process's environment with `overrides` applied.
    static std::vector<std::string> mergedEnvironment(const std::vector<std::string>& overrides);
};

} // namespace voxlet
