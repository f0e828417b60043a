#include "Voxlet/Logic/HUD/LoggingHUDService.hpp"

#include <fmt/format.h>

#include <utility>

namespace voxlet::app {

LoggingHUDService::LoggingHUDService(VLogClient log) : log_(std::move(log)) {}

void LoggingHUDService::show(HUDEvent event, const std::optional<std::string>& detail) {
    if (detail) {
        log_.info(fmt::format("LoggingHUDService: {} ({})", event.rawValue(), *detail));
    } else {
        log_.info(fmt::format("LoggingHUDService: {}", event.rawValue()));
    }
}

void LoggingHUDService::hide() { log_.info("LoggingHUDService: hide"); }

// Levels arrive every 32 ms while recording: they are no notice, and a line
// for each would drown the log.
void LoggingHUDService::updateAudioLevels(const std::vector<float>&) {}

void LoggingHUDService::setReadingPaused(bool paused) {
    log_.info(paused ? "LoggingHUDService: reading paused" : "LoggingHUDService: reading resumed");
}

void LoggingHUDService::setReadingPlaySpeed(double speed) {
    log_.info(fmt::format("LoggingHUDService: reading speed {}", speed));
}

void LoggingHUDService::setReadingVoiceName(const std::string& name) {
    log_.info(fmt::format("LoggingHUDService: reading voice {}", name));
}

concurrency::AsyncStream<HUDReadingCommand> LoggingHUDService::readingCommandStream() {
    if (readingCommandContinuation_) {
        readingCommandContinuation_->finish();
    }
    auto [stream, continuation] = concurrency::AsyncStream<HUDReadingCommand>::makeStream();
    readingCommandContinuation_ = std::move(continuation);
    return std::move(stream);
}

} // namespace voxlet::app
