#pragma once

#include "Voxlet/Logic/HUD/LoggingHUDService.hpp"

#include <cstdint>
#include <memory>

namespace voxlet::app {

// The notices of a session where the overlay cannot be shown (a Wayland
// session without XWayland: Qt's wayland platform cannot keep a window from
// taking the focus): each notice goes to the desktop's notification service
// (org.freedesktop.Notifications on the session bus), replacing the one
// before; status displays (recording, reading) have no place there. Every
// event is logged as without an overlay.
class NotificationHUDService final : public AppHUDServicing {
public:
    // The application entry's name, which is also its icon's.
    static constexpr const char* desktopEntry = "com.voxlet.Voxlet";

    explicit NotificationHUDService(VLogClient log);

    using AppHUDServicing::show;
    void show(HUDEvent event, const std::optional<std::string>& detail) override;
    void hide() override { log_.hide(); }
    void updateAudioLevels(const std::vector<float>& levels) override { log_.updateAudioLevels(levels); }
    void setReadingPaused(bool paused) override { log_.setReadingPaused(paused); }
    void setReadingPlaySpeed(double speed) override { log_.setReadingPlaySpeed(speed); }
    void setReadingVoiceName(const std::string& name) override { log_.setReadingVoiceName(name); }
    concurrency::AsyncStream<HUDReadingCommand> readingCommandStream() override { return log_.readingCommandStream(); }

private:
    LoggingHUDService log_;
    // The id of the notice shown last, which the next one replaces; shared
    // with the replies still on their way.
    std::shared_ptr<std::uint32_t> lastNotification_ = std::make_shared<std::uint32_t>(0);
};

} // namespace voxlet::app
