#include "VoxletCore/Session/AudioEngine.hpp"

#include "Concurrency/MainActor.hpp"
#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Foundation/VTraceCollector.hpp"
#include "VoxletCore/Session/RetranscriptionFiles.hpp"

namespace voxlet {

namespace {

bool isBlank(const std::string& text) {
    return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

} // namespace

concurrency::Task<void> AudioEngine::retranscribe(RetranscriptionSource source, std::optional<VTraceContext> context,
                                                  RetranscriptionCompletion completion) {
    auto complete = [&completion](RetranscriptionOutcome::Kind kind) {
        auto call = std::move(completion);
        completion = nullptr;
        if (call) call(RetranscriptionOutcome::of(kind));
    };
    const auto kind = state().kind();
    if (kind == AudioEngineState::recording || kind == AudioEngineState::transcribing ||
        kind == AudioEngineState::speaking) {
        VLog::shared()->debug("AudioEngine: retranscribe ignored because the engine is busy");
        complete(RetranscriptionOutcome::busy);
        co_return;
    }
    const auto url = resolvedRecordingURL(source);
    if (!url) {
        VLog::shared()->error("AudioEngine: retranscribe ignored because the recording path is invalid");
        complete(RetranscriptionOutcome::unavailable);
        co_return;
    }
    if (!FileSystemActor::shared().fileExists(*url)) {
        VLog::shared()->error("AudioEngine: retranscribe ignored because the recording file is missing");
        complete(RetranscriptionOutcome::unavailable);
        co_return;
    }
    std::optional<std::chrono::system_clock::time_point> modifiedAt;
    try {
        modifiedAt = fileManager->attributesOfItem(url->string()).modificationDate;
    } catch (const std::exception&) {
        modifiedAt.reset();
    }

    const std::uint64_t generation = ++transcriptionGeneration_;
    setState(AudioEngineState::transcribing);
    const VTraceContext traceContext = context ? *context : VTraceContext{UUID::random().uuidString()};
    auto& collector = VTraceCollector::shared();
    // Held weakly and looked at again after each wait: the engine may be
    // destroyed meanwhile.
    const std::weak_ptr<AudioEngine*> weak = self_;
    VTraceSpan mainSpan = co_await collector.startSpan("Retranscription", traceContext, std::nullopt);
    if (weak.expired() || transcriptionGeneration_ != generation) {
        co_await collector.endSpan(mainSpan, VTraceSpan::SpanStatus::error);
        complete(RetranscriptionOutcome::failed);
        co_return;
    }

    auto run = transcriptionRunConfig(*url);

    if (!transcribeAction) {
        co_await selectConfiguredTranscriptionEngine(whisperBinaryPathOverride());
        if (weak.expired() || transcriptionGeneration_ != generation) {
            co_await collector.endSpan(mainSpan, VTraceSpan::SpanStatus::error);
            complete(RetranscriptionOutcome::failed);
            co_return;
        }
    }

    auto outcome = [completion = std::move(completion), modifiedAt](std::optional<std::string> text,
                                                                    std::optional<TranscriptionMetadata> metadata) {
        if (!completion) return;
        if (!text) {
            completion(RetranscriptionOutcome::of(RetranscriptionOutcome::failed));
        } else if (isBlank(*text)) {
            completion(RetranscriptionOutcome::of(RetranscriptionOutcome::empty));
        } else {
            completion(RetranscriptionOutcome{RetranscriptionOutcome::transcribed, std::move(*text), std::move(metadata),
                                              modifiedAt});
        }
    };
    installPendingTranscriptionCompletion(std::move(outcome), generation);
    startTranscriptionRun(std::move(run), mainSpan, generation, false);
}

std::optional<std::filesystem::path> AudioEngine::resolvedRecordingURL(const RetranscriptionSource& source) {
    if (source.kind == RetranscriptionSource::latestCapture) return recordingURL();
    return RetranscriptionFiles::retainedRecordingURL(source.fileName, VLog::shared()->logDirectory());
}

} // namespace voxlet
