// First: the store fixture names gtest's `testing` before the fault recorder
// declares a namespace of that name inside ours.
#include "VoxletCore/Models/ModelStoreFixture.hpp"
#include "VoxletCore/Models/PublisherHost.hpp"
#include "VoxletCore/Models/PublisherModelSource.hpp"

#include "../Logic/Lifecycle/ClientTestSupport.hpp"

#include "Voxlet/Logic/Dependencies/ModelManagerClient.hpp"

#include "Concurrency/CancellationError.hpp"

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
    // The predicate is never true, so this runs the main executor for the full 200 ms and lets
    // leftover work finish while the store still exists.
    void TearDown() override {
        main->runUntil([] { return false; }, 200ms);
        ModelStoreTest::TearDown();
    }
    template <class T>
    T await(Task<T> task) {
        return app::test::run(*main, std::move(task));
    }

    // Another caller's failure that lands on the store right after this
    // request's transfer ended (its last step), before the client reads
    // the state.
    concurrency::Subscription failOnceTheTransferEnds() {
        // Guards against a false that comes before the transfer has begun, such as the value at
        // subscribing. Only a false that follows a true plants the error. The flag is never
        // cleared, so a later transfer's end would plant it again; each test here makes one
        // request.
        auto began = std::make_shared<bool>(false);
        return parts().published.isDownloading.subscribe([this, began](const bool& downloading) {
            if (downloading) *began = true;
            if (downloading || !*began) return;
            parts().published.state = ModelState::error(ModelError::invalidVoiceStyle("T2"));
        });
    }
};

TEST_F(ModelManagerClientPickTest, AFailureOfAnotherCallerDoesNotFailAWhisperPickWhoseFileArrived) {
    // The order matters: the host gets its files before start() brings up the store, and the
    // client is built over the store after that.
    hostStack();
    host->addFile("models/whisper/ggml-tiny.bin", 300000, 7);
    start();
    const auto tiny = *WhisperModel::model("tiny");
    auto client = ModelManagerClient::live(manager);
    // Held in a local for the whole test, so that the subscription is still in place when the
    // transfer ends.
    auto stale = failOnceTheTransferEnds();
    EXPECT_NO_THROW(await(client.ensureWhisperModel(tiny)));

    // The other caller's failure is really there, for the store's own observers.
    EXPECT_EQ(manager->state(), ModelState::error(ModelError::invalidVoiceStyle("T2")));
    // Asks for the file itself, because the state already shows the other caller's error and can't
    // tell whether this pick worked.
    EXPECT_TRUE(await(client.whisperModelArtifacts(tiny)).hasBinary);
}

TEST_F(ModelManagerClientPickTest, AFailureOfAnotherCallerDoesNotFailAParakeetPickWhoseFilesArrived) {
    hostStack();
    start();
    auto client = ModelManagerClient::live(manager);
    auto stale = failOnceTheTransferEnds();
    // The same rule for a request of several files: the call judges by whether its own files are
    // there, not by the error left in the state.
    EXPECT_NO_THROW(await(client.ensureParakeetModels()));
    EXPECT_EQ(manager->state(), ModelState::error(ModelError::invalidVoiceStyle("T2")));
    EXPECT_TRUE(await(client.isParakeetDownloaded()));
}

TEST_F(ModelManagerClientPickTest, APickWhoseFileDidNotArriveThrowsTheStoresError) {
    hostStack();
    start();
    auto client = ModelManagerClient::live(manager);
    try {
        // No test file was added for "base", so the host has nothing to send and the error names
        // the path. Had nothing been thrown, the next line would record the failure.
        await(client.ensureWhisperModel(*WhisperModel::model("base")));
        ADD_FAILURE() << "no error";
    } catch (const ModelError& error) {
        EXPECT_EQ(error, ModelError::unknown("Missing: models/whisper/ggml-base.bin"));
    }
}

TEST_F(ModelManagerClientPickTest, ACancelledPickEndsAsACancellationAndItsTransferStops) {
    hostStack();
    host->addFile("models/whisper/ggml-tiny.bin", 4'000'000, 7);
    // 4,000,000 bytes in chunks of 4096 make 977 chunks with a pause at each, so the transfer is
    // still far from its end when the request is cancelled.
    host->setFaults({{{"path", "models/whisper/ggml-tiny.bin"}, {"trickle", {{"chunk", 4096}, {"interval", 0.05}}}}});
    start();
    auto client = ModelManagerClient::live(manager);
    auto request = concurrency::spawn(MainActor::executor(),
                                      [client]() { return client.ensureWhisperModel(*WhisperModel::model("tiny")); });
    // Waits for the first bytes, so the cancellation hits a running transfer rather than a request
    // that has not started.
    ASSERT_TRUE(waitFor([&] { return manager->downloadProgress() > 0.0; }));
    request.cancel();
    // The bound is much shorter than the trickled transfer would take, so finishing in time means
    // the cancellation ended it.
    ASSERT_TRUE(waitFor([&] { return request.isDone(); }, 5s));
    EXPECT_THROW(request.get(), concurrency::CancellationError);
    EXPECT_FALSE(manager->isDownloading());
    // Nothing may stand under the final name after a cancelled transfer, or the model would pass
    // for downloaded.
    EXPECT_FALSE(std::filesystem::exists(modelsDir / "models/whisper/ggml-tiny.bin"));
}

TEST_F(ModelManagerClientPickTest, AWhisperSizePickedWithoutABaseAddressArrivesFromItsPublisher) {
    voxlet::test::PublisherHost publishers;
    hostStack();
    // Added to the host before publishCatalogue() reads from its root. The same copy is the
    // reference for the comparison at the end.
    host->addFile("models/whisper/ggml-tiny.bin", 2'000'000, 7);
    auto published = stackPaths();
    published.push_back("models/whisper/ggml-tiny.bin");
    publishers.publishCatalogue(host->root(), published);
    // A slow content host: the page's progress moves while the bytes trickle in.
    publishers.setFaults({{{"path", "content/ggerganov/whisper.cpp/ggml-tiny.bin"},
                           {"trickle", {{"chunk", 65536}, {"interval", 0.01}}}}});
    // Set before start(), so the store comes up with the publishers as its source.
    usePublishers(publishers.hubURL());
    start();
    auto client = ModelManagerClient::live(manager);
    EXPECT_EQ(client.sourceInForce(), "the models' publishers at 127.0.0.1");
    const auto tiny = *WhisperModel::model("tiny");
    auto request = concurrency::spawn(MainActor::executor(), [client, tiny]() { return client.ensureWhisperModel(tiny); });
    // Strictly between 0 and 1: the progress has to be seen moving, not only jumping to done. With
    // 2,000,000 bytes in chunks of 65536 there are 31 chunks, which leaves time to catch it.
    ASSERT_TRUE(waitFor([&] { return manager->downloadProgress() > 0.0 && manager->downloadProgress() < 1.0; }));
    ASSERT_TRUE(waitFor([&] { return request.isDone(); }, 60s));
    EXPECT_NO_THROW(request.get());
    // Compares the whole content, so a truncated or mixed-up file fails even though it exists.
    EXPECT_EQ(voxlet::test::readText(modelsDir / tiny.filename), voxlet::test::readText(host->root() / tiny.filename));
    EXPECT_TRUE(await(client.whisperModelArtifacts(tiny)).hasBinary);
}

} // namespace
} // namespace voxlet::app::test
