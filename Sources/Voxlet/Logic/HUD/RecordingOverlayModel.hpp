#pragma once

#include "Voxlet/Logic/Dependencies/HUDReadingCommand.hpp"

#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/HUDEvent.hpp"

#include "Concurrency/SubscriberList.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::app {

// The state behind the overlay while a status is up: the smoothed input
// levels of a recording, the kind and its message, and the reading's pause,
// speed and voice with the voices its menu offers. The HUD service makes one
// per status and drops it when a toast replaces the status or it is hidden;
// the views observe it and write the user's choices back. Main actor only.
class RecordingOverlayModel {
public:
    static constexpr std::size_t barCount = 9;

    // What an assignment touched, so a view redraws only that part (a level
    // update repaints the waveform and nothing else).
    enum Change : unsigned {
        levelsChanged = 1u << 0,
        kindChanged = 1u << 1,
        captureReadyChanged = 1u << 2,
        messageChanged = 1u << 3,
        pausedChanged = 1u << 4,
        playSpeedChanged = 1u << 5,
        voiceChanged = 1u << 6,
        voiceMenuChanged = 1u << 7,
    };

    struct VoiceEntry {
        std::string id;
        std::string name;
        friend bool operator==(const VoiceEntry&, const VoiceEntry&) = default;
    };

    RecordingOverlayModel(HUDStatusKind kind, std::string message);
    RecordingOverlayModel(const RecordingOverlayModel&) = delete;
    RecordingOverlayModel& operator=(const RecordingOverlayModel&) = delete;

    // Moves every bar 30 % of the way to its input; a bar without input
    // decays; inputs past the ninth are ignored. One notification.
    void updateLevels(const std::vector<float>& input);
    // A status event while this model is up.
    void apply(HUDStatusKind kind, const std::string& message);
    // A fresh recording display: zero levels, not yet capturing, not paused.
    void resetForRecording(const std::string& message);

    const std::array<float, barCount>& levels() const noexcept { return levels_; }
    HUDStatusKind kind() const noexcept { return kind_; }
    bool captureReady() const noexcept { return captureReady_; }
    const std::string& message() const noexcept { return message_; }
    bool isPaused() const noexcept { return isPaused_; }
    double playSpeed() const noexcept { return playSpeed_; }
    const std::string& voiceID() const noexcept { return voiceID_; }
    const std::string& voiceName() const noexcept { return voiceName_; }
    bool isVoiceMenuExpanded() const noexcept { return isVoiceMenuExpanded_; }
    const std::vector<VoiceEntry>& voicePickerEntries() const noexcept { return voicePickerEntries_; }

    // Each setter notifies its observers, as every assignment does.
    void setMessage(std::string message);
    void setPaused(bool paused);
    void setPlaySpeed(double speed);
    void setVoiceID(std::string voiceID);
    void setVoiceName(std::string voiceName);
    void setVoiceMenuExpanded(bool expanded);

    // Called with the changes of each assignment, synchronously.
    concurrency::Subscription observe(std::function<void(unsigned changes)> observer);

    // Bound by the service: commands to its stream, layout of both panels.
    std::function<void(HUDReadingCommand)> onReadingCommand;
    std::function<void()> onNeedsLayout;

    // The voice controls' own steps, shared by the views and the service.
    // Sends a command through onReadingCommand when it is bound.
    void send(const HUDReadingCommand& command);
    // The voice cluster: the menu opens or closes, then a layout is asked.
    void toggleVoiceMenu();
    // A row of the voice menu: the voice at once, then the command and a layout.
    void selectVoice(const VoiceEntry& entry);

    // The given name of an id's persona, "Reading" without one.
    static std::string voiceLabel(std::string_view voiceID);
    // The first built-in id whose label is exactly `name`.
    static std::optional<std::string> matchVoice(std::string_view name);
    // The built-in voices that have a persona, in catalogue order.
    static std::vector<VoiceEntry> builtinVoiceEntries();

private:
    void notify(unsigned changes) const;
    void matchAndSetVoice(const std::string& name);

    std::array<float, barCount> levels_{};
    HUDStatusKind kind_;
    bool captureReady_ = false;
    std::string message_;
    bool isPaused_ = false;
    double playSpeed_ = Constants::Defaults::playSpeed;
    std::string voiceID_;
    std::string voiceName_;
    bool isVoiceMenuExpanded_ = false;
    std::vector<VoiceEntry> voicePickerEntries_;
    concurrency::detail::SubscriberList<unsigned> observers_;
};

} // namespace voxlet::app
