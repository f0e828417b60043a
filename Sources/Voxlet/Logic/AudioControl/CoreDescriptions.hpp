#pragma once

#include "Voxlet/Logic/Composable/Describe.hpp"

#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/TranscriptionMetadata.hpp"
#include "VoxletCore/Foundation/VTraceContext.hpp"
#include "VoxletCore/Models/VoiceInfo.hpp"
#include "VoxletCore/Recognition/RetranscriptionOutcome.hpp"
#include "VoxletCore/Session/AudioEngineState.hpp"

#include <chrono>
#include <string>
#include <tuple>
#include <type_traits>

// How the core's values that features keep in their states and actions print
// in a failing store test. In the core's namespace, so the store layer's
// describe() finds them by argument-dependent lookup.
namespace voxlet {

inline std::string describeValue(const AudioEngineState& state) {
    return "AudioEngineState." + state.description();
}

constexpr auto describedFields(std::type_identity<VTraceContext>) {
    return std::make_tuple(app::field<&VTraceContext::traceID>("traceID"));
}

constexpr auto describedFields(std::type_identity<TranscriptionMetadata>) {
    using M = TranscriptionMetadata;
    return std::make_tuple(app::field<&M::traceID>("traceID"), app::field<&M::modelIdentifier>("modelIdentifier"),
                           app::field<&M::engine>("engine"), app::field<&M::isCoreML>("isCoreML"),
                           app::field<&M::processingDuration>("processingDuration"),
                           app::field<&M::audioDuration>("audioDuration"),
                           app::field<&M::languageCode>("languageCode"),
                           app::field<&M::sourceAudioFilename>("sourceAudioFilename"));
}

inline std::string describeValue(const VoiceInfo& voice) { return "VoiceInfo(" + app::describe(voice.name) + ")"; }

// An id as its text.
std::string describeValue(const UUID& id);
std::string describeValue(const RetranscriptionSource& source);

} // namespace voxlet

namespace voxlet::app {
// Text of an instant for the dumps of states and actions: UTC to the
// millisecond.
std::string describeInstant(std::chrono::system_clock::time_point instant);
} // namespace voxlet::app
