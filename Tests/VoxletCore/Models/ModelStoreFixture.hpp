#pragma once

// A model store under test: a real ModelManager on a manual main actor, with
// a TestClock, the fake path monitor, the loopback model host holding a small
// stack (Supertonic files, one voice "T1", the Parakeet files) and a private
// models folder.

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Models/HTTPModelDownloader.hpp"
#include "VoxletCore/Models/ModelManager.hpp"
#include "VoxletCore/Models/PublisherModelSource.hpp"
#include "VoxletCore/Models/detail/ModelManagerPrivate.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "ModelHost.hpp"
#include "ModelTestPrinters.hpp"
#include "Support/TestEnvironment.hpp"
#include "VoxletCore/Platform/FakeNetworkPathMonitor.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "Concurrency/TestClock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace voxlet::test {

// The store's private parts, for what only its tests look at or do.
inline ModelManagerPrivate& partsOf(const std::shared_ptr<ModelManager>& manager) {
    return ModelManagerPrivate::get(*manager);
}

// A voice style file that decodes.
inline std::string voiceStyleJSON() {
    return R"({"style_ttl": {"data": [[[1, 2, 3], [4, 5, 6]]], "dims": [1, 2, 3], "type": "float32"},)"
           R"( "style_dp": {"data": [[[0.5], [-0.25]]], "dims": [1, 2, 1], "type": "float32"}})";
}

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Counts the downloads a store starts and how many ran at once.
class CountingDownloader final : public ModelDownloading {
public:
    explicit CountingDownloader(std::shared_ptr<ModelDownloading> inner) : inner_(std::move(inner)) {}
    concurrency::Task<std::vector<ManifestItem>> fetchManifest() override {
        ++manifestFetches;
        co_return co_await inner_->fetchManifest();
    }
    concurrency::Task<void> downloadFile(std::string key, std::filesystem::path destination, DownloadOptions options,
                                         ProgressHandler onProgress) override {
        const int now = ++running;
        int seen = maxRunning.load();
        while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
        }
        ++downloads;
        {
            std::lock_guard lock(mutex);
            keys.push_back(key);
            optionsSeen.push_back(options);
        }
        std::exception_ptr failure;
        try {
            co_await inner_->downloadFile(key, destination, options, onProgress);
        } catch (...) {
            failure = std::current_exception();
        }
        --running;
        if (failure) std::rethrow_exception(failure);
    }
    bool verifiesDigest() const override { return inner_->verifiesDigest(); }
    bool readsCatalogueEachSync() const override { return inner_->readsCatalogueEachSync(); }
    std::string sourceDescription() const override { return inner_->sourceDescription(); }
    std::optional<ModelError> missingEntriesError(const std::vector<std::string>& paths) const override {
        return inner_->missingEntriesError(paths);
    }
    void discardCatalogue() override { inner_->discardCatalogue(); }
    std::vector<std::string> warnings() const override { return inner_->warnings(); }

    std::atomic<int> manifestFetches{0};
    std::atomic<int> downloads{0};
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    std::mutex mutex;
    std::vector<std::string> keys;
    std::vector<DownloadOptions> optionsSeen;

private:
    std::shared_ptr<ModelDownloading> inner_;
};

class ModelStoreTest : public testing::Test {
public:
    void SetUp() override {
        main = concurrency::MainActor::installManual();
        host = std::make_unique<ModelHost>(freshFolder("host"), ModelHost::Options{"lamp-oak"});
        modelsDir = freshFolder("models");
        config = Config::make(SettingsStore::open(freshFolder("settings") / "settings.json"), std::nullopt, false,
                              /*isRunningTests=*/true);
        clock = std::make_shared<concurrency::TestClock>();
        monitor = std::make_shared<FakeNetworkPathMonitor>();
        voiceIndex = freshFolder("bundle") / "Voices.json";
        writeText(voiceIndex, R"([{"name": "T1"}])");
        auto configuration = ModelDownloaderConfiguration::live({{"LOCAL_S3_PORT", std::to_string(host->port())}},
                                                                true, std::nullopt, "session-under-test");
        downloader = std::make_shared<CountingDownloader>(
            std::make_shared<HTTPModelDownloader>(std::move(configuration)));
    }

    void TearDown() override {
        stopStore();
        settleFileActor();
    }

    // The settings object makes its folders in tasks nobody waits for: they
    // run on the file actor, then hop back to the main actor. A no-op queued
    // behind them on that serial actor, and awaited here, lets them end while
    // this test's main actor still lives.
    void settleFileActor() {
        main->runUntilIdle();
        run([]() -> concurrency::Task<void> { co_await FileSystemActor::shared().fileExistsIsolated("/"); });
        main->runUntilIdle();
    }

    // Shuts the store down and lets go of it. Tasks it left running (a sync,
    // a toggle, a file move on the file actor) hold the store until they end;
    // the main actor must outlive them, or their last hop back would land on
    // a freed executor.
    void stopStore() {
        if (!manager) return;
        manager->shutdown();
        std::weak_ptr<ModelManager> store = manager;
        manager.reset();
        EXPECT_TRUE(main->runUntil([&] { return store.expired(); }, std::chrono::seconds(60)))
            << "a task of the store never ended";
    }

    // The store's downloads from the publishers at `hubURL` (its listing kept
    // in the models folder), counted.
    void usePublishers(const std::string& hubURL) {
        PublisherModelSource::Configuration configuration;
        configuration.hubURL = hubURL;
        configuration.modelsDir = modelsDir;
        downloader =
            std::make_shared<CountingDownloader>(std::make_shared<PublisherModelSource>(std::move(configuration)));
    }

    // The stack the store needs with Parakeet selected and the one voice T1.
    std::vector<std::string> stackPaths() const {
        std::vector<std::string> paths = Constants::Models::requiredSupertonicFiles();
        paths.push_back("models/supertonic/voice_styles/T1.json");
        for (const auto& file : Constants::Models::requiredParakeetFiles()) paths.push_back(file);
        return paths;
    }

    // Puts the stack on the host: pattern bytes, a current tts.json, a voice style.
    void hostStack(std::int64_t parakeetEncoderSize = 200000) {
        std::uint32_t seed = 1;
        for (const auto& path : stackPaths()) {
            if (path.ends_with("tts.json")) {
                writeText(host->root() / path, R"({"tts_version": "v1.7.3", "split": "opensource-multilingual"})");
            } else if (path.ends_with("T1.json")) {
                writeText(host->root() / path, voiceStyleJSON());
            } else {
                const std::int64_t size = path.ends_with("encoder-model.int8.onnx") ? parakeetEncoderSize : 3000 + seed;
                host->addFile(path, size, seed);
            }
            ++seed;
        }
    }

    // The same stack already in the models folder.
    void copyStackToDisk() {
        for (const auto& path : stackPaths()) {
            std::filesystem::create_directories((modelsDir / path).parent_path());
            std::filesystem::copy_file(host->root() / path, modelsDir / path,
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }

    ModelManager::Options options() {
        ModelManager::Options o;
        o.downloader = downloader;
        o.modelsDir = modelsDir;
        o.config = config;
        o.enableNetworkMonitoring = true;
        o.clock = clock;
        o.pathMonitor = monitor;
        o.voiceIndexURL = voiceIndex;
        o.presentModelSyncHUD = [this](HUDEvent event, std::optional<std::string>) { notices.push_back(event); };
        o.isRunningTests = true;
        return o;
    }

    // Makes the store and lets its start-up task finish.
    std::shared_ptr<ModelManager> start(ModelManager::Options o) {
        manager = ModelManager::make(std::move(o));
        run([m = manager]() -> concurrency::Task<void> { co_await m->awaitInitialization(); });
        return manager;
    }
    std::shared_ptr<ModelManager> start() { return start(options()); }
    ModelManagerPrivate& parts() const { return partsOf(manager); }

    // Runs a main-actor task to its end (other threads may take part).
    template <class F>
    void run(F makeTask, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        auto handle = concurrency::spawn(concurrency::MainActor::executor(), std::move(makeTask));
        ASSERT_TRUE(main->runUntil([&] { return handle.isDone(); }, limit)) << "the task did not finish";
        handle.get();
    }
    template <class F>
    auto launch(F makeTask) {
        return concurrency::spawn(concurrency::MainActor::executor(), std::move(makeTask));
    }
    void sync() {
        run([m = manager]() -> concurrency::Task<void> { co_await m->ensureRequiredModelsReady(false); });
    }
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return main->runUntil(done, limit);
    }
    std::size_t fileRequests() const {
        std::size_t count = 0;
        for (const auto& request : host->requests()) {
            if (request.value("path", "") != "manifest.json") ++count;
        }
        return count;
    }

    std::shared_ptr<concurrency::ManualExecutor> main;
    std::unique_ptr<ModelHost> host;
    std::filesystem::path modelsDir;
    std::shared_ptr<Config> config;
    std::shared_ptr<concurrency::TestClock> clock;
    std::shared_ptr<FakeNetworkPathMonitor> monitor;
    std::filesystem::path voiceIndex;
    std::shared_ptr<CountingDownloader> downloader;
    std::shared_ptr<ModelManager> manager;
    std::vector<HUDEvent> notices;
};

} // namespace voxlet::test
