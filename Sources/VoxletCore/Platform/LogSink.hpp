#pragma once

#include <functional>
#include <string_view>

namespace voxlet {

// How severe a line of the platform layer is. The logger lives above this
// layer; it installs a sink at start-up and maps these onto its own levels.
enum class LogSinkLevel { debug, info, warning, error };

// Where the platform layer's lines go. Called from any thread, never while
// the caller holds a lock of its own, so a sink may call back into it.
using LogSink = std::function<void(LogSinkLevel level, std::string_view text)>;

} // namespace voxlet
