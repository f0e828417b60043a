#include "VoxletCore/Models/detail/ModelStoreSettings.hpp"

#include "VoxletCore/Foundation/Config.hpp"

#include <utility>

namespace voxlet::detail {

ModelStoreSettings::ModelStoreSettings(std::shared_ptr<Config> config) : config_(std::move(config)) {}

std::filesystem::path ModelStoreSettings::modelsDir() const { return config_->modelsDir(); }

TranscriptionEngineType ModelStoreSettings::selectedTranscriptionEngine() const {
    return config_->selectedTranscriptionEngine.get();
}

std::string ModelStoreSettings::selectedWhisperModel() const { return config_->selectedWhisperModel.get(); }

bool ModelStoreSettings::enableCoreML() const { return config_->enableCoreML.get(); }

bool ModelStoreSettings::hasCompletedSetup() const { return config_->hasCompletedSetup.get(); }

bool ModelStoreSettings::isMockModeEnabled() const { return config_->isMockModeEnabled.get(); }

std::string ModelStoreSettings::modelsBaseURL() const { return config_->modelsBaseURL.get(); }
std::string ModelStoreSettings::publishersURL() const { return config_->publishersURL.get(); }

concurrency::Subscription ModelStoreSettings::onEnableCoreMLChange(std::function<void(bool)> handler) const {
    auto first = std::make_shared<bool>(true);
    return config_->enableCoreML.subscribe([first, handler = std::move(handler)](const bool& enabled) {
        if (std::exchange(*first, false)) return; // the value current at subscription
        handler(enabled);
    });
}

concurrency::Subscription ModelStoreSettings::onSelectedWhisperModelChange(
    std::function<void(const std::string&)> handler) const {
    auto first = std::make_shared<bool>(true);
    return config_->selectedWhisperModel.subscribe([first, handler = std::move(handler)](const std::string& model) {
        if (std::exchange(*first, false)) return;
        handler(model);
    });
}

} // namespace voxlet::detail
