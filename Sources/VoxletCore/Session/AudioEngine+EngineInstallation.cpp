#include "VoxletCore/Session/AudioEngine.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Recognition/ParakeetOnnxEngine.hpp"
#include "VoxletCore/Models/TranscriptionEngineType.hpp"
#include "VoxletCore/Recognition/WhisperCliEngine.hpp"

namespace voxlet {

concurrency::Task<void> AudioEngine::selectTranscriptionEngine(std::shared_ptr<TranscriptionEngining> engine) {
    auto replace = replaceTranscriptionEngine(std::move(engine), Installation::explicitEngine, std::nullopt);
    co_await replace;
}

concurrency::Task<void> AudioEngine::selectConfiguredTranscriptionEngine(
    std::optional<std::filesystem::path> whisperBinaryPath) {
    if (transcriptionEngineInstallation_ == Installation::explicitEngine && transcriptionEngine_) co_return;
    // The same reading of the setting as the labels and the model checks, so
    // an unexpected stored text never builds an engine that cannot run.
    const auto wanted = TranscriptionEngineType::fromPersisted(configuration_->selectedTranscriptionEngine.get());
    if (transcriptionEngineInstallation_ == Installation::configured && configuredEngineType_ == wanted &&
        transcriptionEngine_) {
        co_return;
    }
    auto engine = createTranscriptionEngine(std::move(whisperBinaryPath));
    auto replace = replaceTranscriptionEngine(std::move(engine), Installation::configured, wanted);
    co_await replace;
}

std::shared_ptr<TranscriptionEngining> AudioEngine::createTranscriptionEngine(
    std::optional<std::filesystem::path> whisperBinaryPath) {
    ++transcriptionEngineCreationCount_;
    const auto type = TranscriptionEngineType::fromPersisted(configuration_->selectedTranscriptionEngine.get());
    if (type == TranscriptionEngineType::parakeet) {
        return std::make_shared<ParakeetOnnxEngine>(std::nullopt, configuration_);
    }
    auto provider = [whisperBinaryPath] { return whisperBinaryPath; };
    return std::make_shared<WhisperCliEngine>(shellProvider_, configuration_, std::move(provider), whisperPrewarmer_);
}

concurrency::Task<void> AudioEngine::replaceTranscriptionEngine(std::shared_ptr<TranscriptionEngining> engine,
                                                                Installation installation,
                                                                std::optional<TranscriptionEngineType> type) {
    auto old = std::move(transcriptionEngine_);
    transcriptionEngine_ = std::move(engine);
    transcriptionEngineInstallation_ = installation;
    configuredEngineType_ = type;
    if (old && !isSameTranscriptionEngine(old, transcriptionEngine_)) {
        auto stopping = old->stop();
        co_await stopping;
    }
}

bool AudioEngine::isSameTranscriptionEngine(const std::shared_ptr<TranscriptionEngining>& a,
                                            const std::shared_ptr<TranscriptionEngining>& b) {
    return a && b && a.get() == b.get();
}

} // namespace voxlet
