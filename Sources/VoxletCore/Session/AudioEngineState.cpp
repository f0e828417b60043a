#include "VoxletCore/Session/AudioEngineState.hpp"

namespace voxlet {

const char* AudioEngineState::caseName() const noexcept {
    switch (kind_) {
    case idle: return "idle";
    case recording: return "recording";
    case transcribing: return "transcribing";
    case speaking: return "speaking";
    case failed: return "failed";
    }
    return "idle";
}

std::string AudioEngineState::description() const {
    if (kind_ == failed) return std::string("failed(\"") + message_ + "\")";
    return caseName();
}

} // namespace voxlet
