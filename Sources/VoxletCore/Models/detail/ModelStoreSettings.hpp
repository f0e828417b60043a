#pragma once

// The settings the model store reads, in one place: no other source of the
// store reaches Config.

#include "Concurrency/Subscription.hpp"
#include "VoxletCore/Foundation/TranscriptionEngineType.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace voxlet {
class Config;
}

namespace voxlet::detail {

class ModelStoreSettings {
public:
    explicit ModelStoreSettings(std::shared_ptr<Config> config);

    // The settings object itself, for what the store hands it to (the
    // pre-warmer, the engines the program makes).
    const std::shared_ptr<Config>& config() const noexcept { return config_; }

    // The models folder the settings name.
    std::filesystem::path modelsDir() const;
    // The engine setting, read once when the settings were loaded.
    TranscriptionEngineType selectedTranscriptionEngine() const;
    std::string selectedWhisperModel() const;
    bool enableCoreML() const;
    bool hasCompletedSetup() const;
    bool isMockModeEnabled() const;
    // The base address of a model host of the user's own; empty for none.
    std::string modelsBaseURL() const;
    // The publishers' hub the settings name (a mirror); "" for none.
    std::string publishersURL() const;

    // Each change of the setting after the subscription (the value current
    // when it is made is not delivered).
    concurrency::Subscription onEnableCoreMLChange(std::function<void(bool)> handler) const;
    concurrency::Subscription onSelectedWhisperModelChange(std::function<void(const std::string&)> handler) const;

private:
    std::shared_ptr<Config> config_;
};

} // namespace voxlet::detail
