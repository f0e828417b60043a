#pragma once

#include "Voxlet/Desktop/HotKey.hpp"

#include "VoxletCore/Platform/SessionRoutes.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet {
class SettingsStore;
}

namespace voxlet::app {

// The command route of the hot keys on the wlroots compositors, which bind
// keys only in their own configuration: the lines the user adds there (shown
// with a copy button in setup and on the General page), each running
// `voxlet --toggle-listen` or `voxlet --read-selection` at the key's
// release. Nothing is written to the user's configuration.
namespace CompositorBindings {

enum class Syntax { sway, hyprland, river };

// The configuration syntax of a desktop; none for a desktop that binds keys
// some other way.
std::optional<Syntax> syntaxFor(DesktopKind desktop);

// The lines for Listen and Read: first a comment naming the configuration
// file, then one binding per hot key running `command` with its argument.
// Empty when a hot key has no key name.
std::vector<std::string> lines(Syntax syntax, const HotKey& listen, const HotKey& readSelection,
                               const std::string& command);

// How a binding runs the program at `executable`: "voxlet" where the first
// "voxlet" on `path` (PATH's value) is that same file, else its full path
// (quoted for the shell when it needs to be).
std::string command(const std::string& executable, std::string_view path);

// The lines for this session: its desktop's syntax, the pair stored in
// `settings`, the running program; empty where the session's hot keys are
// not the compositor's bindings.
std::vector<std::string> offered(const SessionRoutes& routes, const SettingsStore& settings);

} // namespace CompositorBindings

} // namespace voxlet::app
