#include "VoxletCore/Foundation/HUDEvent.hpp"

namespace voxlet {

namespace {

struct Properties {
    std::string_view rawValue;
    std::string_view message;
    std::string_view icon;
    HUDAccent accent;
    double duration;
    std::optional<HUDStatusKind> status;  // none: a toast
    bool interruptsStatus;
};

using Accent = HUDAccent;
using Kind = HUDStatusKind;

// In the order of HUDEvent::Case.
constexpr Properties properties[HUDEvent::caseCount] = {
    {"recordingStarted", "Recording...", "waveform.circle.fill", Accent::listen, 0, Kind::recording, true},
    {"recordingStopped", "Recording Stopped", "stop.circle.fill", Accent::listen, 1.5, std::nullopt, true},
    {"transcribing", "Transcribing", "sparkles", Accent::work, 0, Kind::transcribing, true},
    {"reading", "Reading Aloud", "speaker.wave.2.circle.fill", Accent::speak, 0, Kind::reading, true},
    {"readingStopped", "Reading Stopped", "speaker.slash.circle.fill", Accent::speak, 1.5, std::nullopt, true},
    {"extractionFailed", "Nothing selected to read", "exclamationmark.triangle.fill", Accent::listen, 3, std::nullopt, true},
    {"transcriptionEmpty", "No speech detected", "text.badge.minus", Accent::listen, 3, std::nullopt, true},
    {"copiedToClipboard", "Copied to Clipboard", "doc.on.doc.fill", Accent::success, 2, std::nullopt, true},
    {"insertedIntoActiveField", "Inserted", "textbox", Accent::success, 2, std::nullopt, true},
    {"microphoneDenied", "Microphone Access Denied", "mic.slash.fill", Accent::danger, 3, std::nullopt, true},
    {"modelsMissing", "Models missing from disk", "shippingbox.fill", Accent::danger, 3, std::nullopt, true},
    {"downloadStarted", "Downloading Models...", "arrow.down.circle.fill", Accent::work, 2, std::nullopt, false},
    {"downloadCompleted", "Models downloaded", "checkmark.circle.fill", Accent::success, 2, std::nullopt, false},
    {"deviceChanged", "Audio Device Changed", "speaker.wave.3.fill", Accent::speak, 2, std::nullopt, false},
    {"languageNotSupported", "Language Not Supported", "globe.americas.fill", Accent::listen, 3, std::nullopt, true},
    {"error", "An error occurred", "xmark.circle.fill", Accent::danger, 3, std::nullopt, true},
    {"initializationCompleted", "Voxlet Ready", "checkmark.circle.fill", Accent::success, 2, std::nullopt, false},
    {"modelBusy", "Model is Downloading", "arrow.down.circle.fill", Accent::work, 2, std::nullopt, false},
    {"alreadyRecording", "Already Recording", "mic.fill.badge.plus", Accent::listen, 2, std::nullopt, false},
    {"alreadyTranscribing", "Already Transcribing", "sparkles", Accent::work, 2, std::nullopt, false},
    {"playbackInProgress", "Playback in Progress", "speaker.wave.2.fill", Accent::listen, 2, std::nullopt, false},
    {"interrupted", "Interrupted", "pause.circle.fill", Accent::listen, 2, std::nullopt, false},
    {"microphoneNotFound", "No microphone was found", "mic.slash.fill", Accent::listen, 3, std::nullopt, true},
};

const Properties& of(HUDEvent::Case value) {
    return properties[static_cast<std::size_t>(value)];
}

} // namespace

const std::array<HUDEvent, HUDEvent::caseCount>& HUDEvent::allCases() {
    static const std::array<HUDEvent, caseCount> cases = [] {
        std::array<HUDEvent, caseCount> all{
            recordingStarted, recordingStopped, transcribing, reading, readingStopped, extractionFailed,
            transcriptionEmpty, copiedToClipboard, insertedIntoActiveField, microphoneDenied, modelsMissing,
            downloadStarted, downloadCompleted, deviceChanged, languageNotSupported, error,
            initializationCompleted, modelBusy, alreadyRecording, alreadyTranscribing, playbackInProgress,
            interrupted, microphoneNotFound};
        return all;
    }();
    return cases;
}

std::optional<HUDEvent> HUDEvent::fromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < caseCount; ++i) {
        if (properties[i].rawValue == raw) return HUDEvent(static_cast<Case>(i));
    }
    return std::nullopt;
}

std::string_view HUDEvent::rawValue() const noexcept { return of(value_).rawValue; }
std::string_view HUDEvent::message() const noexcept { return of(value_).message; }
std::string_view HUDEvent::icon() const noexcept { return of(value_).icon; }
HUDAccent HUDEvent::accent() const noexcept { return of(value_).accent; }
double HUDEvent::duration() const noexcept { return of(value_).duration; }
bool HUDEvent::interruptsStatus() const noexcept { return of(value_).interruptsStatus; }

HUDRole HUDEvent::role() const noexcept {
    const auto status = of(value_).status;
    return status ? HUDRole::status(*status) : HUDRole::toast();
}

std::string HUDEvent::resolvedMessage(std::optional<std::string_view> detail) const {
    if (!detail) return std::string(message());
    if (value_ == reading) return std::string(*detail);
    std::string text(message());
    text += " (";
    text += *detail;
    text += value_ == transcribing || value_ == alreadyTranscribing ? ")..." : ")";
    return text;
}

} // namespace voxlet
