/*
 * Turns a filled-in launch description into a child process through one posix_spawn or
 * posix_spawnp call. Descriptor and directory steps are collected in a file-actions object, signal
 * and group settings in an attributes object. The child carries out the file actions in the order
 * they were added, so the order of the add calls matters.
 */
#include "VoxletCore/Platform/ProcessSpawn.hpp"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <system_error>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace voxlet {

namespace {

[[noreturn]] void fail(int code, const std::string& what) {
    throw std::system_error(code, std::generic_category(), what);
}

// The posix_spawn family returns the error number instead of setting errno, so `rc` itself becomes
// the exception's code.
void check(int rc, const char* what) {
    if (rc != 0) {
        fail(rc, what);
    }
}

// The posix_spawn objects, destroyed on every path.
struct SpawnSetUp {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    // Each flag is set only after its init succeeded, so a throw between the two inits destroys
    // just the first object.
    bool actionsReady = false;
    bool attributesReady = false;

    SpawnSetUp() = default;
    SpawnSetUp(const SpawnSetUp&) = delete;
    SpawnSetUp& operator=(const SpawnSetUp&) = delete;
    ~SpawnSetUp() {
        if (actionsReady) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (attributesReady) {
            posix_spawnattr_destroy(&attributes);
        }
    }
};

// The result points into `strings`, which must outlive it and stay unchanged; the null at the end
// is the terminator exec needs.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

} // namespace

std::vector<std::string> ProcessSpawn::mergedEnvironment(const std::vector<std::string>& overrides) {
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        result.emplace_back(*entry);
    }
    for (const auto& entry : overrides) {
        // The name keeps its '=', so "PATH=/opt" gives "PATH=" and does not match "PATHS=x".
        // Overrides already added are searched too, so the later of two for one name wins.
        const auto name = entry.substr(0, entry.find('=') + 1);
        auto same = std::find_if(result.begin(), result.end(),
                                 [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
        if (same != result.end()) {
            *same = entry;
        } else {
            result.push_back(entry);
        }
    }
    return result;
}

int ProcessSpawn::spawn() const {
    SpawnSetUp setUp;
    check(posix_spawn_file_actions_init(&setUp.actions), "posix_spawn_file_actions_init");
    setUp.actionsReady = true;
    int firstClosed = STDERR_FILENO + 1;
    if (standardInputFromNull) {
        check(posix_spawn_file_actions_addopen(&setUp.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0), "addopen");
    }
    for (const auto& [childDescriptor, ownDescriptor] : descriptors) {
        check(posix_spawn_file_actions_adddup2(&setUp.actions, ownDescriptor, childDescriptor), "adddup2");
        // With the single entry {3, 9}, closing starts at max(3, 4) = 4; an entry for descriptor 1
        // leaves it at 3, so standard error stays open.
        firstClosed = std::max(firstClosed, childDescriptor + 1);
    }
    // Nothing else of this process reaches the child, close-on-exec or not.
    check(posix_spawn_file_actions_addclosefrom_np(&setUp.actions, firstClosed), "addclosefrom");
    if (!workingDirectory.empty()) {
        check(posix_spawn_file_actions_addchdir_np(&setUp.actions, workingDirectory.c_str()), "addchdir");
    }

    check(posix_spawnattr_init(&setUp.attributes), "posix_spawnattr_init");
    setUp.attributesReady = true;
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t allSignals;
    sigfillset(&allSignals);
    // A signal this process ignores would stay ignored across exec.
    check(posix_spawnattr_setsigmask(&setUp.attributes, &noSignals), "setsigmask");
    check(posix_spawnattr_setsigdefault(&setUp.attributes, &allSignals), "setsigdefault");
    // Group 0 stands for the child's own process id, which makes it the leader of a new group.
    check(posix_spawnattr_setpgroup(&setUp.attributes, 0), "setpgroup");
    check(posix_spawnattr_setflags(&setUp.attributes,
                                   POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
          "setflags");

    std::vector<std::string> argumentStrings = arguments;
    if (argumentStrings.empty()) {
        argumentStrings.push_back(executable.string());
    }
    auto argv = pointers(argumentStrings);
    // Declared outside the branch because the child's environment points into both until the spawn
    // call.
    std::vector<std::string> environmentStrings;
    std::vector<char*> envp;
    char** childEnvironment = environ;
    if (!environment.empty()) {
        environmentStrings = mergedEnvironment(environment);
        envp = pointers(environmentStrings);
        childEnvironment = envp.data();
    }

    pid_t pid = -1;
    const int rc = searchPath ? ::posix_spawnp(&pid, executable.c_str(), &setUp.actions, &setUp.attributes,
                                               argv.data(), childEnvironment)
                              : ::posix_spawn(&pid, executable.c_str(), &setUp.actions, &setUp.attributes,
                                              argv.data(), childEnvironment);
    if (rc != 0) {
        fail(rc, "Failed to launch " + executable.string());
    }
    return pid;
}

} // namespace voxlet
