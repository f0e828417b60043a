#pragma once

#include <string>
#include <utility>

namespace voxlet::app {

// What the user asks of a running reading (or of a recording or
// transcription) from the overlay's controls.
class HUDReadingCommand {
public:
    enum Kind : unsigned char { voiceSelected, pause, resume, stop, cancel, speedUp, speedDown };

    HUDReadingCommand(Kind kind) : kind_(kind) {} // NOLINT(google-explicit-constructor)
    // A row of the voice menu: the voice id.
    static HUDReadingCommand selectVoice(std::string voiceID) {
        HUDReadingCommand command(voiceSelected);
        command.voiceID_ = std::move(voiceID);
        return command;
    }

    Kind kind() const noexcept { return kind_; }
    // The voice of `voiceSelected`; empty otherwise.
    const std::string& voiceID() const noexcept { return voiceID_; }

    friend bool operator==(const HUDReadingCommand&, const HUDReadingCommand&) = default;

private:
    Kind kind_;
    std::string voiceID_;
};

// "HUDReadingCommand.pause", "HUDReadingCommand.voiceSelected(\"F4\")".
std::string describeValue(const HUDReadingCommand& command);

} // namespace voxlet::app
