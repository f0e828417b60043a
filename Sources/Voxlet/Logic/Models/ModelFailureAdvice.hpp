#pragma once

#include "VoxletCore/Models/ModelError.hpp"

#include <optional>
#include <string>

namespace voxlet::app {

// What a user can do about a failed model download, where the failure says
// it: a source that could not be reached (no network, a name that does not
// resolve, a connection refused or timed out) is one. The technical text of
// the failure stays where it was; this is the sentence above it.
struct ModelFailureAdvice {
    // The host the failure names ("huggingface.co"), when it names one.
    static std::optional<std::string> unreachedHost(const ModelError& error);
    // Whether the failure is a source that could not be reached at all (not
    // one that answered with an error).
    static bool isUnreachable(const ModelError& error);
    // The sentence to act on, for an unreachable source; none otherwise.
    static std::optional<std::string> whatToDo(const ModelError& error);
    // The tray's short line of a failure ("Error: Couldn't reach huggingface.co").
    static std::string shortLine(const ModelError& error);
};

} // namespace voxlet::app
