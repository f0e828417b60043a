#include "Voxlet/Logic/Dependencies/ModelManagerClient.hpp"

#include "Voxlet/App/detail/ModelManagerLiveStreams.hpp"

#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Models/ModelManager.hpp"
#include "VoxletCore/Foundation/TranscriptionEngineType.hpp"
#include "VoxletCore/Platform/RealShellCommandProvider.hpp"
#include "VoxletCore/Recognition/ParakeetOnnxEngine.hpp"
#include "VoxletCore/Recognition/WhisperCliEngine.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/Fault.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/SerialExecutor.hpp"
#include "Concurrency/Subscription.hpp"
#include "Concurrency/SwitchTo.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"

#include <cstdlib>
#include <mutex>

namespace voxlet::app {

using concurrency::AsyncStream;
using concurrency::MainActor;
using concurrency::Subscription;
using concurrency::Task;
using Manager = std::shared_ptr<ModelManager>;

namespace ModelManagerLiveStreams {

// "com.voxlet.model-manager.stream-yield": the serial executor every model
// stream of the process yields from.
concurrency::Executor& yieldQueue() {
    static_assert(Constants::Models::liveClientStreamYieldQueueLabel == "com.voxlet.model-manager.stream-yield");
    static concurrency::SerialExecutor queue(concurrency::backgroundExecutor());
    return queue;
}

AsyncStream<ModelState> statusStream(Manager manager) {
    return bridgedStream<ModelState>([manager](std::function<void(const ModelState&)> handler) {
        return manager->statePublisher().subscribe(std::move(handler));
    });
}

AsyncStream<std::vector<VoiceInfo>> filteredVoicesStream(Manager manager) {
    return bridgedStream<std::vector<VoiceInfo>>(
        [manager](std::function<void(const std::vector<VoiceInfo>&)> handler) {
            return manager->filteredVoicesPublisher().subscribe(std::move(handler));
        });
}

// The latest of the three values, combined on every change once each has
// one. A published value calls its subscribers before it stores the new
// value, so the combination keeps what it was handed rather than reading
// the manager.
AsyncStream<DownloadProgressUpdate> downloadProgressStream(Manager manager) {
    return bridgedStream<DownloadProgressUpdate>([manager](std::function<void(const DownloadProgressUpdate&)> handler) {
        struct Latest {
            std::optional<double> fraction;
            std::optional<std::string> completed;
            std::optional<std::string> speed;
        };
        auto latest = std::make_shared<Latest>();
        auto emit = [latest, handler] {
            if (latest->fraction && latest->completed && latest->speed) {
                handler(DownloadProgressUpdate{*latest->fraction, *latest->completed, *latest->speed});
            }
        };
        auto tokens = std::make_shared<std::vector<Subscription>>();
        tokens->push_back(manager->downloadProgressPublisher().subscribe([latest, emit](const double& value) {
            latest->fraction = value;
            emit();
        }));
        tokens->push_back(manager->completedBytesTextPublisher().subscribe([latest, emit](const std::string& value) {
            latest->completed = value;
            emit();
        }));
        tokens->push_back(manager->downloadSpeedPublisher().subscribe([latest, emit](const std::string& value) {
            latest->speed = value;
            emit();
        }));
        return Subscription([tokens] { tokens->clear(); });
    });
}

} // namespace ModelManagerLiveStreams

namespace {

// The ensure operations do not throw: they leave an error in the state.
void throwStateError(const ModelManager& manager) {
    if (const ModelError* error = manager.state().modelError()) throw *error;
}

// After a request for one model: its own files decide. The state may hold
// another caller's failure that landed meanwhile (a voice style, the
// start-up sync), which must not fail a request whose files arrived.
void throwUnlessPresent(const ModelManager& manager, bool present) {
    if (present) return;
    concurrency::checkCancellation();
    throwStateError(manager);
    throw ModelError::unknown("The model files are still missing after the download.");
}

bool parakeetFilesPresent(const ModelManager& manager) {
    for (const auto& path : Constants::Models::requiredParakeetFiles()) {
        if (!FileSystemActor::shared().fileExists(manager.modelsDir() / path)) return false;
    }
    return true;
}

Task<std::vector<VoiceInfo>> loadVoices(Manager manager) {
    co_await concurrency::switchTo(MainActor::executor());
    co_await manager->loadVoices();
    co_await concurrency::switchTo(MainActor::executor());
    co_return manager->availableVoices();
}

Task<void> refreshDownloadedModels(Manager manager) {
    co_await concurrency::switchTo(MainActor::executor());
    co_await manager->refreshDownloadedModels();
}

Task<void> downloadVoice(Manager manager, VoiceInfo voice) {
    co_await concurrency::switchTo(MainActor::executor());
    co_await manager->downloadVoice(std::move(voice), nullptr, 0);
}

Task<void> ensureWhisperModel(Manager manager, WhisperModel model) {
    co_await concurrency::switchTo(MainActor::executor());
    co_await manager->ensureWhisperModel(model, nullptr, 0);
    co_await concurrency::switchTo(MainActor::executor());
    const bool present = co_await manager->isWhisperBinaryReady(model);
    co_await concurrency::switchTo(MainActor::executor());
    throwUnlessPresent(*manager, present);
}

Task<void> ensureParakeetModels(Manager manager) {
    co_await concurrency::switchTo(MainActor::executor());
    co_await manager->ensureParakeetModels();
    co_await concurrency::switchTo(MainActor::executor());
    throwUnlessPresent(*manager, parakeetFilesPresent(*manager));
}

Task<void> ensureRequiredModelsReady(Manager manager) {
    co_await concurrency::switchTo(MainActor::executor());
    co_await manager->ensureRequiredModelsReady(false, std::nullopt);
    co_await concurrency::switchTo(MainActor::executor());
    throwStateError(*manager);
}

Task<void> cancelDownloads(Manager manager) {
    co_await concurrency::switchTo(MainActor::executor());
    manager->cancelDownloads();
}

Task<void> setCoreMLPathEnabled(Manager manager, bool enabled, std::string modelID) {
    co_await concurrency::switchTo(MainActor::executor());
    co_await manager->setCoreMLPathEnabled(enabled, std::move(modelID));
}

Task<void> filterVoices(Manager manager, std::string query, std::optional<std::string> language) {
    co_await concurrency::switchTo(MainActor::executor());
    manager->filterVoices(query, language);
}

Task<void> ensureModelParams(Manager manager, VoiceInfo voice) {
    co_await concurrency::switchTo(MainActor::executor());
    co_await manager->ensureModelParams(std::move(voice));
}

// A throw-away engine of the kind named, asked for its languages.
Task<std::vector<TranscriptionLanguage>> availableLanguages(Manager manager, std::string engineID) {
    co_await concurrency::switchTo(MainActor::executor());
    if (TranscriptionEngineType::fromPersisted(engineID) == TranscriptionEngineType::whisper) {
        WhisperCliEngine engine(std::make_shared<RealShellCommandProvider>(),
                                [] { return std::optional<std::filesystem::path>(); }, manager->whisperPrewarmer());
        co_return engine.getAvailableLanguages();
    }
    ParakeetOnnxEngine engine;
    co_return engine.getAvailableLanguages();
}

// Presence only: sizes and checksums are the store's business.
Task<bool> isParakeetDownloaded(Manager manager) {
    co_await concurrency::switchTo(MainActor::executor());
    co_return parakeetFilesPresent(*manager);
}

Task<WhisperModelArtifacts> whisperModelArtifacts(Manager manager, WhisperModel model) {
    co_await concurrency::switchTo(MainActor::executor());
    WhisperModelArtifacts artifacts;
    artifacts.hasBinary = co_await manager->isWhisperBinaryReady(model);
    co_await concurrency::switchTo(MainActor::executor());
    artifacts.hasCoreML = manager->isWhisperCoreMLReady(model);
    co_return artifacts;
}

Task<void> awaitInitialization(Manager manager) {
    co_await concurrency::switchTo(MainActor::executor());
    co_await manager->awaitInitialization();
}

Task<bool> isReady(Manager manager) {
    co_await concurrency::switchTo(MainActor::executor());
    co_return manager->isReady();
}

} // namespace

ModelManagerClient ModelManagerClient::live(std::shared_ptr<ModelManager> manager) {
    namespace streams = ModelManagerLiveStreams;
    ModelManagerClient c;
    c.loadVoices = [manager] { return app::loadVoices(manager); };
    c.refreshDownloadedModels = [manager] { return app::refreshDownloadedModels(manager); };
    c.downloadVoice = [manager](VoiceInfo voice) { return app::downloadVoice(manager, std::move(voice)); };
    c.ensureWhisperModel = [manager](WhisperModel model) { return app::ensureWhisperModel(manager, std::move(model)); };
    c.ensureParakeetModels = [manager] { return app::ensureParakeetModels(manager); };
    c.ensureRequiredModelsReady = [manager] { return app::ensureRequiredModelsReady(manager); };
    c.cancelDownloads = [manager] { return app::cancelDownloads(manager); };
    c.setCoreMLPathEnabled = [manager](bool enabled, std::string modelID) {
        return app::setCoreMLPathEnabled(manager, enabled, std::move(modelID));
    };
    c.statusStream = [manager] { return streams::statusStream(manager); };
    c.downloadProgressStream = [manager] { return streams::downloadProgressStream(manager); };
    c.voices = [manager] { return streams::filteredVoicesStream(manager); };
    c.filterVoices = [manager](std::string query, std::optional<std::string> language) {
        return app::filterVoices(manager, std::move(query), std::move(language));
    };
    c.ensureModelParams = [manager](VoiceInfo voice) { return app::ensureModelParams(manager, std::move(voice)); };
    c.getAvailableLanguages = [manager](std::string engineID) {
        return availableLanguages(manager, std::move(engineID));
    };
    c.isParakeetDownloaded = [manager] { return app::isParakeetDownloaded(manager); };
    c.whisperModelArtifacts = [manager](WhisperModel model) {
        return app::whisperModelArtifacts(manager, std::move(model));
    };
    c.awaitInitialization = [manager] { return app::awaitInitialization(manager); };
    c.isReady = [manager] { return app::isReady(manager); };
    c.sourceInForce = [manager] { return manager->sourceInForce(); };
    c.sourceWarnings = [manager] { return manager->sourceWarnings(); };
    return c;
}

} // namespace voxlet::app
