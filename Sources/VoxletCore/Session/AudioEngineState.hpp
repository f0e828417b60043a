#pragma once

#include "VoxletCore/Export.hpp"

#include <string>

namespace voxlet {

// The audio object's published state; `failed` carries the user-facing message.
class VOXLET_CORE_EXPORT AudioEngineState {
public:
    enum Case : unsigned char { idle, recording, transcribing, speaking, failed };

    AudioEngineState() = default;
    AudioEngineState(Case kind) : kind_(kind) {} // NOLINT(google-explicit-constructor)
    static AudioEngineState makeFailed(std::string message) {
        AudioEngineState state(failed);
        state.message_ = std::move(message);
        return state;
    }

    Case kind() const noexcept { return kind_; }
    // The message of `failed`; empty otherwise.
    const std::string& message() const noexcept { return message_; }
    // The case name.
    const char* caseName() const noexcept;
    // The case name; for `failed` followed by the quoted message in parentheses.
    std::string description() const;

    friend bool operator==(const AudioEngineState&, const AudioEngineState&) = default;

private:
    Case kind_ = idle;
    std::string message_;
};

} // namespace voxlet
