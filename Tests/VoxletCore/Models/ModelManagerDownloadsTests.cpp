/*
 * Drives the model store against a local host, a models folder on disk and a clock the tests move,
 * then checks the published state, the files left behind and the number of transfers. A test fills
 * the host or the disk, starts the store, launches a request as a coroutine and runs the main
 * actor until it is done. Stopping and starting the store again separates what it remembers on
 * disk from what it held in memory. Fault rules on the host make the manifest fail or slow a file
 * down, so that cancelling and waiting can be observed midway.
 */
#include "ModelStoreFixture.hpp"

#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Models/VoiceIdentifier.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace voxlet {
namespace {

using namespace concurrency;
using namespace std::chrono_literals;
using nlohmann::json;
using test::readText;
using test::writeText;

class ModelManagerDownloadsTests : public test::ModelStoreTest {
protected:
    // Runs a main-actor task while the clock moves on a second at a time, so
    // the waits between manifest attempts pass.
    template <class F>
    void runAdvancing(F makeTask) {
        // The callable itself is handed to launch, not a started task: a lambda coroutine reads
        // its captures from the closure, which has to outlive it.
        auto handle = launch(std::move(makeTask));
        // Each round gives the main actor up to 50 ms of real time and then adds one second to the
        // test clock. That bounds a request at 600 simulated seconds and about 30 real ones.
        for (int i = 0; i < 600 && !handle.isDone(); ++i) {
            main->runUntil([&] { return handle.isDone(); }, 50ms);
            clock->advance(1s);
        }
        // A failed ASSERT leaves this helper, so get() is not reached for an unfinished task, but
        // the calling test goes on.
        ASSERT_TRUE(handle.isDone());
        handle.get();
    }
};

TEST_F(ModelManagerDownloadsTests, WithoutAManifestAnOnDemandRequestForFilesVerifiedEarlierSucceeds) {
    hostStack();
    // An earlier run verified the stack it downloaded.
    start();
    // This sync, with the manifest available, is what verifies the files. The second store below
    // has to rely on what this run left on disk.
    sync();
    ASSERT_EQ(manager->state(), ModelState::ready());
    stopStore();
    start();
    host->setFaults({{{"path", "manifest.json"}, {"status", 500}}});
    // The request succeeds although the manifest answers 500, and it leaves no error, reservation
    // or model ID behind.
    runAdvancing([m = manager]() -> Task<void> { co_await m->ensureParakeetModels(); });
    EXPECT_EQ(manager->state(), ModelState::ready());
    EXPECT_FALSE(manager->currentError());
    EXPECT_EQ(manager->downloadProgress(), 1.0);
    EXPECT_FALSE(manager->isDownloading());
    EXPECT_FALSE(manager->downloadingModelID());

    // A file the request needs is missing: the manifest's error is published.
    std::filesystem::remove(modelsDir / "models/parakeet/vocab.txt");
    // The same request now fails because one file is gone. The state carries the bare message,
    // while lastError puts "Network error: " in front of it.
    runAdvancing([m = manager]() -> Task<void> { co_await m->ensureParakeetModels(); });
    EXPECT_EQ(manager->state(), ModelState::error(ModelError::networkError("Failed to fetch manifest: 500")));
    EXPECT_EQ(manager->lastError(), std::optional<std::string>("Network error: Failed to fetch manifest: 500"));
}

// Without the manifest nothing tells a plausible file from the right one but
// the store's own record of the file it verified.
TEST_F(ModelManagerDownloadsTests, WithoutAManifestAFileNeverVerifiedOrChangedSinceIsNotReady) {
    hostStack();
    const std::string vocab = "models/parakeet/vocab.txt";
    const auto failed = ModelState::error(ModelError::networkError("Failed to fetch manifest: 500"));
    const auto tiny = *WhisperModel::model("tiny");
    copyStackToDisk(); // as good as the host's, but never verified
    // This file has the right name but the wrong content. Without a manifest the request for it
    // must end in the same error as the one for the unverified stack.
    writeText(modelsDir / tiny.filename, "something else entirely");
    start();
    host->setFaults({{{"path", "manifest.json"}, {"status", 500}}});
    runAdvancing([m = manager]() -> Task<void> { co_await m->ensureParakeetModels(); });
    EXPECT_EQ(manager->state(), failed);
    runAdvancing([m = manager, tiny]() -> Task<void> { co_await m->ensureWhisperModel(tiny, nullptr, 0); });
    EXPECT_EQ(manager->state(), failed);

    // Verified once, then replaced by other bytes of the same size.
    host->clearFaults();
    // A new store with the manifest back gets the stack verified, so the replacement below is a
    // change to a file already on record.
    stopStore();
    start();
    sync();
    ASSERT_EQ(manager->state(), ModelState::ready());
    stopStore();
    auto bytes = readText(modelsDir / vocab);
    // Flipping one bit of the first byte changes the content and keeps the size, so a comparison
    // of sizes would not notice.
    bytes[0] = static_cast<char>(bytes[0] ^ 1);
    writeText(modelsDir / vocab, bytes);
    // Moves the file's time three seconds on, so it differs from the verified file's time even
    // where the file system stores times coarsely and both writes fall within one tick.
    std::filesystem::last_write_time(modelsDir / vocab, std::filesystem::last_write_time(modelsDir / vocab) + 3s);
    start();
    host->setFaults({{{"path", "manifest.json"}, {"status", 500}}});
    runAdvancing([m = manager]() -> Task<void> { co_await m->ensureParakeetModels(); });
    EXPECT_EQ(manager->state(), failed);
}

TEST_F(ModelManagerDownloadsTests, ParakeetIsFetchedOnDemandAndASecondRequestFindsItValid) {
    hostStack();
    start();
    // Both requests are launched before the main actor runs on, so they compete for the same
    // download. Four transfers in all, with no two at once, show that the second one waited and
    // then found the files valid.
    auto first = launch([m = manager]() -> Task<void> { co_await m->ensureParakeetModels(); });
    auto second = launch([m = manager]() -> Task<void> { co_await m->ensureParakeetModels(); });
    ASSERT_TRUE(waitFor([&] { return first.isDone() && second.isDone(); }));
    EXPECT_EQ(downloader->downloads.load(), 4) << "the second request waited, then downloaded nothing";
    EXPECT_EQ(downloader->maxRunning.load(), 1);
    // Compares content with the host's copies, since a count of transfers alone would not show
    // that each file landed under its own path.
    for (const auto& file : Constants::Models::requiredParakeetFiles()) {
        EXPECT_EQ(readText(modelsDir / file), readText(host->root() / file)) << file;
    }
    EXPECT_EQ(manager->state(), ModelState::missing({})) << "the synthesiser files are still missing";
    EXPECT_FALSE(manager->currentError());
}

TEST_F(ModelManagerDownloadsTests, AWaiterSleepsWithoutSpinningAndACancelledWaiterTouchesNothing) {
    // 4 MiB sent in the 16384-byte chunks set below makes 256 chunks, which keeps the holder busy
    // while the waiter is watched and cancelled.
    hostStack(4 * 1024 * 1024);
    start();
    host->setFaults({{{"path", "models/parakeet/encoder-model.int8.onnx"},
                      {"trickle", {{"chunk", 16384}, {"interval", 0.01}}}}});
    auto holder = launch([m = manager]() -> Task<void> { co_await m->ensureParakeetModels(); });
    // The holder must have its transfer under way before the waiter is launched; otherwise the
    // waiter could take the reservation itself.
    ASSERT_TRUE(waitFor([&] { return manager->isDownloading() && downloader->downloads.load() > 0; }));
    auto waiter = launch([m = manager]() -> Task<void> {
        co_await m->ensureWhisperModel(WhisperModel::allModels().front(), nullptr, 0);
    });
    // A spinning waiter would keep a job ready for ever (runUntilIdle would
    // not return); a sleeping one leaves only the holder's progress hops.
    std::size_t jobs = 0;
    const auto until = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < until) {
        // Adds up the jobs run in 300 ms, with a pause of at least 1 ms between rounds. The limit
        // of 150 leaves room for the holder's progress but not for a waiter that wakes in every
        // round.
        jobs += main->runUntilIdle();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_LT(jobs, 150u) << "the waiter woke without the flag falling";
    // Taken before the cancel, so the check after it shows that the waiter's clean-up did not
    // clear or replace the holder's ID.
    const auto idBefore = manager->downloadingModelID();
    waiter.cancel();
    ASSERT_TRUE(waitFor([&] { return waiter.isDone(); }, 5s));
    EXPECT_EQ(manager->downloadingModelID(), idBefore);
    EXPECT_TRUE(manager->isDownloading()) << "the holder still has it";
    // The slowed transfer has to run to its end here, hence the longer limit. The four downloads
    // counted afterwards are the holder's; a Whisper file for the waiter would have been a fifth.
    ASSERT_TRUE(waitFor([&] { return holder.isDone(); }, 60s));
    EXPECT_FALSE(manager->isDownloading());
    EXPECT_EQ(downloader->downloads.load(), 4) << "the cancelled waiter never ran";
}

TEST_F(ModelManagerDownloadsTests, CancellingAnOnDemandDownloadPublishesNoErrorAndReleasesTheReservation) {
    hostStack(4 * 1024 * 1024);
    start();
    host->setFaults({{{"path", "models/parakeet/encoder-model.int8.onnx"},
                      {"trickle", {{"chunk", 16384}, {"interval", 0.01}}}}});
    auto request = launch([m = manager]() -> Task<void> { co_await m->ensureParakeetModels(); });
    // Waits for both the store's task and a running transfer, so the cancel interrupts a real
    // download and not a request that has yet to begin.
    ASSERT_TRUE(waitFor(
        [&] { return static_cast<bool>(parts().downloads.directDownloadTask()) && downloader->running.load(); }));
    request.cancel();
    ASSERT_TRUE(waitFor([&] { return request.isDone(); }));
    // A cancelled request goes back to the missing state, not to an error, and the task, the flag
    // and the model ID are all cleared so that a later request can start.
    EXPECT_EQ(manager->state(), ModelState::missing({}));
    EXPECT_FALSE(manager->currentError());
    EXPECT_FALSE(manager->isDownloading());
    EXPECT_FALSE(parts().downloads.directDownloadTask());
    EXPECT_FALSE(manager->downloadingModelID());
}

TEST_F(ModelManagerDownloadsTests, AWhisperSizeIsFetchedWithItsProgressAndAMissingOneNamesItsPath) {
    hostStack();
    // Seed 7 gives this file other bytes than addFile's default seed 1 would.
    host->addFile("models/whisper/ggml-tiny.bin", 300000, 7);
    start();
    const auto tiny = *WhisperModel::model("tiny");
    // Declared before the subscription and so destroyed after it: the callback holds a reference
    // to this vector.
    std::vector<double> progress;
    auto subscription = manager->downloadProgressPublisher().subscribe([&](const double& p) { progress.push_back(p); });
    run([m = manager, tiny]() -> Task<void> { co_await m->ensureWhisperModel(tiny, nullptr, 0); });
    EXPECT_EQ(readText(modelsDir / tiny.filename), readText(host->root() / tiny.filename));
    EXPECT_EQ(manager->downloadProgress(), 1.0);
    for (const auto value : progress) EXPECT_LE(value, 1.0);
    EXPECT_NE(std::find(manager->downloadedWhisperModels().begin(), manager->downloadedWhisperModels().end(), tiny),
              manager->downloadedWhisperModels().end());

    // An already valid size with a parent progress: the units are added, nothing is fetched.
    auto parent = Progress::make(100);
    // The count is taken after the first fetch. The second request must leave it unchanged and
    // still credit the parent with its 30 of 100 units, or a combined progress would never fill
    // up.
    const int before = downloader->downloads.load();
    run([m = manager, tiny, parent]() -> Task<void> { co_await m->ensureWhisperModel(tiny, parent, 30); });
    EXPECT_EQ(parent->completedUnitCount(), 30);
    EXPECT_EQ(downloader->downloads.load(), before);

    // The host has no file for this size, so the error names the path that was looked for.
    const auto base = *WhisperModel::model("base");
    run([m = manager, base]() -> Task<void> { co_await m->ensureWhisperModel(base, nullptr, 0); });
    EXPECT_EQ(manager->state(), ModelState::error(ModelError::unknown("Missing: models/whisper/ggml-base.bin")));
}

// Hands the real transfer's file over as it is, then reports 10 000 progress
// changes at once from a thread of its own, as a fast transfer's buffers do.
class BurstingDownloader final : public ModelDownloading {
public:
    explicit BurstingDownloader(std::shared_ptr<ModelDownloading> inner) : inner_(std::move(inner)) {}
    Task<std::vector<ManifestItem>> fetchManifest() override { co_return co_await inner_->fetchManifest(); }
    Task<void> downloadFile(std::string key, std::filesystem::path destination, DownloadOptions options,
                            ProgressHandler onProgress) override {
        // Without a required size every report would be 0, so the burst says something only for
        // downloads whose size is known.
        const std::int64_t size = options.requiredSize.value_or(0);
        // The real transfer's progress goes to an empty handler, so the caller sees the burst's
        // values and no others.
        co_await inner_->downloadFile(key, destination, options, [](std::int64_t) {});
        std::thread burst([&] {
            // For a file of 300000 bytes the reports climb in steps of 30, from 30 to 300000. The
            // last product is 3000000000, too large for a signed 32-bit integer, which is why size
            // is 64 bits wide.
            for (int i = 1; i <= 10'000; ++i) onProgress(size * i / 10'000);
        });
        // Joining before the coroutine ends keeps onProgress and size alive for the thread and
        // puts every report ahead of the download's completion.
        burst.join();
    }
    // Passes on the inner downloader's answer, because the bytes come from there.
    bool verifiesDigest() const override { return inner_->verifiesDigest(); }

private:
    std::shared_ptr<ModelDownloading> inner_;
};

TEST_F(ModelManagerDownloadsTests, ABurstOfProgressReachesTheMainActorAsAFewStatesEndingWithTheLastValue) {
    hostStack();
    host->addFile("models/whisper/ggml-tiny.bin", 300000, 7);
    auto o = options();
    // Wraps the fixture's downloader, so the file still comes from the host and only the progress
    // reports change.
    o.downloader = std::make_shared<BurstingDownloader>(downloader);
    start(std::move(o));
    const auto tiny = *WhisperModel::model("tiny");
    std::vector<ModelState> states;
    auto subscription = manager->statePublisher().subscribe([&](const ModelState& s) { states.push_back(s); });
    run([m = manager, tiny]() -> Task<void> { co_await m->ensureWhisperModel(tiny, nullptr, 0); });
    std::vector<double> fractions;
    for (const auto& state : states) {
        // The pointer is null for states that carry no progress. Zero is left out too, so the list
        // holds only fractions above the starting value.
        if (const auto* fraction = state.downloadProgress(); fraction && *fraction > 0.0) fractions.push_back(*fraction);
    }
    ASSERT_FALSE(fractions.empty());
    EXPECT_LE(fractions.size(), 20u) << "the burst takes a few milliseconds: a handful of states, not 10 000";
    // Merging may drop values in between but not the final one, and those that remain must arrive
    // in rising order.
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_EQ(manager->downloadProgress(), 1.0);
    EXPECT_NE(manager->state().kind(), ModelState::Kind::downloading) << "no late progress after the end";
}

// Voices -----------------------------------------------------------------

TEST(VoiceIdentifierTests, OnlyShortPlainIdsPass) {
    for (const char* good : {"F1", "M5", "my_voice-2", "x"}) EXPECT_TRUE(VoiceIdentifier::isValid(good)) << good;
    // 64 characters is the longest length accepted; the 65 in the list below is the first one
    // refused.
    const std::string longest(64, 'a');
    EXPECT_TRUE(VoiceIdentifier::isValid(longest));
    // The last entry gives its length, 3, to keep the zero byte. Built from the literal alone it
    // would end at that byte and become "F1", which is valid.
    for (const std::string& bad : {std::string(), std::string(65, 'a'), std::string("../F1"), std::string("a/b"),
                                  std::string("F 1"), std::string("F1.json"), std::string("é"),
                                  std::string("F1\0", 3)}) {
        EXPECT_FALSE(VoiceIdentifier::isValid(bad)) << bad;
    }
}

TEST_F(ModelManagerDownloadsTests, VoicesComeFromTheIndexAndTheDiskAndIdsThatCouldNameAPathAreSkipped) {
    // The index is out of order, holds one name that is a path, and gives T1 an extra field, which
    // must not cost it its place.
    writeText(voiceIndex, R"([{"name": "M2"}, {"name": "F1"}, {"name": "../../escape"}, {"name": "T1", "x": 1}])");
    const auto styles = modelsDir / "models/supertonic/voice_styles";
    writeText(styles / "X9.json", test::voiceStyleJSON());
    // The name inside the file counts here, not the file's own: this one is listed as F3. X9, by
    // contrast, is listed under its file name.
    writeText(styles / "notes.json", R"({"name": "F3"})");
    writeText(styles / "sneaky.json", R"({"name": "../../../etc/passwd"})");
    writeText(styles / "F1.JSON", test::voiceStyleJSON());
    start();
    std::vector<std::string> available;
    for (const auto& voice : manager->availableVoices()) available.push_back(voice.name);
    // The index and the disk are merged in sorted order. F1 is listed once although the index and
    // a file name both have it, and both names that are paths are gone.
    EXPECT_EQ(available, (std::vector<std::string>{"F1", "F3", "M2", "T1", "X9"}));
    std::vector<std::string> all;
    for (const auto& voice : parts().voices.allVoices()) all.push_back(voice.name);
    // allVoices comes from the index alone, so F3 and X9, known only from the disk, are absent.
    EXPECT_EQ(all, (std::vector<std::string>{"F1", "M2", "T1"}));
    EXPECT_EQ(manager->filteredVoices(), parts().voices.allVoices());
    // X9 is available on disk, yet the search finds nothing because it is not in the index.
    manager->filterVoices("x9", std::nullopt);
    EXPECT_TRUE(manager->filteredVoices().empty()) << "the filter works on the index";
    // A search text of blanks counts as no search, and the language "de" removes none of these
    // voices.
    manager->filterVoices("  ", std::string("de"));
    EXPECT_EQ(manager->filteredVoices(), parts().voices.allVoices());
}

TEST_F(ModelManagerDownloadsTests, AMissingIndexGivesTheTenBuiltInVoicesAndAMalformedOneNone) {
    std::filesystem::remove(voiceIndex);
    start();
    std::vector<std::string> names;
    for (const auto& voice : parts().voices.allVoices()) names.push_back(voice.name);
    EXPECT_EQ(names, (std::vector<std::string>{"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"}));
    // The store is stopped before the index changes and started again after it, so the new content
    // is read from the beginning.
    stopStore();

    // This is well-formed JSON but an object where a list is expected. The result is an empty
    // list: the built-in voices stand in for a missing index, not for a malformed one.
    writeText(voiceIndex, R"({"name": "F1"})");
    start();
    EXPECT_TRUE(parts().voices.allVoices().empty());
    EXPECT_TRUE(manager->availableVoices().empty());
}

TEST_F(ModelManagerDownloadsTests, AVoiceIsDownloadedOnDemandAndOneThatFailsValidationIsRemoved) {
    hostStack();
    // The host serves this file without complaint, so the transfer succeeds and the voice can fail
    // only when its content is validated.
    writeText(host->root() / "models/supertonic/voice_styles/T2.json", R"({"not": "a style"})");
    start();
    auto parent = Progress::make(10);
    run([m = manager]() -> Task<void> { co_await m->ensureModelParams(VoiceInfo("T1")); });
    EXPECT_EQ(readText(modelsDir / "models/supertonic/voice_styles/T1.json"), test::voiceStyleJSON());
    EXPECT_EQ(manager->downloadedVoices(), std::vector<VoiceInfo>{VoiceInfo("T1")});
    const int before = downloader->downloads.load();
    // T1 is already on disk, so the parent gets its 4 units and the download count stays the same.
    run([m = manager, parent]() -> Task<void> { co_await m->downloadVoice(VoiceInfo("T1"), parent, 4); });
    EXPECT_EQ(parent->completedUnitCount(), 4);
    EXPECT_EQ(downloader->downloads.load(), before);

    run([m = manager]() -> Task<void> { co_await m->downloadVoice(VoiceInfo("T2"), nullptr, 0); });
    EXPECT_EQ(manager->state(), ModelState::error(ModelError::invalidVoiceStyle("T2")));
    EXPECT_EQ(manager->lastError(), std::optional<std::string>("Invalid voice style: T2"));
    // The rejected file must not stay behind, or it could later pass for a downloaded voice.
    EXPECT_FALSE(std::filesystem::exists(modelsDir / "models/supertonic/voice_styles/T2.json"));

    const int beforeBad = downloader->downloads.load();
    // The count of downloads is compared because the ID has to be refused before the network is
    // used, not after a failed fetch.
    run([m = manager]() -> Task<void> { co_await m->downloadVoice(VoiceInfo("../../x"), nullptr, 0); });
    EXPECT_EQ(downloader->downloads.load(), beforeBad) << "an id that could name a path is never fetched";
}

// Core ML encoder assets, on a system that has them (set by the test) ---------

class ModelManagerCoreMLTests : public ModelManagerDownloadsTests {
protected:
    // Replaces the system check with one that answers yes, so the archive and folder code can run
    // on a machine without Core ML.
    ModelManager::Options coreMLOptions() {
        auto o = options();
        o.isCoreMLAvailable = [] { return true; };
        return o;
    }
    // An archive made by python3's zipfile: entries (name, text), links (name, target).
    std::filesystem::path makeZip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
                                  const std::vector<std::pair<std::string, std::string>>& links = {}) {
        const auto zip = modelsDir / "models/whisper" / name;
        std::filesystem::create_directories(zip.parent_path());
        // The pairs become two-element JSON arrays, which the script unpacks as n,t. Passing them
        // in a file keeps entry names such as "../" or absolute paths out of the shell command.
        json spec = {{"zip", zip.string()}, {"files", files}, {"links", links}};
        const auto specFile = test::freshFolder("zipspec") / "spec.json";
        writeText(specFile, spec.dump());
        // writestr keeps the entry names as given, including ".." and a leading slash. For a link,
        // create_system 3 marks the entry as made on Unix, the upper 16 bits of external_attr hold
        // the mode of a symbolic link, and the entry's text is the target.
        const std::string script =
            "import json,sys,zipfile\n"
            "s=json.load(open(sys.argv[1]))\n"
            "z=zipfile.ZipFile(s['zip'],'w')\n"
            "for n,t in s['files']: z.writestr(n,t)\n"
            "for n,t in s['links']:\n"
            "  i=zipfile.ZipInfo(n); i.create_system=3; i.external_attr=(0o120777<<16); z.writestr(i,t)\n"
            "z.close()\n";
        const auto scriptFile = specFile.parent_path() / "make.py";
        writeText(scriptFile, script);
        // EXPECT is used because an ASSERT can't appear in a function that returns a value.
        EXPECT_EQ(std::system(("/usr/bin/python3 '" + scriptFile.string() + "' '" + specFile.string() + "'").c_str()),
                  0);
        return zip;
    }
    // Catches the failure inside the coroutine and hands it back as a value, so a test can go on
    // to look at the disk. A null result means the archive was unpacked.
    std::exception_ptr extract(const std::filesystem::path& zip) {
        std::exception_ptr failure;
        run([&, m = manager]() -> Task<void> {
            try {
                co_await test::partsOf(m).coreML.extractCoreMLAsset(zip);
            } catch (...) {
                failure = std::current_exception();
            }
        });
        return failure;
    }
    // The models/whisper folder has to exist, since the iterator throws otherwise; makeZip creates
    // it.
    bool stagingLeft() const {
        for (const auto& entry : std::filesystem::directory_iterator(modelsDir / "models/whisper")) {
            if (entry.path().filename().string().starts_with(".coreml-staging-")) return true;
        }
        return false;
    }
};

TEST_F(ModelManagerCoreMLTests, AnArchiveIsUnpackedIntoTheActiveFolderAndRemoved) {
    start(coreMLOptions());
    // The archive's name without ".zip" is the folder its entries must lie in, and also the name
    // of the active folder afterwards.
    const auto zip = makeZip("ggml-base-encoder.mlmodelc.zip",
                             {{"ggml-base-encoder.mlmodelc/model.mil", "mil"},
                              {"ggml-base-encoder.mlmodelc/weights/weight.bin", "weights"}});
    // Success leaves just the unpacked folder: both the archive and the staging folder must be
    // gone.
    EXPECT_EQ(extract(zip), nullptr);
    const auto active = modelsDir / "models/whisper/ggml-base-encoder.mlmodelc";
    EXPECT_EQ(readText(active / "weights/weight.bin"), "weights");
    EXPECT_FALSE(std::filesystem::exists(zip));
    EXPECT_FALSE(stagingLeft());
    EXPECT_TRUE(manager->isWhisperCoreMLReady(*WhisperModel::model("base")));
}

TEST_F(ModelManagerCoreMLTests, ArchivesThatReachOutsideOrHoldLinksOrLackTheFolderAreRefused) {
    start(coreMLOptions());
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::pair<std::string, std::string>> links;
        std::string message;
    };
    // From models/whisper, the ".." entry below resolves to this path: the first ".." leaves the
    // encoder folder, the second leaves whisper. The absolute entry names the same file, so one
    // check covers both cases.
    const auto outside = modelsDir / "models/escaped.txt";
    // The first three cases also hold a proper file in the right folder, so the refusal is due to
    // the one bad entry and not to a missing folder.
    const Case cases[] = {
        {"a .. entry",
         {{"ggml-base-encoder.mlmodelc/a.mil", "a"}, {"ggml-base-encoder.mlmodelc/../../escaped.txt", "x"}},
         {},
         "Archive entry outside the encoder folder: ggml-base-encoder.mlmodelc/../../escaped.txt"},
        {"an absolute entry",
         {{"ggml-base-encoder.mlmodelc/a.mil", "a"}, {outside.string(), "x"}},
         {},
         "Archive entry outside the encoder folder: " + outside.string()},
        {"a link",
         {{"ggml-base-encoder.mlmodelc/a.mil", "a"}},
         {{"ggml-base-encoder.mlmodelc/link", "/etc/passwd"}},
         "Archive entry is not a plain file: ggml-base-encoder.mlmodelc/link"},
        {"another folder", {{"other-encoder.mlmodelc/a.mil", "a"}}, {},
         "Archive did not contain ggml-base-encoder.mlmodelc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto zip = makeZip("ggml-base-encoder.mlmodelc.zip", c.files, c.links);
        const auto failure = extract(zip);
        // Has to stop the test, because rethrowing a null exception pointer is undefined.
        ASSERT_NE(failure, nullptr);
        try {
            std::rethrow_exception(failure);
        } catch (const ModelError& error) {
            EXPECT_EQ(error, ModelError::unzipFailure(c.message));
        } catch (const std::exception& other) {
            ADD_FAILURE() << other.what();
        }
        // A refusal must leave no trace: the archive is kept, nothing is staged, nothing is
        // written outside, and even the proper entry is not put in place.
        EXPECT_TRUE(std::filesystem::exists(zip)) << "the archive stays";
        EXPECT_FALSE(stagingLeft());
        EXPECT_FALSE(std::filesystem::exists(outside));
        EXPECT_FALSE(std::filesystem::exists(modelsDir / "models/whisper/ggml-base-encoder.mlmodelc"));
        // Refused archives stay on disk, so each one is removed here before the next case uses the
        // same name.
        std::filesystem::remove(zip);
    }
}

TEST_F(ModelManagerCoreMLTests, TheEncoderFolderFollowsTheSetting) {
    start(coreMLOptions());
    const auto base = *WhisperModel::model("base");
    const auto active = modelsDir / "models/whisper/ggml-base-encoder.mlmodelc";
    const auto disabled = modelsDir / "models/whisper/ggml-base-encoder.mlmodelc.disabled";
    writeText(active / "model.mil", "mil");
    config->enableCoreML = false;
    // The first part is the archive to fetch, if there is one; the second is a flag that comes
    // back true in both calls below.
    std::pair<std::optional<ManifestItem>, bool> answer;
    runAdvancing(
        [&, m = manager]() -> Task<void> { answer = co_await test::partsOf(m).coreML.manageCoreMLAsset(base); });
    // With the setting off there is nothing to fetch, and the folder is kept under its ".disabled"
    // name rather than deleted.
    EXPECT_FALSE(answer.first);
    EXPECT_TRUE(answer.second);
    EXPECT_FALSE(std::filesystem::exists(active));
    EXPECT_TRUE(std::filesystem::exists(disabled / "model.mil"));

    config->enableCoreML = true;
    // These 1000 pattern bytes are not a real archive. They are enough here because the test
    // checks the path in the answer and does not unpack the file.
    host->addFile("models/whisper/ggml-base-encoder.mlmodelc.zip", 1000);
    runAdvancing(
        [&, m = manager]() -> Task<void> { answer = co_await test::partsOf(m).coreML.manageCoreMLAsset(base); });
    ASSERT_TRUE(answer.first);
    EXPECT_EQ(answer.first->path, "models/whisper/ggml-base-encoder.mlmodelc.zip");
    EXPECT_TRUE(answer.second);
    // Turning the setting on renames the disabled folder back, with its content intact.
    EXPECT_TRUE(std::filesystem::exists(active / "model.mil"));
    EXPECT_FALSE(std::filesystem::exists(disabled));
}

TEST_F(ModelManagerCoreMLTests, WithoutCoreMLNothingOnDiskMovesAndNoEncoderIsAskedFor) {
    start(); // this system's predicate: no Core ML
    const auto base = *WhisperModel::model("base");
    const auto active = modelsDir / "models/whisper/ggml-base-encoder.mlmodelc";
    writeText(active / "model.mil", "mil");
    config->enableCoreML = false;
    std::pair<std::optional<ManifestItem>, bool> answer;
    run([&, m = manager]() -> Task<void> {
        answer = co_await test::partsOf(m).coreML.manageCoreMLAsset(base);
    });
    EXPECT_FALSE(answer.first);
    EXPECT_TRUE(answer.second);
    // The setting is off, yet the folder keeps its active name, unlike in the test before, where
    // Core ML is available.
    EXPECT_TRUE(std::filesystem::exists(active / "model.mil"));
    // Whisper chosen and Core ML switched on would call for an encoder; the system check must
    // still keep it out of the requirements.
    config->selectedTranscriptionEngine = TranscriptionEngineType::whisper;
    config->enableCoreML = true;
    EXPECT_FALSE(parts().catalogue.currentRequirementPolicy().includeWhisperCoreML);
    parts().coreML.handleCoreMLToggle(true);
    EXPECT_FALSE(parts().coreML.toggleTask()) << "no switch task on a system without Core ML";
}

} // namespace
} // namespace voxlet

namespace voxlet {
namespace {

// Uses the plain store fixture, as these tests need neither the moving clock nor the archive
// helpers.
class ModelManagerSwitchTests : public test::ModelStoreTest {};

TEST_F(ModelManagerSwitchTests, SwitchingCoreMLOffOrChoosingAnotherSizeRenamesOnlyThatSizesEncoder) {
    auto o = options();
    o.isCoreMLAvailable = [] { return true; };
    // The settings and folders are in place before the store starts, so the first switch it sees
    // is the one made below.
    config->selectedWhisperModel = std::string("base");
    config->enableCoreML = true;
    // For example, folder("base", true) gives models/whisper/ggml-base-encoder.mlmodelc.disabled.
    const auto folder = [this](const std::string& size, bool disabled) {
        return modelsDir / ("models/whisper/ggml-" + size + "-encoder.mlmodelc" + (disabled ? ".disabled" : ""));
    };
    writeText(folder("base", false) / "model.mil", "base");
    writeText(folder("small", true) / "model.mil", "small");
    start(o);

    config->enableCoreML = false;
    // The task handle is empty until the switch has started its task, so it is tested before
    // isDone is asked.
    ASSERT_TRUE(waitFor([&] { return parts().coreML.toggleTask() && parts().coreML.toggleTask().isDone(); }));
    EXPECT_TRUE(std::filesystem::exists(folder("base", true) / "model.mil"));
    EXPECT_FALSE(std::filesystem::exists(folder("base", false)));

    // Another size while Core ML is off leaves the folders as they are; with
    // it on, the new size's disabled folder becomes active and the old one
    // is not touched.
    config->selectedWhisperModel = std::string("small");
    // The condition is never true, so this runs the main actor for the full 200 ms. Without it the
    // next wait could see the finished task of the earlier switch and pass at once.
    main->runUntil([] { return false; }, 200ms); // the change's task starts after the notification
    ASSERT_TRUE(waitFor([&] { return parts().coreML.toggleTask().isDone(); }));
    EXPECT_TRUE(std::filesystem::exists(folder("small", true)));
    // Enabling for the new size (what the model change does while Core ML
    // is on), asked directly: through the setting the switch would also sync.
    run([m = manager]() -> Task<void> {
        std::string size = "small";
        co_await m->setCoreMLPathEnabled(true, std::move(size));
    });
    // Enabling "small" renames that size's folder alone; the one for "base" stays disabled.
    EXPECT_TRUE(std::filesystem::exists(folder("small", false) / "model.mil"));
    EXPECT_FALSE(std::filesystem::exists(folder("small", true)));
    EXPECT_TRUE(std::filesystem::exists(folder("base", true)));
}

} // namespace
} // namespace voxlet
