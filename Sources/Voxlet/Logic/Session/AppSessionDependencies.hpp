#pragma once

#include "Voxlet/Logic/AudioControl/AudioEngineClient.hpp"
#include "Voxlet/Logic/AudioControl/SessionFeedbackSoundClient.hpp"
#include "Voxlet/Logic/Composable/DateGeneratorKey.hpp"
#include "Voxlet/Logic/HUD/HUDClient.hpp"
#include "Voxlet/Logic/Lifecycle/VLogClient.hpp"
#include "Voxlet/Logic/Session/AppSessionFeature.hpp"
#include "Voxlet/Logic/Session/ClipboardClient.hpp"
#include "Voxlet/Logic/Session/FeedbackServiceKey.hpp"
#include "Voxlet/Logic/Session/TextExtractionClient.hpp"
#include "Voxlet/Logic/Session/UUIDGeneratorKey.hpp"
#include "Voxlet/Logic/Session/VTraceCollectorKey.hpp"
#include "Voxlet/Logic/Settings/DatabaseClient.hpp"

#include "VoxletCore/Foundation/VTraceSpan.hpp"

#include "Concurrency/Task.hpp"

#include <memory>
#include <optional>
#include <string>

namespace voxlet {
class Config;
}

namespace voxlet::app {

// What the session's effects use, resolved once per reduction from the
// container and shared by the effects it starts.
struct AppSessionFeature::Dependencies {
    AudioEngineClient audioEngine;
    HUDClient hud;
    std::shared_ptr<Config> config;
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

    // The recognition engine's name as the settings choose it ("Parakeet
    // (ONNX)", "Whisper (Base CPU)"), read on the main actor.
    std::string engineDisplayName() const;

    // The microphone guidance alert, or a report when no service is bound.
    void showMicrophonePermissionAlert() const;
};

// A span that a flow opened and must close: `end` closes it with a status;
// one still open when the guard goes (a cancelled or failed flow) is ended
// with an error, never left open.
class SessionSpan {
public:
    SessionSpan(VTraceCollector* traces, VTraceSpan span) : traces_(traces), span_(std::move(span)) {}
    SessionSpan(const SessionSpan&) = delete;
    SessionSpan& operator=(const SessionSpan&) = delete;
    ~SessionSpan();

    VTraceSpan& span() noexcept { return span_; }
    concurrency::Task<void> end(VTraceSpan::SpanStatus status);

private:
    VTraceCollector* traces_;
    VTraceSpan span_;
    bool ended_ = false;
};

} // namespace voxlet::app
