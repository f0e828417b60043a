#include "VoxletCore/Recognition/WhisperCliEngine.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"
#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Foundation/VTraceCollector.hpp"
#include "VoxletCore/Models/WhisperModel.hpp"
#include "VoxletCore/Platform/SystemCallError.hpp"
#include "VoxletCore/Platform/SystemControl.hpp"
#include "VoxletCore/Recognition/TranscriptionError.hpp"
#include "VoxletCore/Recognition/TranscriptionLanguagePolicy.hpp"
#include "VoxletCore/Recognition/WhisperProgram.hpp"

#include <whisper.h>

namespace voxlet {

using namespace concurrency;

WhisperCliEngine::WhisperCliEngine(std::shared_ptr<ShellCommandProviding> shellProvider,
                                   BinaryPathProvider binaryPathProvider,
                                   std::shared_ptr<WhisperPrewarmer> whisperPrewarmer, ModelProvider prewarmModel)
    : shellProvider_(std::move(shellProvider)), binaryPathProvider_(std::move(binaryPathProvider)),
      whisperPrewarmer_(std::move(whisperPrewarmer)), prewarmModel_(std::move(prewarmModel)) {}

std::int32_t WhisperCliEngine::recommendedThreadCount(std::optional<std::int32_t> performanceCores, int activeProcessors) {
    if (performanceCores) return *performanceCores;
    return static_cast<std::int32_t>(std::max(activeProcessors - 1, 1));
}

std::int32_t WhisperCliEngine::getRecommendedThreadCount() {
    return recommendedThreadCount(SystemControl::int32Value("hw.perflevel0.physicalcpu"),
                                  SystemControl::activeProcessorCount());
}

std::filesystem::path WhisperCliEngine::programLocation(const WhisperTranscriptionSettings& settings) const {
    if (settings.binaryPathOverride) return *settings.binaryPathOverride;
    if (binaryPathProvider_) {
        if (auto provided = binaryPathProvider_()) return *provided;
    }
    return bundledWhisperProgram();
}

Task<std::string> WhisperCliEngine::transcribe(TranscriptionRequest request) {
    throw TranscriptionError::engineError("WhisperCliEngine: " + request.recordingURL.filename().string() +
                                          " requires a Whisper model, binary, and CoreML setting.");
    co_return {};
}

Task<std::string> WhisperCliEngine::transcribe(WhisperTranscriptionConfig config) {
    const VTraceContext context{UUID::random().uuidString()};
    auto span = co_await VTraceCollector::shared().startSpan("WhisperCliTranscription", context);
    const auto& request = config.request;
    vlog(VLogLevel::debug, "WhisperCliEngine: transcribe called for {}",
                          request.recordingURL.filename().string());
    std::exception_ptr failure;
    std::string transcript;
    try {
        const auto program = programLocation(config.settings);
        vlog(VLogLevel::debug, "WhisperCliEngine: Using whisper binary at {}", program.string());
        const auto model = WhisperModel::model(config.settings.modelName);
        if (!model) {
            const std::string message =
                "WhisperCliEngine: Selected model '" + config.settings.modelName + "' not found in definitions.";
            vlog(VLogLevel::error, "{}", message);
            throw TranscriptionError::modelNotFound(message);
        }
        const auto modelPath = request.modelsDir / model->filename;
        if (!FileSystemActor::shared().fileExists(program)) {
            const std::string message = "WhisperCliEngine: Whisper binary missing at " + program.string();
            vlog(VLogLevel::error, "{}", message);
            throw TranscriptionError::binaryMissing(message);
        }
        const std::vector<std::string> arguments{"--model",           modelPath.string(),
                                                 "--file",            request.recordingURL.string(),
                                                 "--no-timestamps",   "--suppress-nst",
                                                 "--threads",         std::to_string(getRecommendedThreadCount()),
                                                 "--language",        request.languageCode};
        std::exception_ptr runFailure;
        ShellResult result;
        try {
            result = co_await shellProvider_->run(program, arguments);
        } catch (const std::system_error& launch) {
            // A program that could not be started: the same code and text,
            // as the core's own error.
            runFailure = std::make_exception_ptr(SystemCallError(launch));
        } catch (...) {
            runFailure = std::current_exception();
        }
        if (runFailure) {
            vlog(VLogLevel::error, "WhisperCliEngine: Failed to run whisper process: {}",
                                  errorDescription(runFailure));
            std::rethrow_exception(runFailure);
        }
        if (!result.isSuccess()) {
            // A death by signal is a failure even where its number would read
            // as a success status; the message names the signal.
            const std::string message =
                result.terminationSignal
                    ? "WhisperCliEngine: process failed with signal " + std::to_string(*result.terminationSignal) + ": " +
                          result.error
                    : "WhisperCliEngine: process failed with status " + std::to_string(result.terminationStatus) + ": " +
                          result.error;
            vlog(VLogLevel::error, "{}", message);
            auto error = TranscriptionError::processFailed(message);
            vlog(VLogLevel::error, "WhisperCliEngine: Failed to run whisper process: {}",
                                  error.description());
            throw error;
        }
        vlog(VLogLevel::debug, "WhisperCliEngine: Transcription successful");
        transcript = std::move(result.output);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await VTraceCollector::shared().endSpan(span, failure ? VTraceSpan::SpanStatus::error
                                                             : VTraceSpan::SpanStatus::success);
    if (failure) std::rethrow_exception(failure);
    co_return transcript;
}

Task<void> WhisperCliEngine::stop() {
    co_await switchTo(MainActor::executor());
    vlog(VLogLevel::debug, "WhisperCliEngine: stop called");
}

Task<void> WhisperCliEngine::prewarm() {
    co_await switchTo(MainActor::executor());
    if (!whisperPrewarmer_ || !prewarmModel_) co_return;
    whisperPrewarmer_->prewarm(prewarmModel_(), nullptr, std::nullopt);
}

std::vector<TranscriptionLanguage> WhisperCliEngine::getAvailableLanguages() const {
    std::vector<TranscriptionLanguage> languages{{std::string(TranscriptionLanguagePolicy::autoCode),
                                                  std::string(TranscriptionLanguagePolicy::autoDisplayName)}};
    const int maxID = whisper_lang_max_id();
    for (int id = 0; id <= maxID; ++id) {
        const char* code = whisper_lang_str(id);
        if (code == nullptr) continue;
        languages.push_back({code, englishLanguageName(code)});
    }
    return TranscriptionLanguagePolicy::sortedForPicker(languages);
}

} // namespace voxlet
