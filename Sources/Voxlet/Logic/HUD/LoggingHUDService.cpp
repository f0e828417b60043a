#include "Voxlet/Logic/HUD/LoggingHUDService.hpp"

#include "VoxletCore/Foundation/HUDPresentation.hpp"

#include <fmt/format.h>

#include <utility>

namespace voxlet::app {

LoggingHUDService::LoggingHUDService(VLogClient log) : log_(std::move(log)) {}

// Without an overlay the log is the only place a refusal shows (besides a
// sound): errors go in at warning level, kept without debug logging.
void LoggingHUDService::show(HUDEvent event, const std::optional<std::string>& detail) {
    const auto line = detail ? fmt::format("LoggingHUDService: {} ({})", event.rawValue(), *detail)
                             : fmt::format("LoggingHUDService: {}", event.rawValue());
    if (HUDPresentation::make(event).accent == HUDAccent::danger) {
        log_.warning(line);
    } else {
        log_.info(line);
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
