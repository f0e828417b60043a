/*
 * Adds a publisher host, and a downloader that reads from it, to the model store fixture. A test
 * publishes the stack, may set faults or move a revision, starts the store and then drives it with
 * syncAdvancing. Results are checked through the manager's state, the files in the models folder
 * and the hosts' request log. The downloader is bound to one host's port, so a test that replaces
 * the host must build a new downloader before starting the store.
 */
#pragma once

// The model store with its publisher source against the publisher-shaped
// loopback hosts: the fixture the publisher tests share.

#include "VoxletCore/Models/PublisherModelSource.hpp"

#include "ModelStoreFixture.hpp"
#include "PublisherHost.hpp"

namespace voxlet::test {

using concurrency::Task;

inline const std::string parakeet = "istupakov/parakeet-tdt-0.6b-v3-onnx";
inline const std::string supertonic = "Supertone/supertonic-3";
inline const std::string whisper = "ggerganov/whisper.cpp";
// A catalogue path, not one inside the repository: publishedAt turns it into
// "encoder-model.int8.onnx" of the parakeet repository.
inline const std::string encoder = "models/parakeet/encoder-model.int8.onnx";

inline std::pair<std::string, std::string> publishedAt(const std::string& path) { return PublisherHost::publishedAt(path); }

class PublisherSourceTest : public ModelStoreTest {
public:
    void SetUp() override {
        ModelStoreTest::SetUp();
        publishers = std::make_unique<PublisherHost>();
        downloader = std::make_shared<CountingDownloader>(source(publishers->hubURL()));
    }

    // Every call builds a separate source over the same models folder, which lets tests read back
    // what an earlier source kept.
    std::shared_ptr<PublisherModelSource> source(const std::string& hub,
                                                 std::vector<ModelPublisher> catalogue = ModelPublisher::catalogue()) {
        PublisherModelSource::Configuration configuration;
        configuration.hubURL = hub;
        configuration.modelsDir = modelsDir;
        configuration.publishers = std::move(catalogue);
        return std::make_shared<PublisherModelSource>(std::move(configuration));
    }

    // The catalogue with `repository` read at `revision`, pinned or not.
    static std::vector<ModelPublisher> catalogueWith(const std::string& repository, const std::string& revision,
                                                     bool pinned) {
        // Works on a copy; a repository that is not in the catalogue leaves it unchanged.
        auto catalogue = ModelPublisher::catalogue();
        for (auto& publisher : catalogue) {
            if (publisher.repository != repository) continue;
            publisher.revision = revision;
            publisher.pinned = pinned;
        }
        return catalogue;
    }

    // The stack of ModelStoreTest at its publishers, and one Whisper size.
    void publishStack(std::int64_t encoderSize = 200000) {
        // Has to come first, since publishCatalogue reads the files from the model host's root.
        hostStack(encoderSize);
        publishers->publishCatalogue(host->root(), stackPaths());
        publishers->addFile(whisper, "ggml-tiny.bin", patternBytes(4000, 77));
        publishers->addFile(whisper, "README.md", "not a model");
    }

    // The bytes the publisher serves for a catalogue path.
    std::string published(const std::string& path, const std::string& commit = "c0ffee01") const {
        const auto [repository, inner] = publishedAt(path);
        return readText(publishers->root() / repository / commit / inner);
    }

    // Matches the fragment anywhere in the target and keeps the log's order, so back() is the
    // latest request. A record without a host or target counts as having an empty one.
    std::vector<nlohmann::json> requestsTo(const std::string& hostName, const std::string& fragment) const {
        std::vector<nlohmann::json> found;
        for (const auto& request : publishers->requests()) {
            if (request.value("host", "") == hostName &&
                request.value("target", "").find(fragment) != std::string::npos) {
                found.push_back(request);
            }
        }
        return found;
    }

    // A sync while the clock moves on a second at a time, so the waits
    // between catalogue attempts pass.
    void syncAdvancing() {
        auto handle = launch([m = manager]() -> Task<void> { co_await m->ensureRequiredModelsReady(false); });
        // Each round waits up to 50 ms of real time and then moves the clock by one second, so 600
        // rounds cover ten minutes of retry waits in about 30 seconds at most.
        for (int i = 0; i < 600 && !handle.isDone(); ++i) {
            main->runUntil([&] { return handle.isDone(); }, std::chrono::milliseconds(50));
            clock->advance(std::chrono::seconds(1));
        }
        // A failed assertion leaves only this helper; the calling test goes on with its own
        // checks.
        ASSERT_TRUE(handle.isDone());
        handle.get();
    }

    std::string errorText() const {
        const auto* error = manager->state().modelError();
        return error ? error->errorDescription() : std::string("(no error)");
    }

    std::unique_ptr<PublisherHost> publishers;
};

} // namespace voxlet::test
