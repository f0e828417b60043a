#include "Voxlet/Logic/HUD/RecordingOverlayModel.hpp"

#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Models/VoiceCatalog.hpp"

#include <utility>

namespace voxlet::app {

RecordingOverlayModel::RecordingOverlayModel(HUDStatusKind kind, std::string message)
    : kind_(kind), message_(std::move(message)), voiceID_(Constants::Defaults::selectedVoiceID),
      voiceName_(voiceLabel(Constants::Defaults::selectedVoiceID)), voicePickerEntries_(builtinVoiceEntries()) {
    if (kind_ == HUDStatusKind::reading) {
        voiceName_ = message_;
        if (auto id = matchVoice(message_)) voiceID_ = *id;
    }
}

std::string RecordingOverlayModel::voiceLabel(std::string_view voiceID) {
    if (auto persona = VoiceCatalog::persona(voiceID)) return persona->givenName;
    return "Reading";
}

std::optional<std::string> RecordingOverlayModel::matchVoice(std::string_view name) {
    for (const auto& id : VoiceCatalog::builtinStyleIDs()) {
        if (voiceLabel(id) == name) return id;
    }
    return std::nullopt;
}

std::vector<RecordingOverlayModel::VoiceEntry> RecordingOverlayModel::builtinVoiceEntries() {
    std::vector<VoiceEntry> entries;
    for (const auto& id : VoiceCatalog::builtinStyleIDs()) {
        if (auto persona = VoiceCatalog::persona(id)) entries.push_back({id, persona->givenName});
    }
    return entries;
}

void RecordingOverlayModel::notify(unsigned changes) const { observers_.send(changes); }

concurrency::Subscription RecordingOverlayModel::observe(std::function<void(unsigned)> observer) {
    return observers_.add(std::move(observer));
}

void RecordingOverlayModel::updateLevels(const std::vector<float>& input) {
    const bool wasReady = captureReady_;
    captureReady_ = true;
    std::array<float, barCount> next{};
    for (std::size_t i = 0; i < barCount; ++i) {
        const float old = levels_[i];
        next[i] = i < input.size() ? 0.7f * old + 0.3f * input[i] : 0.7f * old;
    }
    levels_ = next;
    notify(levelsChanged | (wasReady ? 0u : captureReadyChanged));
}

void RecordingOverlayModel::apply(HUDStatusKind kind, const std::string& message) {
    setMessage(message);
    switch (kind) {
    case HUDStatusKind::recording:
        if (kind_ != HUDStatusKind::recording) {
            resetForRecording(message);
        } else {
            kind_ = HUDStatusKind::recording;
            notify(kindChanged);
        }
        break;
    case HUDStatusKind::transcribing:
        kind_ = kind;
        notify(kindChanged);
        setPaused(false);
        setVoiceMenuExpanded(false);
        break;
    case HUDStatusKind::reading:
        kind_ = kind;
        notify(kindChanged);
        setVoiceName(message);
        matchAndSetVoice(message);
        setVoiceMenuExpanded(false);
        break;
    }
}

void RecordingOverlayModel::resetForRecording(const std::string& message) {
    levels_ = {};
    kind_ = HUDStatusKind::recording;
    captureReady_ = false;
    isPaused_ = false;
    message_ = message;
    notify(levelsChanged | kindChanged | captureReadyChanged | pausedChanged | messageChanged);
}

void RecordingOverlayModel::matchAndSetVoice(const std::string& name) {
    if (auto id = matchVoice(name)) setVoiceID(*id);
}

void RecordingOverlayModel::setMessage(std::string message) {
    message_ = std::move(message);
    notify(messageChanged);
}
void RecordingOverlayModel::setPaused(bool paused) {
    isPaused_ = paused;
    notify(pausedChanged);
}
void RecordingOverlayModel::setPlaySpeed(double speed) {
    playSpeed_ = speed;
    notify(playSpeedChanged);
}
void RecordingOverlayModel::setVoiceID(std::string voiceID) {
    voiceID_ = std::move(voiceID);
    notify(voiceChanged);
}
void RecordingOverlayModel::setVoiceName(std::string voiceName) {
    voiceName_ = std::move(voiceName);
    notify(voiceChanged);
}
void RecordingOverlayModel::setVoiceMenuExpanded(bool expanded) {
    isVoiceMenuExpanded_ = expanded;
    notify(voiceMenuChanged);
}

void RecordingOverlayModel::send(const HUDReadingCommand& command) {
    if (onReadingCommand) onReadingCommand(command);
}

void RecordingOverlayModel::toggleVoiceMenu() {
    setVoiceMenuExpanded(!isVoiceMenuExpanded_);
    if (onNeedsLayout) onNeedsLayout();
}

void RecordingOverlayModel::selectVoice(const VoiceEntry& entry) {
    setVoiceID(entry.id);
    setVoiceName(entry.name);
    setMessage(entry.name);
    setVoiceMenuExpanded(false);
    send(HUDReadingCommand::selectVoice(entry.id));
    if (onNeedsLayout) onNeedsLayout();
}

} // namespace voxlet::app
