#pragma once

#include "VoxletCore/Export.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace voxlet {

class Config;

// Warms the whisper program up with a short silent recording, so the first
// Listen with a Whisper model starts faster. Used on the main thread. The
// model store and the engines hold one through this interface and call only
// these two operations; the real one and test stand-ins implement it.
class VOXLET_CORE_EXPORT WhisperPrewarmer {
public:
    virtual ~WhisperPrewarmer() = default;

    // Returns at once and never fails. Does nothing while a warm-up runs, when
    // pre-warming is switched off, in a test run (unless allowed), for a size
    // outside the catalogue, or when that size's model file is missing;
    // otherwise starts one background run of the whisper program. Without
    // `appConfig` the pre-warmer's own settings object is used.
    virtual void prewarm(const std::string& modelID, std::shared_ptr<Config> appConfig = nullptr,
                         std::optional<std::filesystem::path> whisperBinaryPathOverride = std::nullopt) = 0;

    // Stops a warm-up that is running (its program included) and makes one
    // that finishes later count for nothing. Never fails.
    virtual void stop() = 0;
};

} // namespace voxlet
