// The model store with its publisher source, against the publisher-shaped
// loopback hosts: the required models from their publishers, a Whisper size
// on request (a cut transfer resumed: PublisherRevisionTests), each
// fault with its message and nothing half-used, the revision moving between
// two syncs, and a start without the network.

#include "PublisherSourceFixture.hpp"

namespace voxlet::test {
namespace {

using concurrency::Task;

TEST_F(PublisherSourceTest, FirstSyncTakesTheRequiredModelsFromTheirPublishers) {
    publishStack();
    start();
    syncAdvancing();

    EXPECT_TRUE(manager->state().isReady()) << errorText();
    for (const auto& path : stackPaths()) {
        EXPECT_EQ(readText(modelsDir / path), published(path)) << path;
    }
    // Only what the setup needs: no Whisper size, no file the catalogue does not use.
    EXPECT_FALSE(std::filesystem::exists(modelsDir / "models/whisper/ggml-tiny.bin"));
    EXPECT_TRUE(requestsTo("api", "README.md").empty());
    // One revision per publisher, the listing at that commit page by page,
    // the large files through the content host, no test key anywhere.
    for (const auto& repository : {parakeet, supertonic, whisper}) {
        EXPECT_EQ(requestsTo("api", "/api/models/" + repository + "/revision/main").size(), 1u) << repository;
    }
    EXPECT_GE(requestsTo("api", "/api/models/" + supertonic + "/tree/c0ffee01").size(), 3u);
    EXPECT_FALSE(requestsTo("api", "cursor=").empty());
    EXPECT_FALSE(requestsTo("content", "/blob/").empty());
    for (const auto& request : publishers->requests()) {
        EXPECT_FALSE(request["headers"].contains("x-vx-auth-key")) << request.dump();
    }
    // The listing and the commits are kept in the models folder, with the time.
    const auto kept = source(publishers->hubURL())->keptListing();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->commits.at(parakeet), "c0ffee01");
    EXPECT_GT(kept->readAt, 0);
    EXPECT_EQ(kept->files.at(encoder), (PublishedFile{parakeet, "c0ffee01", "encoder-model.int8.onnx"}));
    EXPECT_EQ(manager->sourceInForce(), "the models' publishers at 127.0.0.1");
}

TEST_F(PublisherSourceTest, APickedWhisperSizeArrives) {
    publishStack();
    start();
    const auto tiny = *WhisperModel::model("tiny");
    run([m = manager, tiny]() -> Task<void> { co_await m->ensureWhisperModel(tiny, nullptr, 0); });

    EXPECT_EQ(readText(modelsDir / tiny.filename), published(tiny.filename));
    EXPECT_EQ(manager->lastError(), std::nullopt);
    // A large file: checked by the SHA-256 its publisher lists.
    EXPECT_EQ(downloader->optionsSeen.back().md5, "sha256:" + sha256sum(modelsDir / tiny.filename));
}

struct Fault {
    const char* name;
    std::function<std::vector<nlohmann::json>()> rules;
    std::string expected;   // a part of the error's description
    std::string untouched;  // a catalogue path that must not be there
};

TEST_F(PublisherSourceTest, EachFaultSaysWhatFailedAndWhereAndLeavesNothingHalfUsed) {
    const std::string vocab = "models/parakeet/vocab.txt";
    const std::vector<Fault> faults = {
        {"a wrong size",
         [&] { return std::vector<nlohmann::json>{{{"path", parakeet + "/encoder-model.int8.onnx"}, {"listedSize", 199999}}}; },
         "Integrity check failed for " + encoder + ": its size differs from the one " + parakeet + " lists (Announced "
         "size 200000 differs from the expected 199999 bytes), so the download was removed.", encoder},
        {"a wrong SHA-256",
         [&] { return std::vector<nlohmann::json>{{{"path", parakeet + "/encoder-model.int8.onnx"}, {"listedDigest", std::string(64, 'a')}}}; },
         "Integrity check failed for " + encoder + ": its SHA-256 differs from the listed one, so the download was removed.",
         encoder},
        {"a wrong blob id",
         [&] { return std::vector<nlohmann::json>{{{"path", parakeet + "/vocab.txt"}, {"listedDigest", std::string(40, 'b')}}}; },
         "Integrity check failed for " + vocab + ": its git blob id differs from the listed one", vocab},
        {"a redirect to plain HTTP away from this machine",
         [&] { return std::vector<nlohmann::json>{{{"path", parakeet + "/encoder-model.int8.onnx"}, {"redirectTo", "http://models.example.invalid/encoder?X-Amz-Signature=5ec7e7"}}}; },
         "Network error: Couldn't download " + encoder + " from " + parakeet + " at 127.0.0.1: Refused to follow a "
         "redirect to http://models.example.invalid: only HTTPS addresses are followed", encoder},
        {"a listed size larger than the content",
         [&] { return std::vector<nlohmann::json>{{{"path", parakeet + "/encoder-model.int8.onnx"}, {"listedSize", 200001}}}; },
         "Integrity check failed for " + encoder + ": its size differs from the one " + parakeet + " lists (Announced "
         "size 200000 differs from the expected 200001 bytes), so the download was removed.", encoder},
        {"an unusable listed size",
         [&] { return std::vector<nlohmann::json>{{{"path", parakeet + "/vocab.txt"}, {"listedSize", -1}}}; },
         "Missing: " + vocab + " (listed by " + parakeet + " at c0ffee01 on 127.0.0.1 with an unusable size, -1)",
         vocab},
        {"a listing without the file",
         [&] { return std::vector<nlohmann::json>{{{"path", parakeet + "/vocab.txt"}, {"unlisted", true}}}; },
         "Missing: " + vocab + " (not in the file listing of " + parakeet + " at c0ffee01 on 127.0.0.1)", vocab},
        {"a listing that does not answer",
         [&] { return std::vector<nlohmann::json>{{{"path", "listing/" + supertonic}, {"status", 500}}}; },
         "Network error: Couldn't read " + supertonic + "'s file listing at " + publishers->hubURL() + "api/models/" +
             supertonic + "/tree/c0ffee01?recursive=true: HTTP 500", encoder},
        {"a listing that does not read",
         [&] { return std::vector<nlohmann::json>{{{"path", "listing/" + parakeet}, {"body", "<html>"}}}; },
         "The file listing of " + parakeet + " at " + publishers->hubURL() + "api/models/" + parakeet +
             "/tree/c0ffee01?recursive=true is unreadable", encoder},
    };
    publishStack();
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.name);
        std::filesystem::remove_all(modelsDir);
        std::filesystem::create_directories(modelsDir);
        publishers->setFaults(fault.rules());
        start();
        syncAdvancing();
        EXPECT_NE(errorText().find(fault.expected), std::string::npos) << errorText();
        EXPECT_FALSE(std::filesystem::exists(modelsDir / fault.untouched));
        // A temporary file is left only where it can still verify: never one
        // whose bytes were found wrong.
        if (fault.expected.starts_with("Integrity")) {
            EXPECT_FALSE(std::filesystem::exists(modelsDir / (fault.untouched + ".tmp")));
        }
        stopStore();
    }
}

TEST_F(PublisherSourceTest, NoNetworkSaysWhichPublisherCouldNotBeReached) {
    downloader = std::make_shared<CountingDownloader>(source("http://127.0.0.1:9/"));
    start();
    syncAdvancing();
    EXPECT_NE(errorText().find("Network error: Couldn't read " + parakeet + "'s current revision at 127.0.0.1: "),
              std::string::npos)
        << errorText();
}

TEST_F(PublisherSourceTest, ASyncAfterTheRevisionMovedFetchesTheReplacedFileAtTheNewCommit) {
    // A publisher read at "main" without a pin follows it.
    downloader = std::make_shared<CountingDownloader>(
        source(publishers->hubURL(), catalogueWith(supertonic, "main", /*pinned=*/false)));
    publishStack();
    start();
    syncAdvancing();
    ASSERT_TRUE(manager->state().isReady()) << errorText();
    const std::string voice = "models/supertonic/voice_styles/T1.json";
    const auto parakeetPages = requestsTo("api", "/api/models/" + parakeet + "/tree/").size();
    publishers->moveRevision(supertonic, "beef0002");
    auto changed = voiceStyleJSON();
    changed.replace(changed.find("0.5"), 3, "0.7");
    publishers->addFile(supertonic, "voice_styles/T1.json", changed, "beef0002");

    syncAdvancing();
    EXPECT_TRUE(manager->state().isReady()) << errorText();
    EXPECT_EQ(readText(modelsDir / voice), changed);
    EXPECT_EQ(requestsTo("api", "/resolve/beef0002/voice_styles/T1.json").size(), 1u);
    // Only the replaced file was fetched again, and nothing at the old commit.
    EXPECT_TRUE(requestsTo("api", "/resolve/beef0002/onnx/").empty());
    EXPECT_EQ(source(publishers->hubURL())->keptListing()->commits.at(supertonic), "beef0002");
    EXPECT_EQ(source(publishers->hubURL())->keptListing()->revisions.at(supertonic), "main");
    // A publisher whose revision did not move was not listed again.
    EXPECT_EQ(requestsTo("api", "/api/models/" + parakeet + "/tree/").size(), parakeetPages);
}

TEST_F(PublisherSourceTest, AStartWithoutTheNetworkKnowsWhatItHas) {
    publishStack();
    start();
    syncAdvancing();
    ASSERT_TRUE(manager->state().isReady()) << errorText();
    stopStore();

    // The same hub, out of reach.
    const auto hub = publishers->hubURL();
    publishers.reset();
    downloader = std::make_shared<CountingDownloader>(source(hub));
    start();
    syncAdvancing();
    EXPECT_TRUE(manager->state().isReady()) << errorText();
    run([m = manager]() -> Task<void> { co_await m->ensureParakeetModels(); });
    EXPECT_EQ(manager->lastError(), std::nullopt);
    // A file changed on disk is still told from the one that was listed.
    writeText(modelsDir / encoder, "not the encoder");
    syncAdvancing();
    EXPECT_FALSE(manager->state().isReady());
}
TEST_F(PublisherSourceTest, ABaseAddressSettingPutsTheModelHostInForceAlsoAtTheNextStart) {
    hostStack();
    config->modelsBaseURL = host->baseURL();
    config->defaults().synchronize();
    // The next start (a login item's: nothing in its environment) reads the
    // settings file afresh.
    auto nextStart = Config::make(SettingsStore::open(config->defaults().file()), std::nullopt, false,
                                  /*isRunningTests=*/true);
    ASSERT_EQ(nextStart->modelsBaseURL.get(), host->baseURL());
    config = nextStart;
    auto o = options();
    o.downloader = nullptr;
    start(o);
    EXPECT_EQ(manager->sourceInForce(), "the model host at " + host->baseURL() + " (the models base address setting)");
    syncAdvancing();
    EXPECT_TRUE(manager->state().isReady()) << errorText();
    EXPECT_FALSE(host->requests("manifest.json").empty());
    EXPECT_TRUE(publishers->requests().empty());
}

TEST_F(PublisherSourceTest, AnotherVoiceIsFetchedWhenPicked) {
    publishStack();
    auto other = voiceStyleJSON();
    other.replace(other.find("-0.25"), 5, "-0.75");
    publishers->addFile(supertonic, "voice_styles/T2.json", other);
    start();
    syncAdvancing();
    ASSERT_TRUE(manager->state().isReady()) << errorText();
    EXPECT_FALSE(std::filesystem::exists(modelsDir / "models/supertonic/voice_styles/T2.json"));
    run([m = manager]() -> Task<void> { co_await m->downloadVoice(VoiceInfo("T2"), nullptr, 0); });
    EXPECT_EQ(readText(modelsDir / "models/supertonic/voice_styles/T2.json"), other);
    // A small file: checked by its git blob id.
    EXPECT_EQ(downloader->optionsSeen.back().md5,
              "gitblob:" + gitBlobId(modelsDir / "models/supertonic/voice_styles/T2.json"));
}

} // namespace
} // namespace voxlet::test
