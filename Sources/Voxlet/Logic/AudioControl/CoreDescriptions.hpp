#pragma once

#include "Voxlet/Logic/Composable/Describe.hpp"
#include "VoxletCore/Session/AudioEngineState.hpp"
#include "VoxletCore/Foundation/TranscriptionMetadata.hpp"
#include "VoxletCore/Foundation/VTraceContext.hpp"

#include <string>

// How the core's values that features keep in their states and actions print
// in a failing store test. In the core's namespace, so the store layer's
// describe() finds them by argument-dependent lookup.
namespace voxlet {

inline std::string describeValue(const AudioEngineState& state) {
    return "AudioEngineState." + state.description();
}

inline void describeFields(app::FieldWriter& out, const VTraceContext& context) {
    out.field("traceID", context.traceID);
}

inline void describeFields(app::FieldWriter& out, const TranscriptionMetadata& metadata) {
    out.field("traceID", metadata.traceID)
        .field("modelIdentifier", metadata.modelIdentifier)
        .field("engine", metadata.engine)
        .field("isCoreML", metadata.isCoreML)
        .field("processingDuration", metadata.processingDuration)
        .field("audioDuration", metadata.audioDuration)
        .field("languageCode", metadata.languageCode)
        .field("sourceAudioFilename", metadata.sourceAudioFilename);
}

} // namespace voxlet
