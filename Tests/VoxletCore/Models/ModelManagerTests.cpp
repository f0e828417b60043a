/*
 * Drives a model store against a scripted host, downloader, clock and network monitor, and checks
 * the states, files, errors and request counts it leaves. A typical test fills the host with
 * hostStack, sets faults or options, calls start, syncs, and then compares the models folder with
 * the host's root. Faults are changed between syncs to show what a later attempt does, and a test
 * that builds a second store calls stopStore first. Timed steps need clock->advance, while waitFor
 * and main->runUntil give launched tasks a chance to move. The later groups cover remembered file
 * verdicts, odd or false manifests, free space, and the lock on the models folder.
 */
#include "ModelStoreFixture.hpp"

#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Models/ModelsFolderLock.hpp"
#include "VoxletCore/Models/ValidatedModelFileLedger.hpp"

#include "VoxletCore/Foundation/FakeFileManager.hpp" // the foundation tests' file manager with hooks

#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

namespace voxlet {
namespace {

using namespace concurrency;
using namespace std::chrono_literals;
using test::readText;
using test::writeText;
using nlohmann::json;

class ModelManagerTests : public test::ModelStoreTest {};

// The first sync is judged by the bytes on disk, the second by the host's request count, because
// the state reads ready after both and would not show a needless download.
TEST_F(ModelManagerTests, AnEmptyFolderSyncsToReadyAndASecondSyncDownloadsNothing) {
    hostStack();
    start();
    EXPECT_EQ(manager->state(), ModelState::missing({}));
    EXPECT_FALSE(manager->isReady());

    sync();
    EXPECT_EQ(manager->state(), ModelState::ready());
    EXPECT_TRUE(manager->isReady());
    EXPECT_EQ(manager->downloadProgress(), 1.0);
    EXPECT_FALSE(manager->isDownloading());
    EXPECT_FALSE(parts().published.isSyncing.get());
    EXPECT_FALSE(parts().downloads.syncTask());
    for (const auto& path : stackPaths()) {
        EXPECT_EQ(readText(modelsDir / path), readText(host->root() / path)) << path;
        // A .tmp file still beside its target would mean a transfer was published without its
        // partial file being moved or removed.
        EXPECT_FALSE(std::filesystem::exists(modelsDir / (path + ".tmp"))) << path;
    }
    EXPECT_EQ(manager->downloadedVoices(), std::vector<VoiceInfo>{VoiceInfo("T1")});
    EXPECT_TRUE(notices.empty()) << "no notice while setup is not complete";

    // Taken after the first sync, so a single extra file request by the second one breaks the
    // equality below.
    const auto requestsBefore = fileRequests();
    sync();
    EXPECT_EQ(fileRequests(), requestsBefore) << "every file verified once is trusted while unchanged";
    EXPECT_EQ(manager->state(), ModelState::ready());
}

TEST_F(ModelManagerTests, NoticesShowOnlyOnceSetupIsComplete) {
    hostStack();
    // Without this flag the same sync leaves notices empty, as the test above checks, so the two
    // events expected here hinge on it.
    config->hasCompletedSetup = true;
    start();
    sync();
    EXPECT_EQ(notices, (std::vector<HUDEvent>{HUDEvent::downloadStarted, HUDEvent::downloadCompleted}));
    // Emptied so that the check after the second sync sees that sync's notices alone.
    notices.clear();
    sync();
    EXPECT_TRUE(notices.empty()) << "everything up to date shows nothing";
}

TEST_F(ModelManagerTests, TwoCallersShareOneSync) {
    hostStack();
    start();
    // Neither handle is waited for until both requests are launched, so the second can come while
    // the first is still under way.
    auto first = launch([m = manager]() -> Task<void> { co_await m->ensureRequiredModelsReady(false); });
    auto second = launch([m = manager]() -> Task<void> { co_await m->ensureRequiredModelsReady(false); });
    ASSERT_TRUE(waitFor([&] { return first.isDone() && second.isDone(); }));
    EXPECT_EQ(manager->state(), ModelState::ready());
    // Two separate syncs could fetch a file twice and would ask for the manifest twice, so both
    // counters are checked as well as the state.
    EXPECT_EQ(downloader->downloads.load(), static_cast<int>(stackPaths().size())) << "each file fetched once";
    EXPECT_EQ(downloader->manifestFetches.load(), 1);
}

TEST_F(ModelManagerTests, ASyncAndAnOnDemandDownloadNeverOverlap) {
    hostStack();
    start();
    // Sending the encoder in small pieces stretches the on-demand download, so it is still running
    // when the sync is launched.
    host->setFaults({{{"path", "models/parakeet/encoder-model.int8.onnx"},
                      {"trickle", {{"chunk", 20000}, {"interval", 0.02}}}}});
    auto onDemand = launch([m = manager]() -> Task<void> { co_await m->ensureParakeetModels(); });
    // The sync must not be launched before a download has begun; otherwise it might run first and
    // the two would never compete.
    ASSERT_TRUE(waitFor([&] { return downloader->downloads.load() > 0; }));
    auto syncing = launch([m = manager]() -> Task<void> { co_await m->ensureRequiredModelsReady(false); });
    ASSERT_TRUE(waitFor([&] { return onDemand.isDone() && syncing.isDone(); }, 60s));
    // maxRunning holds the highest number of downloads seen at once, so even a brief overlap that
    // ended long ago would leave a 2 here.
    EXPECT_EQ(downloader->maxRunning.load(), 1);
    EXPECT_EQ(manager->state(), ModelState::ready());
}

// The drop is sent in the middle of a transfer. The store first publishes the network error, then
// cancels the sync, whose end sets the state from the disk; the later return of the network must
// start a sync with no call from the test.
TEST_F(ModelManagerTests, ALostNetworkEndsTheSyncAndItsReturnWhileMissingStartsANewOneTwoSecondsLater) {
    // The size given here, together with the small chunks below, keeps the encoder's transfer
    // going long enough to be cut.
    hostStack(4 * 1024 * 1024);
    start();
    ASSERT_TRUE(monitor->started);
    host->setFaults({{{"path", "models/parakeet/encoder-model.int8.onnx"},
                      {"trickle", {{"chunk", 16384}, {"interval", 0.01}}}}});
    auto syncing = launch([m = manager]() -> Task<void> { co_await m->ensureRequiredModelsReady(false); });
    // Waits for the encoder to be the latest key and still running, so the drop hits a live
    // transfer. The emptiness test has to come first, since back() on an empty container is
    // undefined.
    ASSERT_TRUE(waitFor([&] {
        return !downloader->keys.empty() && downloader->keys.back() == "models/parakeet/encoder-model.int8.onnx" &&
               downloader->running.load() == 1;
    }));
    // The error state is passing: by the time the sync has ended the state is missing again.
    // Subscribing before the drop and keeping each published state is what lets the test see it.
    std::vector<ModelState> states;
    auto subscription = manager->statePublisher().subscribe([&](const ModelState& s) { states.push_back(s); });
    ASSERT_TRUE(monitor->send(NetworkPathStatus::unsatisfied));
    ASSERT_TRUE(waitFor([&] { return syncing.isDone(); }));
    const auto lost = ModelError::networkError("Internet connection lost");
    EXPECT_NE(std::find(states.begin(), states.end(), ModelState::error(lost)), states.end());
    EXPECT_EQ(manager->state(), ModelState::missing({})) << "the cancelled sync ends from the disk";
    // The error outlives the state that carried it: the state is back to missing, yet lastError
    // and currentError still name the lost connection.
    EXPECT_EQ(manager->lastError(), std::optional<std::string>("Internet connection lost"));
    EXPECT_EQ(manager->currentError(), std::optional<ModelError>(lost));
    EXPECT_FALSE(manager->isDownloading());

    // The slow transfer is lifted before the network returns, so the sync that the store starts by
    // itself can finish within the wait below.
    host->clearFaults();
    const auto downloadsBefore = downloader->downloads.load();
    ASSERT_TRUE(monitor->send(NetworkPathStatus::satisfied));
    // The predicate is never true, so the main loop simply runs for the full 100 ms. A download
    // started too early would have that time to show up in the counter.
    main->runUntil([] { return false; }, 100ms);
    EXPECT_EQ(downloader->downloads.load(), downloadsBefore) << "nothing before the 2 s wait";
    // The wait is tested at its edge: 1999 ms must start nothing, and the 1 ms after it makes 2000
    // ms, when the sync has to begin.
    clock->advance(1999ms);
    main->runUntil([] { return false; }, 50ms);
    EXPECT_EQ(downloader->downloads.load(), downloadsBefore);
    clock->advance(1ms);
    // No sync is called here, so ready can come only from the one the store began on its own.
    ASSERT_TRUE(waitFor([&] { return manager->state() == ModelState::ready(); }));
}

TEST_F(ModelManagerTests, NetworkChangesOutsideASyncChangeNothing) {
    hostStack();
    // With the files in place before start, the store is ready from the disk and has had no reason
    // to ask for a manifest.
    copyStackToDisk();
    start();
    ASSERT_EQ(manager->state(), ModelState::ready());
    ASSERT_TRUE(monitor->send(NetworkPathStatus::unsatisfied));
    ASSERT_TRUE(monitor->send(NetworkPathStatus::satisfied)); // ready: no new sync
    // Five seconds is well past the 2 s wait after a return of the network, so a sync wrongly
    // scheduled by these changes would have started by now.
    clock->advance(5s);
    main->runUntil([] { return false; }, 100ms);
    EXPECT_EQ(manager->state(), ModelState::ready());
    // The count has been zero since start, so any sync that asked for the manifest would show here
    // even if the state had gone back to ready.
    EXPECT_EQ(downloader->manifestFetches.load(), 0);
}

TEST_F(ModelManagerTests, TheManifestIsAskedForThreeTimesWithWaitsOfOneAndTwoSeconds) {
    hostStack();
    start();
    // The fault covers two requests: the first and second answers are 503, and the third attempt
    // gets the real manifest.
    host->setFaults({{{"path", "manifest.json"}, {"status", 503}, {"times", 2}}});
    auto syncing = launch([m = manager]() -> Task<void> { co_await m->ensureRequiredModelsReady(false); });
    // Waits until the store sleeps on the test clock. Advancing before that would spend the time
    // outside the wait that is being measured.
    ASSERT_TRUE(waitFor([&] { return downloader->manifestFetches.load() == 1 && clock->sleeperCount() == 1; }));
    // 999 ms must not bring the second request and 1 ms more must, which fixes the first wait at
    // exactly one second.
    clock->advance(999ms);
    main->runUntil([] { return false; }, 50ms);
    EXPECT_EQ(downloader->manifestFetches.load(), 1);
    clock->advance(1ms);
    ASSERT_TRUE(waitFor([&] { return downloader->manifestFetches.load() == 2 && clock->sleeperCount() == 1; }));
    clock->advance(2s);
    ASSERT_TRUE(waitFor([&] { return syncing.isDone(); }));
    EXPECT_EQ(downloader->manifestFetches.load(), 3);
    EXPECT_EQ(manager->state(), ModelState::ready());
    EXPECT_FALSE(parts().catalogue.manifestItems().empty());

    // Three failures: the third error is published, and no fourth request.
    auto fresh = options();
    // Options and downloader are taken before the first store stops, so the second store works
    // with the same downloader and its counters run on.
    auto counting = downloader;
    stopStore();
    std::filesystem::remove_all(modelsDir);
    // With no limit on how often it applies, this fault fails each attempt: request, 1 s wait,
    // request, 2 s wait, request, and then the error with no further wait.
    host->setFaults({{{"path", "manifest.json"}, {"status", 500}}});
    start(fresh);
    auto failing = launch([m = manager]() -> Task<void> { co_await m->ensureRequiredModelsReady(false); });
    ASSERT_TRUE(waitFor([&] { return clock->sleeperCount() == 1; }));
    clock->advance(1s);
    ASSERT_TRUE(waitFor([&] { return clock->sleeperCount() == 1; }));
    clock->advance(2s);
    ASSERT_TRUE(waitFor([&] { return failing.isDone(); }));
    // The counter still holds the three requests of the first half, so three more make 6; a fourth
    // attempt would make it 7.
    EXPECT_EQ(counting->manifestFetches.load(), 6);
    EXPECT_EQ(manager->state(), ModelState::error(ModelError::networkError("Failed to fetch manifest: 500")));
    // lastError carries the described text with its "Network error: " prefix, while the error in
    // the state holds the bare message. The lost connection tested above is different: there
    // lastError has no prefix.
    EXPECT_EQ(manager->lastError(), std::optional<std::string>("Network error: Failed to fetch manifest: 500"));
    EXPECT_TRUE(parts().catalogue.manifestItems().empty());
}

TEST_F(ModelManagerTests, AVerifiedFileIsHashedOnceUntilItIsTouched) {
    hostStack();
    start();
    sync();
    const std::string key = "models/parakeet/encoder-model.int8.onnx";
    const auto file = modelsDir / key;
    EXPECT_TRUE(parts().validation.validatedModelFiles().count(key)) << "a download records its verdict";
    EXPECT_TRUE(parts().validation.isValidModelFile(file, key));
    // Moves the date and leaves the bytes alone, so the file is still good but no longer matches
    // what was recorded with its verdict.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + 5s);
    // isValidModelFile answers from the recorded verdict and does not hash, so it says no until
    // validateModelFile has read the file again.
    EXPECT_FALSE(parts().validation.isValidModelFile(file, key))
        << "a touched file is not trusted until hashed again";
    // Readiness follows the verdicts as they stand now: one touched file takes it away without a
    // sync, and a fresh verdict brings it back below.
    EXPECT_FALSE(manager->isReady());
    bool valid = false;
    run([&]() -> Task<void> { valid = co_await parts().validation.validateModelFile(file, key); });
    EXPECT_TRUE(valid);
    EXPECT_TRUE(parts().validation.isValidModelFile(file, key));
    EXPECT_TRUE(manager->isReady());
}

// A store over a file manager that sees every reading of one file; the
// manager and its actor outlive the store (stopped in TearDown or before a
// test replaces them).
class ModelManagerFingerprintTests : public test::ModelStoreTest {
protected:
    const std::string key = "models/parakeet/encoder-model.int8.onnx";

    // The next store reads through a new file manager whose hook sees `file`.
    void startWatching(std::function<void(bool forWriting)> onFile) {
        stopStore();
        files = std::make_unique<test::FakeFileManager>();
        const auto file = modelsDir / key;
        // The hook is called long after this function has returned, so it keeps its own copies of
        // the path and the callback. Openings of other files pass by unreported.
        files->onOpen = [file, onFile](const std::filesystem::path& path, bool forWriting) {
            if (path == file) onFile(forWriting);
        };
        fileSystem = std::make_unique<FileSystemActor>(*files, *clock);
        auto o = options();
        // The options get a bare pointer; the fixture keeps ownership, so its actor has to stay
        // alive for as long as the store does.
        o.fileSystem = fileSystem.get();
        start(std::move(o));
    }

    // Members are destroyed in reverse order, so the actor declared below goes before the file
    // manager it was built on. Swapping the two declarations would reverse that.
    std::unique_ptr<test::FakeFileManager> files;
    std::unique_ptr<FileSystemActor> fileSystem;
};

// A later run takes a file verified before for good while its size, date and
// file number are the ones kept with the verdict; any of them changed and
// the file is read again (and found good, and recorded anew).
TEST_F(ModelManagerFingerprintTests, AFileVerifiedInAnEarlierRunIsReadAgainOnlyWhenItChanged) {
    hostStack();
    start();
    sync();
    const auto file = modelsDir / key;
    const auto ledger = modelsDir / ValidatedModelFileLedger::fileName;
    // The cases below mean nothing unless the first sync has left a verdict for this file in the
    // folder's ledger.
    ASSERT_TRUE(ValidatedModelFileLedger::read(liveFileManager(), modelsDir).count(key));
    struct Case {
        const char* change;
        std::function<void()> apply;
        // Whether the sync after the change is expected to open the file for reading.
        bool read;
    };
    // The order matters, since each case starts from the verdict the one before it left. The last
    // one changes nothing and so shows that the verdict written after a second reading is trusted
    // in its turn.
    const Case cases[] = {
        {"nothing", [] {}, false},
        {"a later date", [&] { std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + 5s); },
         true},
        {"another file number, same bytes, size and date",
         [&] {
             // The copy exists beside the original, so it must have another file number. It gets
             // the original's date before the rename puts it in the original's place, which leaves
             // the number as the one difference.
             const auto date = std::filesystem::last_write_time(file);
             const auto copy = modelsDir / "encoder.copy";
             std::filesystem::copy_file(file, copy);
             std::filesystem::last_write_time(copy, date);
             std::filesystem::rename(copy, file);
         },
         true},
        {"another size kept with the verdict",
         [&] {
             auto document = json::parse(readText(ledger));
             // The ledger is changed here and not the file: a kept size of 5000 would become 5001,
             // which no longer fits the file on disk and makes the verdict void.
             document["files"][key]["size"] = document["files"][key]["size"].get<std::int64_t>() + 1;
             writeText(ledger, document.dump());
         },
         true},
        {"nothing, after the new verdict", [] {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        // Runs before startWatching builds the next store, so that store meets the change as
        // something that happened since the earlier run.
        c.apply();
        // The hook shares this counter and stays in place until the next store replaces it, past
        // the end of this pass, so the counter cannot be a plain local.
        auto reads = std::make_shared<std::atomic<int>>(0);
        startWatching([reads](bool forWriting) {
            // Openings for writing are left out, because just a reading shows that the verdict was
            // not enough.
            if (!forWriting) ++*reads;
        });
        const int downloads = downloader->downloads.load();
        sync();
        EXPECT_EQ(*reads > 0, c.read);
        EXPECT_EQ(downloader->downloads.load(), downloads) << "the file was good all along";
        EXPECT_EQ(manager->state(), ModelState::ready());
        const auto kept = ValidatedModelFileLedger::read(liveFileManager(), modelsDir);
        ASSERT_TRUE(kept.count(key));
        // Compares with the file's present fingerprint, so a verdict that was kept but still
        // described the file before the change would fail here.
        EXPECT_EQ(kept.at(key).fingerprint, parts().validation.modelFileFingerprint(file))
            << "the verdict holds the file now";
    }
    stopStore();
}

// The page asks for a file's check again while the first one still reads it
// (an installation pass begun beside the launch sync): the file is read
// once, and both checks get its verdict.
TEST_F(ModelManagerFingerprintTests, TwoChecksOfOneFileAtOnceReadItOnce) {
    hostStack();
    // Every reading of the file waits while the gate is shut, so a second
    // reading begun meanwhile shows as a second reader waiting.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        // waiting is the number of readers held now, and mostWaiting the highest it has been,
        // which still shows an overlap after the gate has opened.
        int waiting = 0, mostWaiting = 0;
        bool open = true;
        // The flag changes under the mutex, so a reader cannot miss the change between testing the
        // flag and going to sleep. The notice follows after the lock is released, so woken readers
        // need not wait for it.
        void set(bool value) {
            {
                std::lock_guard lock(mutex);
                open = value;
            }
            changed.notify_all();
        }
    };
    auto gate = std::make_shared<Gate>();
    startWatching([gate](bool forWriting) {
        if (forWriting) return;
        std::unique_lock lock(gate->mutex);
        if (gate->open) return;
        // The reader counts itself before the comparison: alone it gives max(0, 1) = 1, and a
        // second one arriving while the first is held gives max(1, 2) = 2.
        gate->mostWaiting = std::max(gate->mostWaiting, ++gate->waiting);
        // The wait lets go of the mutex, which is how the test can look at waiting and open the
        // gate. The 10 s limit lets a broken run end instead of hanging.
        gate->changed.wait_for(lock, 10s, [&] { return gate->open; });
        --gate->waiting;
    });
    sync();
    const auto file = modelsDir / key;
    // The sync above has recorded a verdict; moving the date voids it, so the checks launched
    // below have to read the file.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + 1h);
    gate->set(false);
    auto check = [m = manager, file, k = key]() -> Task<bool> {
        co_return co_await test::partsOf(m).validation.validateModelFile(file, k);
    };
    auto first = launch(check);
    // The second check is launched after the first is known to be held inside its reading, so the
    // two surely overlap.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(gate->mutex);
        return gate->waiting == 1;
    }));
    auto second = launch(check);
    // Gives the second check 300 ms to reach the file. If it began a reading of its own, that
    // would be held at the gate and raise mostWaiting to 2.
    main->runUntil([] { return false; }, 300ms);
    gate->set(true);
    ASSERT_TRUE(waitFor([&] { return first.isDone() && second.isDone(); }));
    EXPECT_EQ(gate->mostWaiting, 1) << "the file was read twice at once";
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    // Once done, a check of the file as it is now is answered from the verdict.
    bool valid = false;
    gate->set(false);
    run([&]() -> Task<void> { valid = co_await parts().validation.validateModelFile(file, key); });
    EXPECT_TRUE(valid);
    EXPECT_EQ(gate->mostWaiting, 1);
    gate->set(true);
}

TEST_F(ModelManagerTests, StartUpDecidesFromTheDisk) {
    hostStack();
    copyStackToDisk();
    int loaded = 0;
    auto o = options();
    // Built with make rather than start, so that the test can look at the store before its
    // initialization has finished.
    manager = ModelManager::make(o);
    // Set before the main loop runs the initialization, so the callback is in place when the
    // voices are loaded.
    parts().setOnVoicesLoaded([&] { ++loaded; });
    EXPECT_EQ(manager->state(), ModelState::initializing());
    EXPECT_FALSE(manager->isReady()) << "never ready while initializing";
    run([m = manager]() -> Task<void> { co_await m->awaitInitialization(); });
    EXPECT_EQ(manager->state(), ModelState::ready()) << "without a manifest the files on disk are taken";
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(manager->availableVoices(), std::vector<VoiceInfo>{VoiceInfo("T1")});
    for (const auto* folder : {"models/supertonic/voice_styles", "models/supertonic/onnx", "models/parakeet",
                               "models/whisper"}) {
        EXPECT_TRUE(std::filesystem::is_directory(modelsDir / folder)) << folder;
    }
    EXPECT_EQ(downloader->manifestFetches.load(), 0) << "start-up fetches nothing";
}

// Two stores in turn: one with monitoring switched off, whose monitor must stay untouched, and one
// given neither a downloader nor a folder, which reports ready although the test has put no model
// file anywhere.
TEST_F(ModelManagerTests, StartUpWithoutNetworkMonitoringInstallsNoHandlerAndATestRunWithNothingInjectedIsReady) {
    auto o = options();
    o.enableNetworkMonitoring = false;
    start(o);
    EXPECT_FALSE(monitor->hasHandler());
    EXPECT_FALSE(monitor->started);
    EXPECT_EQ(manager->state(), ModelState::missing({}));
    manager->shutdown();
    // Waiting for the initialization after shutdown has to return; run would not come back if
    // shutdown left the waiter without an answer.
    run([m = manager]() -> Task<void> { co_await m->awaitInitialization(); });
    stopStore();

    auto plain = options();
    plain.downloader.reset();
    plain.modelsDir.reset();
    int loaded = 0;
    manager = ModelManager::make(plain);
    parts().setOnVoicesLoaded([&] { ++loaded; });
    run([m = manager]() -> Task<void> { co_await m->awaitInitialization(); });
    EXPECT_EQ(manager->state(), ModelState::ready());
    EXPECT_EQ(loaded, 1);
    // Compares the addresses from two calls: an accessor that built a new downloader each time
    // would give two different ones.
    EXPECT_EQ(&parts().downloader(), &parts().downloader()) << "one downloader for the store's life";
}

TEST_F(ModelManagerTests, CancelDownloadsKeepsTheHandlesAndShutdownClearsAllButTheDirectOne) {
    hostStack(4 * 1024 * 1024);
    start();
    host->setFaults({{{"path", "models/parakeet/encoder-model.int8.onnx"},
                      {"trickle", {{"chunk", 16384}, {"interval", 0.01}}}}});
    auto syncing = launch([m = manager]() -> Task<void> { co_await m->ensureRequiredModelsReady(false); });
    // The progress object appears once the sync has downloads to track, so waiting for it puts the
    // cancellation in the middle of the work.
    ASSERT_TRUE(waitFor([&] { return parts().downloads.rootProgress() != nullptr; }));
    manager->cancelDownloads();
    EXPECT_TRUE(parts().downloads.syncTask()) << "cancelled, still stored";
    EXPECT_TRUE(parts().downloads.rootProgress()->isCancelled());
    ASSERT_TRUE(waitFor([&] { return syncing.isDone(); }));
    EXPECT_EQ(manager->state(), ModelState::missing({}));
    // A lost network also cancels the sync but publishes its error first; a cancellation asked for
    // by the caller has to end in the state from the disk and nothing more.
    EXPECT_FALSE(manager->currentError()) << "a cancellation publishes no error";
    manager->shutdown();
    // This is the difference from cancelDownloads: the task handle and the progress that were
    // still stored after the cancellation are gone after shutdown.
    EXPECT_FALSE(parts().downloads.syncTask());
    EXPECT_FALSE(parts().initializationTask());
    EXPECT_FALSE(parts().coreML.toggleTask());
    EXPECT_EQ(parts().downloads.rootProgress(), nullptr);
    EXPECT_TRUE(monitor->cancelled);
    run([m = manager]() -> Task<void> { co_await m->awaitInitialization(); }); // returns at once
}

// Bad input ends in the state the store promises, with its text, and leaves
// files verified earlier in place.
TEST_F(ModelManagerTests, BadInputEndsInItsStateAndText) {
    struct Case {
        const char* name;
        // Gets the fixture and the options of the coming store, so a case can spoil either the
        // host or what is injected.
        std::function<void(test::ModelStoreTest&, ModelManager::Options&)> arrange;
        ModelError error;
    };
    const std::string vocab = "models/parakeet/vocab.txt";
    const Case cases[] = {
        {"a manifest without a required path",
         [vocab](test::ModelStoreTest& t, ModelManager::Options&) { std::filesystem::remove(t.host->root() / vocab); },
         ModelError::unknown("Missing: models/parakeet/vocab.txt")},
        {"a wrong MD5",
         [vocab](test::ModelStoreTest& t, ModelManager::Options&) {
             // The host lists a false digest for a file that is itself intact, so the download
             // completes and it is the comparison that fails.
             t.host->setFaults({{{"path", "manifest.json"}, {"wrongMd5", json::array({vocab})}}});
         },
         ModelError::integrityFailure("models/parakeet/vocab.txt")},
        {"too little space",
         [](test::ModelStoreTest&, ModelManager::Options& o) {
             o.availableDiskCapacity = [](const std::filesystem::path&) { return std::optional<std::int64_t>(1000); };
         },
         ModelError::insufficientSpace(0.5)}, // the amount is checked below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first pass has no store yet; later passes must stop theirs before the folders under
        // it are wiped.
        if (manager) {
            stopStore();
        }
        std::filesystem::remove_all(host->root());
        host->clearFaults();
        hostStack();
        std::filesystem::remove_all(modelsDir);
        auto o = options();
        // Comes after hostStack, because one case removes a file from the new stack, and before
        // start, because another changes the options.
        c.arrange(*this, o);
        start(o);
        const auto requestsBefore = fileRequests();
        sync();
        ASSERT_EQ(manager->state().kind(), ModelState::Kind::error);
        if (c.error.kind() == ModelError::Kind::insufficientSpace) {
            EXPECT_EQ(manager->currentError()->kind(), ModelError::Kind::insufficientSpace);
            // The 0.5 in the case's error is a lower bound and not the expected amount, so this
            // error is compared by kind and bound and not as a whole.
            EXPECT_GT(manager->currentError()->requiredGB(), 0.5);
            EXPECT_EQ(fileRequests(), requestsBefore) << "nothing is downloaded";
        } else {
            EXPECT_EQ(manager->currentError(), std::optional<ModelError>(c.error));
            EXPECT_EQ(manager->lastError(), std::optional<std::string>(c.error.errorDescription()));
        }
        // Holds in all three cases: the file was missing from the manifest, failed its digest, or
        // was never asked for.
        EXPECT_FALSE(std::filesystem::exists(modelsDir / vocab)) << "nothing unverified is published";
        EXPECT_FALSE(manager->isDownloading());
    }
}

TEST_F(ModelManagerTests, AWrongSizeFailsAndTheNextAttemptStartsFromTheFirstByte) {
    hostStack();
    const std::string vocab = "models/parakeet/vocab.txt";
    start();
    sync();
    ASSERT_EQ(manager->state(), ModelState::ready());
    // A stored manifest that says another size than the host sends.
    stopStore();
    std::filesystem::remove_all(modelsDir);
    const auto size = std::filesystem::file_size(host->root() / vocab);
    // Each entry has the file's true digest, and vocab.txt alone gets a false size: a file of 100
    // bytes would be listed with 107. That leaves the size as the one thing that can fail.
    json manifest = json::array();
    for (const auto& path : stackPaths()) {
        const auto bytes = readText(host->root() / path);
        manifest.push_back({{"Path", path},
                            {"Size", path == vocab ? size + 7 : bytes.size()},
                            {"Hashes", {{"md5", test::md5sum(host->root() / path)}}},
                            {"IsDir", false}});
    }
    writeText(host->root() / "manifest.json", manifest.dump());
    start();
    sync();
    ASSERT_EQ(manager->state().kind(), ModelState::Kind::error);
    // A wrong size ends as an unknown error, unlike a wrong digest, which ends as an integrity
    // failure.
    EXPECT_EQ(manager->currentError()->kind(), ModelError::Kind::unknown) << manager->lastError().value_or("");
    EXPECT_FALSE(std::filesystem::exists(modelsDir / vocab));
    // Either file will do, so the test does not depend on the order in which the store fetches
    // them.
    EXPECT_TRUE(std::filesystem::exists(modelsDir / "models/parakeet/nemo128.onnx") ||
                std::filesystem::exists(modelsDir / "models/parakeet/encoder-model.int8.onnx"))
        << "files verified before the failure stay";
}

TEST_F(ModelManagerTests, AnOutdatedSupertonicFolderIsPurgedAndFetchedAgain) {
    hostStack();
    copyStackToDisk();
    writeText(modelsDir / "models/supertonic/onnx/tts.json", "this is not JSON");
    // The host has no such file, so fetching tts.json again would leave it where it is. Its
    // absence after the sync shows that the folder itself was emptied.
    writeText(modelsDir / "models/supertonic/voice_styles/old.txt", "left from an older release");
    start();
    sync();
    EXPECT_EQ(manager->state(), ModelState::ready());
    EXPECT_FALSE(std::filesystem::exists(modelsDir / "models/supertonic/voice_styles/old.txt"));
    EXPECT_EQ(readText(modelsDir / "models/supertonic/onnx/tts.json"),
              readText(host->root() / "models/supertonic/onnx/tts.json"));
}

// Voice styles without tts.json are either an older release's folder (it
// has synthesis models too) or this release's first download stopped before
// tts.json came: only the older folder is purged.
TEST_F(ModelManagerTests, OnlyAFolderWithOlderSynthesisModelsAndNoTtsJsonIsPurged) {
    hostStack();
    for (const bool olderModels : {false, true}) {
        SCOPED_TRACE(olderModels ? "older synthesis models" : "voice styles only");
        std::filesystem::remove_all(modelsDir / "models");
        const auto style = modelsDir / "models/supertonic/voice_styles/T1.json";
        std::filesystem::create_directories(style.parent_path());
        std::filesystem::copy_file(host->root() / "models/supertonic/voice_styles/T1.json", style);
        // The marker belongs to no model, so nothing in a sync would replace it. Whether it is
        // still there tells a purge from a plain completion of the folder.
        const auto marker = modelsDir / "models/supertonic/voice_styles/marker.txt";
        writeText(marker, "there before the sync");
        if (olderModels) writeText(modelsDir / "models/supertonic/onnx/vocoder.onnx", "an older release's model");
        start();
        sync();
        EXPECT_EQ(manager->state(), ModelState::ready());
        // Both passes end ready, so the marker alone separates them: with voice styles only it
        // must stay, and with vocoder.onnx but no tts.json it must go.
        EXPECT_EQ(std::filesystem::exists(marker), !olderModels);
        stopStore();
    }
}

TEST_F(ModelManagerTests, AManifestPathInAnotherLetterCaseIsTheSameFileWrittenUnderTheCataloguesPath) {
    hostStack();
    const std::string vocab = "models/parakeet/vocab.txt";
    const std::string shouting = "models/parakeet/VOCAB.txt";
    json manifest = json::array();
    for (const auto& path : stackPaths()) {
        const auto bytes = readText(host->root() / path);
        manifest.push_back({{"Path", path == vocab ? shouting : path},
                            {"Size", bytes.size()},
                            {"Hashes", {{"md5", test::md5sum(host->root() / path)}}},
                            {"IsDir", false}});
    }
    writeText(host->root() / "manifest.json", manifest.dump());
    // The host now answers to both spellings, so the download succeeds whichever one is asked for,
    // and the test is left to judge the name used on disk and in the verdicts.
    std::filesystem::copy_file(host->root() / vocab, host->root() / shouting);
    start();
    sync();
    EXPECT_EQ(manager->state(), ModelState::ready());
    EXPECT_TRUE(std::filesystem::exists(modelsDir / vocab));
    EXPECT_FALSE(std::filesystem::exists(modelsDir / shouting));
    EXPECT_TRUE(parts().validation.validatedModelFiles().count(vocab)) << "recorded under the key's exact text";
}

TEST(ModelManagerTextTests, FriendlyNames) {
    // Covers the different ways to a name: fixed names, a voice's name taken from its file name, a
    // match that ignores letter case (VOCAB.TXT), and the bare file name when nothing matches.
    const std::pair<const char*, const char*> cases[] = {
        {"models/supertonic/onnx/tts.json", "Engine Configuration"},
        {"models/supertonic/voice_styles/M3.json", "Voice style M3"},
        {"models/whisper/ggml-base.bin", "Transcription Engine"},
        {"models/whisper/ggml-base-encoder.mlmodelc.zip", "Transcription Engine"},
        {"models/parakeet/VOCAB.TXT", "Neural Vocabulary"},
        {"models/other/thing.bin", "thing.bin"},
    };
    for (const auto& [key, name] : cases) EXPECT_EQ(voxlet::detail::ModelCatalogue::friendlyName(key), name) << key;
}

} // namespace
} // namespace voxlet

namespace voxlet {
namespace {

class ModelManagerRetryTests : public test::ModelStoreTest {};

TEST_F(ModelManagerRetryTests, AFileThatFailedVerificationIsFetchedAgainFromItsFirstByteWithItsDigest) {
    hostStack();
    const std::string vocab = "models/parakeet/vocab.txt";
    host->setFaults({{{"path", "manifest.json"}, {"wrongMd5", nlohmann::json::array({vocab})}}});
    start();
    sync();
    ASSERT_EQ(manager->currentError(), std::optional<ModelError>(ModelError::integrityFailure(vocab)));
    // The failed key is remembered apart from the published error, and the successful sync below
    // has to take it out again.
    EXPECT_TRUE(parts().validation.integrityFailureCache().count(vocab));

    host->clearFaults();
    // Fetches the mended manifest straight through the catalogue, so the sync that follows
    // compares with the true digest.
    run([m = manager]() -> Task<void> { co_await test::partsOf(m).catalogue.refreshManifest(); });
    sync();
    EXPECT_EQ(manager->state(), ModelState::ready());
    EXPECT_FALSE(parts().validation.integrityFailureCache().count(vocab));
    std::lock_guard lock(downloader->mutex);
    // The key was asked for at least twice, first in the failed sync, so the search runs from the
    // back to find the latest attempt.
    const auto last = std::find(downloader->keys.rbegin(), downloader->keys.rend(), vocab);
    ASSERT_NE(last, downloader->keys.rend());
    // Turns the reverse position into an index, as the options are stored in step with the keys:
    // with 6 keys and a match one place before the last, 6 - 1 - 1 = 4.
    const auto& options = downloader->optionsSeen[downloader->keys.size() - 1 - (last - downloader->keys.rbegin())];
    EXPECT_TRUE(options.forceRestart) << "the next attempt starts from byte 0";
    EXPECT_EQ(options.md5, std::optional<std::string>(test::md5sum(host->root() / vocab)));
    EXPECT_EQ(options.requiredSize, std::optional<std::int64_t>(std::filesystem::file_size(host->root() / vocab)));
}

} // namespace
} // namespace voxlet

namespace voxlet {
namespace {

using namespace concurrency;
using namespace std::chrono_literals;
using nlohmann::json;
using test::readText;
using test::writeText;

class ModelManagerHostileManifestTests : public test::ModelStoreTest {
protected:
    // The host's stack with a stored manifest whose sizes `sizeOf` may change.
    void writeManifest(const std::function<std::int64_t(const std::string&, std::int64_t)>& sizeOf) {
        json manifest = json::array();
        for (const auto& path : stackPaths()) {
            // Made signed because sizeOf may return a negative number, which an unsigned size
            // could not carry into the manifest.
            const auto size = static_cast<std::int64_t>(std::filesystem::file_size(host->root() / path));
            manifest.push_back({{"Path", path},
                                {"Size", sizeOf(path, size)},
                                {"Hashes", {{"md5", test::md5sum(host->root() / path)}}},
                                {"IsDir", false}});
        }
        writeText(host->root() / "manifest.json", manifest.dump());
    }
};

// The host knows each file only by the manifest's spelling of its path; the
// store asks for that spelling and writes the file where the catalogue
// looks for it.
TEST_F(ModelManagerHostileManifestTests, TheHostIsAskedForTheManifestsSpellingOfAPath) {
    hostStack();
    const std::string vocab = "models/parakeet/vocab.txt";
    const std::string hostsVocab = "models/parakeet/VOCAB.txt";
    // The file is renamed, not copied, so the host has it under the capital spelling alone and a
    // request for the catalogue's spelling would find nothing.
    std::filesystem::rename(host->root() / vocab, host->root() / hostsVocab);
    const auto tiny = *WhisperModel::model("tiny");
    const std::string hostsTiny = "models/whisper/GGML-tiny.bin";
    host->addFile(hostsTiny, 5000, 9);
    start();
    sync();
    EXPECT_EQ(manager->state(), ModelState::ready()) << manager->lastError().value_or("");
    EXPECT_EQ(readText(modelsDir / vocab), readText(host->root() / hostsVocab));
    EXPECT_FALSE(std::filesystem::exists(modelsDir / hostsVocab));
    EXPECT_FALSE(host->requests(hostsVocab).empty());
    EXPECT_TRUE(host->requests(vocab).empty()) << "the catalogue's spelling is not the host's";

    // An on-demand download takes another way in than the sync, so the spelling is checked there
    // as well.
    run([m = manager, tiny]() -> Task<void> { co_await m->ensureWhisperModel(tiny, nullptr, 0); });
    EXPECT_FALSE(manager->currentError()) << manager->lastError().value_or("");
    EXPECT_EQ(readText(modelsDir / tiny.filename), readText(host->root() / hostsTiny));
    EXPECT_TRUE(host->requests(tiny.filename).empty());
}

TEST_F(ModelManagerHostileManifestTests, ASizeNoFileCanHaveIsAClearErrorAndNothingIsFetched) {
    constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
    const std::string vocab = "models/parakeet/vocab.txt";
    const std::string nemo = "models/parakeet/nemo128.onnx";
    struct Case {
        const char* name;
        // Sizes to put in place of the real ones; a path not named here keeps its own size.
        std::map<std::string, std::int64_t> sizes;
        ModelError error;
    };
    // 1 << 62 is 4611686018427387904, which still fits the type but not a disk. In the last case
    // the error names nemo128.onnx with its own size, so that entry is refused by itself and not
    // through a sum that has wrapped round.
    const Case cases[] = {
        {"a negative size", {{vocab, -1}}, ModelError::unknown("Invalid size in the manifest for " + vocab + ": -1 bytes")},
        {"more than a disk holds",
         {{vocab, std::int64_t{1} << 62}},
         ModelError::unknown("Invalid size in the manifest for " + vocab + ": 4611686018427387904 bytes")},
        {"sizes whose sum passes 64 bits",
         {{nemo, int64Max}, {vocab, int64Max}},
         ModelError::unknown("Invalid size in the manifest for " + nemo + ": " + std::to_string(int64Max) + " bytes")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stopStore();
        std::filesystem::remove_all(host->root());
        std::filesystem::remove_all(modelsDir);
        // The files have to exist before writeManifest, which reads their sizes and digests from
        // the host's root.
        hostStack();
        writeManifest([&](const std::string& path, std::int64_t size) {
            const auto found = c.sizes.find(path);
            return found == c.sizes.end() ? size : found->second;
        });
        start();
        const auto before = fileRequests();
        sync();
        EXPECT_EQ(manager->currentError(), std::optional<ModelError>(c.error));
        EXPECT_EQ(fileRequests(), before) << "nothing is downloaded";
    }
}

// A manifest that caused a failure (a checksum or a size refused) is dropped:
// once the host is mended the next sync fetches it and succeeds. A failure
// of anything else keeps the manifest held, and the next sync uses it.
TEST_F(ModelManagerHostileManifestTests, AManifestThatCausedAFailureIsFetchedAgainByTheNextSync) {
    const std::string vocab = "models/parakeet/vocab.txt";
    // Leaves each size as it is; used for the first manifest of each pass and for mending it
    // later.
    auto real = [](const std::string&, std::int64_t size) { return size; };
    auto vocabSize = [this, vocab](std::function<std::int64_t(std::int64_t)> change) {
        writeManifest([=](const std::string& p, std::int64_t size) { return p == vocab ? change(size) : size; });
    };
    struct Case {
        const char* name;
        std::function<void()> spoil;
        // Whether the failure is the manifest's fault, in which case the store should hold no
        // manifest after it.
        bool dropped;
    };
    const Case cases[] = {
        {"a wrong checksum",
         [&] { host->setFaults({{{"path", "manifest.json"}, {"wrongMd5", json::array({vocab})}}}); }, true},
        {"an impossible size", [&] { vocabSize([](std::int64_t) { return -5; }); }, true},
        {"a size below the file's", [&] { vocabSize([](std::int64_t size) { return size - 100; }); }, true},
        {"a size above the file's", [&] { vocabSize([](std::int64_t size) { return size + 100; }); }, true},
        {"a file the host fails", [&] { host->setFaults({{{"path", vocab}, {"status", 500}}}); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stopStore();
        std::filesystem::remove_all(host->root());
        std::filesystem::remove_all(modelsDir);
        hostStack();
        // Each pass begins from a true manifest and no faults, so the spoiling step below is the
        // one thing wrong with the host.
        writeManifest(real);
        host->clearFaults();
        c.spoil();
        start();
        const auto manifestRequests = [&] { return host->requests("manifest.json").size(); };
        sync();
        ASSERT_TRUE(manager->currentError()) << "the spoiled host did not fail the sync";
        EXPECT_EQ(parts().catalogue.manifestItems().empty(), c.dropped);
        // Counted after the failed sync, so the comparison at the end measures the second sync
        // alone.
        const auto fetched = manifestRequests();

        host->clearFaults();
        writeManifest(real);
        sync();
        EXPECT_EQ(manager->state(), ModelState::ready()) << manager->lastError().value_or("");
        // If the failed sync left the count at 1, a dropped manifest makes it 2, while one still
        // held keeps it at 1.
        EXPECT_EQ(manifestRequests(), fetched + (c.dropped ? 1 : 0));
    }
}

TEST_F(ModelManagerHostileManifestTests, TheFreeSpaceCheckIsNeverSkipped) {
    hostStack();
    // A probe without an answer for the folder: the folder above stands in.
    const auto above = modelsDir.parent_path();
    auto o = options();
    o.availableDiskCapacity = [above](const std::filesystem::path& url) {
        // The models folder itself gets no answer and its parent reports 1000 bytes. An
        // insufficient-space error therefore proves that the parent was asked; without that step
        // the error would be the unreadable-space one checked below.
        return url == above ? std::optional<std::int64_t>(1000) : std::nullopt;
    };
    start(o);
    sync();
    ASSERT_TRUE(manager->currentError());
    EXPECT_EQ(manager->currentError()->kind(), ModelError::Kind::insufficientSpace) << manager->lastError().value_or("");
    EXPECT_EQ(fileRequests(), 0u);

    // A probe with no answer at all: no download starts unchecked.
    stopStore();
    o = options();
    o.availableDiskCapacity = [](const std::filesystem::path&) { return std::optional<std::int64_t>(); };
    start(o);
    const auto unknownSpace = ModelError::unknown("Could not read the free space of " + modelsDir.string());
    sync();
    EXPECT_EQ(manager->currentError(), std::optional<ModelError>(unknownSpace));
    // The on-demand way must refuse as the sync does, with the same error and still no file
    // request.
    run([m = manager]() -> Task<void> { co_await m->ensureParakeetModels(); });
    EXPECT_EQ(manager->currentError(), std::optional<ModelError>(unknownSpace));
    EXPECT_EQ(fileRequests(), 0u);
}

TEST_F(ModelManagerHostileManifestTests, EveryOnDemandDownloadChecksTheFreeSpace) {
    hostStack();
    // The file is 300000 bytes and the probe below reports 1000 free, so the request has to be
    // refused before it reaches the host.
    host->addFile("models/whisper/ggml-tiny.bin", 300000, 7);
    auto o = options();
    o.availableDiskCapacity = [](const std::filesystem::path&) { return std::optional<std::int64_t>(1000); };
    start(o);
    run([m = manager]() -> Task<void> { co_await m->ensureWhisperModel(*WhisperModel::model("tiny"), nullptr, 0); });
    ASSERT_TRUE(manager->currentError());
    EXPECT_EQ(manager->currentError()->kind(), ModelError::Kind::insufficientSpace);
    run([m = manager]() -> Task<void> { co_await m->downloadVoice(VoiceInfo("T1"), nullptr, 0); });
    ASSERT_TRUE(manager->currentError());
    EXPECT_EQ(manager->currentError()->kind(), ModelError::Kind::insufficientSpace);
    EXPECT_EQ(fileRequests(), 0u) << "nothing is downloaded";
}

// A downloader the store was never given is the store's alone: replacing it
// mid-download must not destroy it under the running transfer.
TEST_F(ModelManagerTests, ADownloaderReplacedDuringADownloadLivesUntilThatDownloadEnds) {
    hostStack(4 * 1024 * 1024);
    const std::string encoder = "models/parakeet/encoder-model.int8.onnx";
    // The store builds its own downloader for this process's test host.
    ::setenv("LOCAL_S3_PORT", std::to_string(host->port()).c_str(), 1);
    // The destructor clears the variable even when a failed assertion leaves the test early, so it
    // cannot reach the tests that run after this one.
    struct Unset {
        ~Unset() { ::unsetenv("LOCAL_S3_PORT"); }
    } unset;
    auto o = options();
    o.downloader = nullptr;
    start(o);
    host->setFaults({{{"path", encoder}, {"trickle", {{"chunk", 65536}, {"interval", 0.02}}}}});
    auto request = launch([m = manager]() -> Task<void> { co_await m->ensureParakeetModels(); });
    // Waits until the host has seen the request for the encoder, so the replacement comes while
    // the old downloader is in use.
    ASSERT_TRUE(waitFor([&] { return !host->requests(encoder).empty(); }));
    parts().setDownloader(downloader);
    ASSERT_TRUE(waitFor([&] { return request.isDone(); }, 60s));
    request.get();
    EXPECT_FALSE(manager->currentError()) << manager->lastError().value_or("");
    EXPECT_EQ(readText(modelsDir / encoder), readText(host->root() / encoder));
    {
        // The downloader's record of keys is shared with the tasks that download, so it is read
        // under its mutex, and the lock is dropped before the next request runs.
        std::lock_guard lock(downloader->mutex);
        EXPECT_EQ(std::count(downloader->keys.begin(), downloader->keys.end(), encoder), 0)
            << "the download under way kept its downloader";
        EXPECT_FALSE(downloader->keys.empty()) << "the files after it take the new one";
    }
    const int before = downloader->downloads.load();
    host->clearFaults();
    // With one file gone and the others still good, the next request has exactly one file to
    // fetch, which is the + 1 below.
    std::filesystem::remove(modelsDir / "models/parakeet/vocab.txt");
    run([m = manager]() -> Task<void> { co_await m->ensureParakeetModels(); });
    EXPECT_EQ(downloader->downloads.load(), before + 1);
}

// The lock two processes take on one models folder -------------------------

class ModelsFolderLockTests : public test::ModelStoreTest {
protected:
    // Returns the handle without waiting, so a test can watch an attempt that is still blocked;
    // take below waits for the lock and hands it over.
    TaskHandle<ModelsFolderLock> acquire(std::filesystem::path folder) {
        // The folder is held by value, since the task goes on after this function has returned.
        return launch([folder]() -> Task<ModelsFolderLock> {
            co_return co_await ModelsFolderLock::acquire(liveFileManager(), folder);
        });
    }
    ModelsFolderLock take(std::filesystem::path folder) {
        auto handle = acquire(std::move(folder));
        EXPECT_TRUE(waitFor([&] { return handle.isDone(); }, 5s));
        return handle.get();
    }
};

TEST_F(ModelsFolderLockTests, ASecondHolderWaitsUntilTheFirstLetsGo) {
    auto first = take(modelsDir);
    ASSERT_TRUE(first.isHeld());
    auto second = acquire(modelsDir);
    // A positive wait would mean two holders at once, so here the full 400 ms have to pass without
    // the second one finishing.
    EXPECT_FALSE(waitFor([&] { return second.isDone(); }, 400ms)) << "the second did not wait";
    first.release();
    ASSERT_TRUE(waitFor([&] { return second.isDone(); }, 5s));
    // The lock is not kept in a variable, which leaves the folder free for the third holder.
    EXPECT_TRUE(second.get().isHeld());

    auto third = take(modelsDir);
    auto waiter = acquire(modelsDir);
    EXPECT_FALSE(waitFor([&] { return waiter.isDone(); }, 200ms));
    // The third holder still has the lock, so the waiter can end only through its cancellation,
    // and get must then throw instead of returning a lock.
    waiter.cancel();
    ASSERT_TRUE(waitFor([&] { return waiter.isDone(); }, 2s)) << "a cancelled waiter stops waiting";
    EXPECT_THROW(waiter.get(), CancellationError);
}

TEST_F(ModelsFolderLockTests, ALinkAtTheLockFileIsRemovedNotFollowed) {
    const auto victim = test::freshFolder("elsewhere") / "precious.txt";
    writeText(victim, "the user's own bytes");
    std::filesystem::create_directories(modelsDir);
    // The link must be there before the lock is taken, which is why the test makes the folder
    // itself.
    std::filesystem::create_symlink(victim, modelsDir / ModelsFolderLock::fileName);
    auto lock = take(modelsDir);
    EXPECT_TRUE(lock.isHeld());
    EXPECT_FALSE(std::filesystem::is_symlink(modelsDir / ModelsFolderLock::fileName));
    // Had the lock file been opened through the link, anything written to it would have landed in
    // this file.
    EXPECT_EQ(readText(victim), "the user's own bytes");
}

TEST_F(ModelsFolderLockTests, AFolderThatCannotHoldTheLockHoldsNothingAndFailsNothing) {
    const auto file = test::freshFolder("blocked") / "a file";
    writeText(file, "not a folder");
    // The parent of this path is a plain file, so the folder cannot be made. acquire then has to
    // return a lock that is not held; an exception would surface from get inside take and fail the
    // test.
    auto lock = take(file / "models");
    EXPECT_FALSE(lock.isHeld());
}

} // namespace
} // namespace voxlet
