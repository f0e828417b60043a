#pragma once

#include "Voxlet/Logic/Dependencies/AudioEngineClient.hpp"
#include "Voxlet/Logic/Dependencies/ClipboardClient.hpp"
#include "Voxlet/Logic/Dependencies/DatabaseClient.hpp"
#include "Voxlet/Logic/Dependencies/DateGeneratorKey.hpp"
#include "Voxlet/Logic/Dependencies/HUDClient.hpp"
#include "Voxlet/Logic/Dependencies/SessionFeedbackSoundClient.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/UUIDGeneratorKey.hpp"
#include "Voxlet/Logic/Dependencies/VLogClient.hpp"
#include "Voxlet/Logic/Dependencies/VTraceCollectorKey.hpp"
#include "Voxlet/Logic/Session/AppSessionFeature.hpp"
#include "Voxlet/Logic/Session/FeedbackServiceKey.hpp"
#include "Voxlet/Logic/Session/SessionSpan.hpp"
#include "Voxlet/Logic/Session/TextExtractionClient.hpp"

#include "Concurrency/Task.hpp"

#include <memory>
#include <optional>
#include <string>

namespace voxlet::app {

// What the session's effects use, resolved once per reduction from the
// container and shared by the effects it starts.
struct AppSessionFeature::Dependencies {
    AudioEngineClient audioEngine;
    HUDClient hud;
    SettingsClient settings;
    DatabaseClient databaseClient;
    ClipboardClient clipboard;
    TextExtractionClient textExtractionClient;
    std::shared_ptr<FeedbackService> feedbackService;
    DateGeneratorKey::Value date;
    UUIDGeneratorKey::Value uuid;
    SessionFeedbackSoundClient sessionFeedbackSound;
    VLogClient vlog;
    VTraceCollector* traces = nullptr;

    static std::shared_ptr<const Dependencies> resolve();

    // The error sound, then the notice: every refusal of the session.
    concurrency::Task<void> refuse(HUDEvent notice, std::optional<std::string> detail) const;
    // Listen with no input device: its own sound and notice.
    concurrency::Task<void> tellNoMicrophone() const;

    // The recognition engine's name as the settings choose it ("Parakeet",
    // "Whisper (Base CPU)"), read on the main actor.
    std::string engineDisplayName() const;

    // The microphone guidance alert, or a report when no service is bound.
    void showMicrophonePermissionAlert() const;
};

} // namespace voxlet::app
