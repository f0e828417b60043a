// First: the store fixture names gtest's `testing` before the fault recorder
// declares a namespace of that name inside ours.
#include "VoxletCore/Models/ModelStoreFixture.hpp"

#include "../Logic/Lifecycle/ClientTestSupport.hpp"

#include "Voxlet/Logic/Dependencies/ModelManagerClient.hpp"

#include "VoxletCore/Foundation/FakeFileManager.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"

#include "Concurrency/CancellationError.hpp"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;
using concurrency::MainActor;
using concurrency::Task;

// The live client's ensure calls as the Models page makes them, over a real
// store on a temporary models folder and the loopback host.
class ModelManagerClientPickTest : public voxlet::test::ModelStoreTest {
protected:
    void TearDown() override {
        main->runUntil([] { return false; }, 200ms);
        ModelStoreTest::TearDown();
    }
    // A store over a file manager of the test's own outlives the test's body.
    std::unique_ptr<voxlet::test::FakeFileManager> files;
    std::unique_ptr<FileSystemActor> fileSystem;

    template <class T>
    T await(Task<T> task) {
        return app::test::run(*main, std::move(task));
    }

    // Another caller's failure that lands on the store right after this
    // request's transfer ended (its last step), before the client reads
    // the state.
    concurrency::Subscription failOnceTheTransferEnds() {
        auto began = std::make_shared<bool>(false);
        return manager->isDownloadingPublisher().subscribe([this, began](const bool& downloading) {
            if (downloading) *began = true;
            if (downloading || !*began) return;
            manager->statePublisher() = ModelState::error(ModelError::invalidVoiceStyle("T2"));
        });
    }
};

TEST_F(ModelManagerClientPickTest, AFailureOfAnotherCallerDoesNotFailAWhisperPickWhoseFileArrived) {
    hostStack();
    host->addFile("models/whisper/ggml-tiny.bin", 300000, 7);
    start();
    const auto tiny = *WhisperModel::model("tiny");
    auto client = ModelManagerClient::live(manager);
    auto stale = failOnceTheTransferEnds();
    EXPECT_NO_THROW(await(client.ensureWhisperModel(tiny)));

    // The other caller's failure is really there, for the store's own observers.
    EXPECT_EQ(manager->state(), ModelState::error(ModelError::invalidVoiceStyle("T2")));
    EXPECT_TRUE(await(client.whisperModelArtifacts(tiny)).hasBinary);
}

TEST_F(ModelManagerClientPickTest, AFailureOfAnotherCallerDoesNotFailAParakeetPickWhoseFilesArrived) {
    hostStack();
    start();
    auto client = ModelManagerClient::live(manager);
    auto stale = failOnceTheTransferEnds();
    EXPECT_NO_THROW(await(client.ensureParakeetModels()));
    EXPECT_EQ(manager->state(), ModelState::error(ModelError::invalidVoiceStyle("T2")));
    EXPECT_TRUE(await(client.isParakeetDownloaded()));
}

TEST_F(ModelManagerClientPickTest, APickWhoseFileDidNotArriveThrowsTheStoresError) {
    hostStack();
    start();
    auto client = ModelManagerClient::live(manager);
    try {
        await(client.ensureWhisperModel(*WhisperModel::model("base")));
        ADD_FAILURE() << "no error";
    } catch (const ModelError& error) {
        EXPECT_EQ(error, ModelError::unknown("Missing: models/whisper/ggml-base.bin"));
    }
}

TEST_F(ModelManagerClientPickTest, ACancelledPickEndsAsACancellationAndItsTransferStops) {
    hostStack();
    host->addFile("models/whisper/ggml-tiny.bin", 4'000'000, 7);
    host->setFaults({{{"path", "models/whisper/ggml-tiny.bin"}, {"trickle", {{"chunk", 4096}, {"interval", 0.05}}}}});
    start();
    auto client = ModelManagerClient::live(manager);
    auto request = concurrency::spawn(MainActor::executor(),
                                      [client]() { return client.ensureWhisperModel(*WhisperModel::model("tiny")); });
    ASSERT_TRUE(waitFor([&] { return manager->downloadProgress() > 0.0; }));
    request.cancel();
    ASSERT_TRUE(waitFor([&] { return request.isDone(); }, 5s));
    EXPECT_THROW(request.get(), concurrency::CancellationError);
    EXPECT_FALSE(manager->isDownloading());
    EXPECT_FALSE(std::filesystem::exists(modelsDir / "models/whisper/ggml-tiny.bin"));
}

// The page asks for a size's files again while its first question still
// waits on the digest (a pass restarted by the store's state, a page opened
// twice): the file is read once, and both answers see it installed.
TEST_F(ModelManagerClientPickTest, TwoChecksOfOneSizeAtOnceReadItsDigestOnce) {
    hostStack();
    copyStackToDisk();
    host->addFile("models/whisper/ggml-tiny.bin", 600000, 7);
    std::filesystem::create_directories(modelsDir / "models/whisper");
    std::filesystem::copy_file(host->root() / "models/whisper/ggml-tiny.bin", modelsDir / "models/whisper/ggml-tiny.bin");

    // Every read of the size's file waits until released, so a second digest
    // begun meanwhile shows as a second reader waiting.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        int waiting = 0, mostWaiting = 0;
        bool released = true; // the launch sync reads it freely
        void set(bool value) {
            {
                std::lock_guard lock(mutex);
                released = value;
            }
            changed.notify_all();
        }
    };
    auto gate = std::make_shared<Gate>();
    const auto tinyOnDisk = modelsDir / "models/whisper/ggml-tiny.bin";
    files = std::make_unique<voxlet::test::FakeFileManager>();
    files->onOpen = [gate, tinyOnDisk](const std::filesystem::path& path, bool forWriting) {
        if (forWriting || path != tinyOnDisk) return;
        std::unique_lock lock(gate->mutex);
        if (gate->released) return;
        gate->mostWaiting = std::max(gate->mostWaiting, ++gate->waiting);
        gate->changed.wait_for(lock, 10s, [&] { return gate->released; });
        --gate->waiting;
    };
    fileSystem = std::make_unique<FileSystemActor>(*files, *clock);
    auto o = options();
    o.fileSystem = fileSystem.get();
    start(std::move(o));
    sync();
    // A later change of the file: its fingerprint no longer matches the check.
    std::filesystem::last_write_time(tinyOnDisk, std::filesystem::last_write_time(tinyOnDisk) + 1h);
    gate->set(false);

    const auto tiny = *WhisperModel::model("tiny");
    auto client = ModelManagerClient::live(manager);
    auto first = concurrency::spawn(MainActor::executor(), [client, tiny] { return client.whisperModelArtifacts(tiny); });
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(gate->mutex);
        return gate->waiting == 1;
    }));
    auto second = concurrency::spawn(MainActor::executor(), [client, tiny] { return client.whisperModelArtifacts(tiny); });
    main->runUntil([] { return false; }, 300ms);
    gate->set(true);
    ASSERT_TRUE(waitFor([&] { return first.isDone() && second.isDone(); }));
    EXPECT_EQ(gate->mostWaiting, 1) << "the file was hashed twice at once";
    EXPECT_TRUE(first.get().hasBinary);
    EXPECT_TRUE(second.get().hasBinary);
}

} // namespace
} // namespace voxlet::app::test
