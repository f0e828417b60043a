#pragma once

#include "Voxlet/Logic/Dependencies/VLogClient.hpp"
#include "Voxlet/Logic/HUD/AppHUDServicing.hpp"

#include <optional>

namespace voxlet::app {

// The HUD until the overlay exists: every notice and update is a log line,
// and no reading command is ever produced (each stream stays open, empty,
// until the next one replaces it).
class LoggingHUDService final : public AppHUDServicing {
public:
    explicit LoggingHUDService(VLogClient log);

    using AppHUDServicing::show;
    void show(HUDEvent event, const std::optional<std::string>& detail) override;
    void hide() override;
    void updateAudioLevels(const std::vector<float>& levels) override;
    void setReadingPaused(bool paused) override;
    void setReadingPlaySpeed(double speed) override;
    void setReadingVoiceName(const std::string& name) override;
    concurrency::AsyncStream<HUDReadingCommand> readingCommandStream() override;

private:
    VLogClient log_;
    std::optional<concurrency::AsyncStream<HUDReadingCommand>::Continuation> readingCommandContinuation_;
};

} // namespace voxlet::app
