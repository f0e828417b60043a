// First: the store fixture names gtest's `testing` before the fault recorder
// declares a namespace of that name inside ours.
#include "VoxletCore/Models/ModelStoreFixture.hpp"

#include "../Logic/Lifecycle/ClientTestSupport.hpp"

#include "Voxlet/App/detail/ModelManagerLiveStreams.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Composable/Unimplemented.hpp"
#include "Voxlet/Logic/Dependencies/ModelManagerClient.hpp"

#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Platform/RealShellCommandProvider.hpp"
#include "VoxletCore/Recognition/ParakeetOnnxEngine.hpp"
#include "VoxletCore/Recognition/WhisperCliEngine.hpp"

#include "Support/FaultRecorder.hpp"

#include "Concurrency/Published.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;
using concurrency::AsyncStream;
using concurrency::MainActor;
using concurrency::Subscription;
using concurrency::Task;

// Collects a stream's values on the main actor until it is stopped.
template <class T>
struct Collector {
    // Shared with the consumer task, which may still be finishing when the collector has gone.
    std::shared_ptr<std::vector<T>> values = std::make_shared<std::vector<T>>();
    std::shared_ptr<bool> ended = std::make_shared<bool>(false);
    concurrency::TaskHandle<void> consumer;

    explicit Collector(AsyncStream<T> stream) {
        // The task captures these copies and not the collector itself, so a last value that
        // arrives after the destructor writes into live memory.
        auto kept = values;
        auto done = ended;
        auto source = std::make_shared<AsyncStream<T>>(std::move(stream));
        consumer = concurrency::spawn(MainActor::executor(), [kept, done, source]() -> Task<void> {
            while (auto value = co_await source->next()) kept->push_back(std::move(*value));
            *done = true;
        });
    }
    // Only asks the task to stop. Its end lands when the main executor next runs, which is one
    // reason TearDown() keeps that executor going for a while.
    ~Collector() { consumer.cancel(); }
};

class ModelManagerClientTest : public voxlet::test::ModelStoreTest {
protected:
    void TearDown() override {
        // Values still on their way from the yield executor, and the ends of
        // the streams the test dropped, land before the store goes.
        main->runUntil([] { return false; }, std::chrono::milliseconds(200));
        ModelStoreTest::TearDown();
    }
    // Runs a client task while the store's clock moves a second at a time,
    // so its waits between manifest attempts pass.
    template <class T>
    T runAdvancing(Task<T> task) {
        // The maker moves the task out of this frame, so it can be called only once. The reference
        // stays valid because this function does not return before the handle is read.
        auto handle = concurrency::spawn(MainActor::executor(), [&task]() { return std::move(task); });
        // Up to 600 turns of at most 50 ms each: about 30 s of real waiting covers 600 s on the
        // store's clock. The executor runs before the clock moves, so the task can reach its next
        // wait first.
        for (int i = 0; i < 600 && !handle.isDone(); ++i) {
            main->runUntil([&] { return handle.isDone(); }, 50ms);
            clock->advance(1s);
        }
        EXPECT_TRUE(handle.isDone());
        // Rethrows what the task threw, which the tests that expect a ModelError rely on.
        return handle.get();
    }
    // Makes a new client at each call, over the same store. Tests call it after start().
    ModelManagerClient client() { return ModelManagerClient::live(manager); }
    // The fixture's own run() takes a task maker; this one a client's task.
    template <class T>
    T await(Task<T> task) {
        // Does not move the store's clock, so it suits only calls that don't wait on it. Use
        // runAdvancing() for those that retry.
        return app::test::run(*main, std::move(task));
    }
};

TEST_F(ModelManagerClientTest, AStatusStreamStartsWithTheCurrentStateAndDropsRepeats) {
    start();
    // Read before subscribing, to compare with the first value the stream delivers.
    const ModelState initial = manager->state();
    Collector<ModelState> statuses(client().statusStream());
    ASSERT_TRUE(waitFor([&] { return statuses.values->size() == 1; }));
    EXPECT_EQ(statuses.values->front(), initial);

    // Three assignments, two changes: the second 0.5 equals the first and must not be delivered.
    // With the initial state that makes three values. If the repeat got through, the third value
    // would be downloading(0.5) instead of ready and the comparison below would fail.
    parts().published.state = ModelState::downloading(0.5);
    parts().published.state = ModelState::downloading(0.5);
    parts().published.state = ModelState::ready();
    ASSERT_TRUE(waitFor([&] { return statuses.values->size() == 3; }));
    EXPECT_EQ(*statuses.values, (std::vector<ModelState>{initial, ModelState::downloading(0.5), ModelState::ready()}));

    // A second stream shares nothing with the first but the yield executor.
    Collector<ModelState> later(client().statusStream());
    ASSERT_TRUE(waitFor([&] { return later.values->size() == 1; }));
    // A late subscriber gets the state as it is now, not a replay of the earlier ones.
    EXPECT_EQ(later.values->front(), ModelState::ready());
}

TEST_F(ModelManagerClientTest, AProgressStreamYieldsOnlyWhenOneOfTheThreeValuesChanges) {
    start();
    Collector<DownloadProgressUpdate> progress(client().downloadProgressStream());
    ASSERT_TRUE(waitFor([&] { return progress.values->size() == 1; }));
    const DownloadProgressUpdate first = progress.values->front();
    EXPECT_EQ(first, (DownloadProgressUpdate{manager->downloadProgress(), manager->completedBytesText(),
                                             manager->downloadSpeed()}));

    // Each update carries all three values, so a change of one yields a whole new update. From
    // here on, 0.25 gives the second update and "2 MB/s" the third; the assignments between them
    // change nothing.
    parts().published.downloadProgress = 0.25;
    // The same three values published again: nothing new.
    parts().published.downloadProgress = 0.25;
    parts().published.completedBytesText = first.completedText;
    parts().published.downloadSpeed = first.speed;
    parts().published.downloadSpeed = "2 MB/s";
    ASSERT_TRUE(waitFor([&] { return progress.values->size() == 3; }));
    // The wait above is satisfied by three values. Running until idle lets a wrong fourth one
    // land, so that the exact comparison can catch it.
    main->runUntilIdle();
    EXPECT_EQ(*progress.values, (std::vector<DownloadProgressUpdate>{
                                    first,
                                    {0.25, first.completedText, first.speed},
                                    {0.25, first.completedText, "2 MB/s"},
                                }));
}

TEST_F(ModelManagerClientTest, TheVoiceStreamFollowsTheFilteredList) {
    hostStack();
    copyStackToDisk();
    start();
    auto c = client();
    const auto voices = await(c.loadVoices());
    EXPECT_EQ(voices, manager->availableVoices());
    // The list has to hold something at first, since the filter below is seen to work by emptying
    // it. An empty list would stay equal and might yield no second value.
    ASSERT_FALSE(voices.empty());
    Collector<std::vector<VoiceInfo>> filtered(c.voices());
    ASSERT_TRUE(waitFor([&] { return filtered.values->size() == 1; }));
    EXPECT_EQ(filtered.values->front(), manager->filteredVoices());
    // The search text matches no voice, so the filtered list goes from full to empty and the
    // stream has one more value to deliver.
    await(c.filterVoices("no voice has this name", std::nullopt));
    ASSERT_TRUE(waitFor([&] { return filtered.values->size() == 2; }));
    EXPECT_TRUE(filtered.values->back().empty());
}

// A publisher over one published value that counts the tokens still alive.
struct CountedPublisher {
    // Starts at 1, which is the first value a subscriber's stream delivers in the cancellation
    // test.
    std::shared_ptr<concurrency::Published<int>> value = std::make_shared<concurrency::Published<int>>(1);
    std::shared_ptr<std::atomic<int>> alive = std::make_shared<std::atomic<int>>(0);
    // Counts subscriptions ever made and never goes down, while alive drops again on cancelling.
    // Together they tell "never subscribed" (0 and 0) from "subscribed and released" (1 and 0).
    std::shared_ptr<std::atomic<int>> made = std::make_shared<std::atomic<int>>(0);
    // Runs once the inner subscription exists but before its token is returned, the moment at
    // which the receiver can't cancel it yet.
    std::function<void()> duringSubscribe;

    // Copies the members as they are now, so duringSubscribe has to be set before this is called.
    ModelManagerLiveStreams::PublisherFactory<int> factory() {
        return [value = value, alive = alive, made = made, during = duringSubscribe](
                   std::function<void(const int&)> handler) {
            ++*made;
            ++*alive;
            auto inner = std::make_shared<Subscription>(value->subscribe(std::move(handler)));
            if (during) during();
            // Cancels the real subscription before counting down, so alive reaches 0 only when
            // deliveries have been cut off.
            return Subscription([alive, inner] {
                inner->cancel();
                --*alive;
            });
        };
    }
};

TEST_F(ModelManagerClientTest, AStreamDroppedBeforeItSubscribedLeavesNoSubscription) {
    CountedPublisher publisher;
    { auto stream = ModelManagerLiveStreams::bridgedStream<int>(publisher.factory()); }
    // Gives a subscription that was put off to the main actor its chance to run. Without this, a
    // count of 0 could just mean that it had not come yet.
    main->runUntilIdle();
    EXPECT_EQ(publisher.made->load(), 0);
    EXPECT_EQ(publisher.alive->load(), 0);
}

TEST_F(ModelManagerClientTest, AStreamThatEndsWhileItSubscribesCancelsTheFreshToken) {
    CountedPublisher publisher;
    // Kept in a shared optional so the hook can destroy the stream from inside the subscribe call
    // that serves it.
    auto stream = std::make_shared<std::optional<AsyncStream<int>>>();
    publisher.duringSubscribe = [stream] { stream->reset(); };
    *stream = ModelManagerLiveStreams::bridgedStream<int>(publisher.factory());
    main->runUntilIdle();
    // The subscription was made, so the hook did run in the middle of it. With alive back at 0,
    // the token that arrived after the stream's end was cancelled and not kept.
    EXPECT_EQ(publisher.made->load(), 1);
    EXPECT_EQ(publisher.alive->load(), 0);
}

TEST_F(ModelManagerClientTest, CancellingAConsumerStopsDeliveriesAndEndsItsSubscription) {
    CountedPublisher publisher;
    Collector<int> values(ModelManagerLiveStreams::bridgedStream<int>(publisher.factory()));
    ASSERT_TRUE(waitFor([&] { return values.values->size() == 1; }));
    EXPECT_EQ(publisher.alive->load(), 1);
    // Cancels the consumer alone; the stream has to notice and give up its subscription by the
    // time the task is done.
    values.consumer.cancel();
    ASSERT_TRUE(waitFor([&] { return values.consumer.isDone(); }));
    EXPECT_EQ(publisher.alive->load(), 0);
    *publisher.value = 2;
    // Lets a stray delivery of the 2 arrive before the values are compared, so that {1} really
    // means nothing more came.
    main->runUntilIdle();
    EXPECT_EQ(*values.values, std::vector<int>{1});
}

TEST_F(ModelManagerClientTest, AnEnsureCallThrowsTheErrorTheStoreIsLeftWith) {
    start();
    // Every manifest request answers 500, so the store goes through its attempts and the waits
    // between them. That is why the calls go through runAdvancing(), whose clock moves.
    host->setFaults({{{"path", "manifest.json"}, {"status", 500}}});
    try {
        runAdvancing(client().ensureParakeetModels());
        ADD_FAILURE() << "no error";
    } catch (const ModelError& error) {
        EXPECT_EQ(error, ModelError::networkError("Failed to fetch manifest: 500"));
        // The thrown error and the one left in the store are the same, so a page that reads the
        // state and a caller that catches agree.
        EXPECT_EQ(manager->state(), ModelState::error(error));
    }
    // A second ensure call fails in the same way although the store is already in its error state.
    EXPECT_THROW(runAdvancing(client().ensureRequiredModelsReady()), ModelError);
    EXPECT_TRUE(manager->state().modelError() != nullptr);
}

TEST_F(ModelManagerClientTest, AnEnsureCallReturnsWhenTheStoreEndsReadyOrMissing) {
    hostStack();
    start();
    // The stack on the host is complete, so the call has to return without throwing, and the state
    // is then checked separately.
    runAdvancing(client().ensureRequiredModelsReady());
    EXPECT_EQ(manager->state(), ModelState::ready());
    EXPECT_TRUE(await(client().isReady()));
}

TEST_F(ModelManagerClientTest, AVoiceDownloadThatFailsReturnsNormallyAndShowsOnlyInTheState) {
    hostStack();
    // Replaces the hosted T2 file after hostStack() has put the stack there. The text is valid
    // JSON, so it is the content and not the syntax that makes it an invalid style.
    voxlet::test::writeText(host->root() / "models/supertonic/voice_styles/T2.json", R"({"not": "a style"})");
    start();
    // An error thrown here would be rethrown and fail the test, so getting past this line is the
    // check that the call returns normally. The other ensure calls throw in such a case.
    runAdvancing(client().downloadVoice(VoiceInfo("T2")));
    EXPECT_EQ(manager->state(), ModelState::error(ModelError::invalidVoiceStyle("T2")));
}

TEST_F(ModelManagerClientTest, ParakeetCountsAsDownloadedOnlyWithEveryFilePresent) {
    start();
    auto c = client();
    EXPECT_FALSE(await(c.isParakeetDownloaded()));
    for (const auto& file : Constants::Models::requiredParakeetFiles()) {
        // The content is deliberately wrong: the answer depends on the files being there, not on
        // what they hold.
        voxlet::test::writeText(modelsDir / file, "damaged, but there");
    }
    EXPECT_TRUE(await(c.isParakeetDownloaded()));
    // Each pass hides one file and puts it back, so exactly one is missing at each check. Without
    // the second rename, later passes would be false because of an earlier file and prove nothing
    // about their own.
    for (const auto& file : Constants::Models::requiredParakeetFiles()) {
        std::filesystem::rename(modelsDir / file, modelsDir / (file + ".away"));
        EXPECT_FALSE(await(c.isParakeetDownloaded())) << file;
        std::filesystem::rename(modelsDir / (file + ".away"), modelsDir / file);
    }
}

TEST_F(ModelManagerClientTest, LanguagesComeFromTheEngineTheIdentifierNames) {
    start();
    auto c = client();
    // The expected lists come from the engines themselves, so the test still holds when an engine
    // gains a language.
    const auto whisper =
        WhisperCliEngine(std::make_shared<RealShellCommandProvider>(), {}, nullptr).getAvailableLanguages();
    const auto parakeet = ParakeetOnnxEngine().getAvailableLanguages();
    // If the two lists were equal, the checks below could not tell which engine had answered.
    ASSERT_NE(whisper, parakeet);
    EXPECT_EQ(await(c.getAvailableLanguages("whisper")), whisper);
    // Only the exact text "whisper" selects that engine. The capitalised form, the empty text and
    // an unknown name get the Parakeet list.
    for (const std::string id : {"parakeet", "", "Whisper", "something else"}) {
        EXPECT_EQ(await(c.getAvailableLanguages(id)), parakeet) << "'" << id << "'";
    }
}

TEST_F(ModelManagerClientTest, WhisperArtifactsAndReadinessAnswerForTheStore) {
    start();
    auto c = client();
    // Nothing was downloaded, so the answer equals a default-constructed value.
    EXPECT_EQ(await(c.whisperModelArtifacts(*WhisperModel::model("tiny"))), WhisperModelArtifacts{});
    EXPECT_EQ(await(c.isReady()), manager->isReady());
    // These three have no result to compare. They pass by finishing without an error on a store
    // with nothing in progress.
    await(c.awaitInitialization());
    await(c.refreshDownloadedModels());
    await(c.cancelDownloads());
}

TEST(ModelManagerClientValues, TheTestValueIsInertAndItsStreamsHaveEnded) {
    // These two tests have no store fixture, so each installs a main executor that it drives by
    // hand.
    auto main = MainActor::installManual();
    voxlet::testing::FaultRecorder faults;
    DependencyValues values(DependencyContext::test);
    auto c = values.get<ModelManagerClient>();
    Collector<ModelState> statuses(c.statusStream());
    main->runUntilIdle();
    // The stream ended by itself, so a consumer in a test that sets up no client finishes instead
    // of waiting for ever.
    EXPECT_TRUE(*statuses.ended);
    EXPECT_FALSE(run(*main, c.isReady()));
    EXPECT_FALSE(run(*main, c.isParakeetDownloaded()));
    EXPECT_TRUE(run(*main, c.loadVoices()).empty());
    EXPECT_TRUE(run(*main, c.getAvailableLanguages("whisper")).empty());
    EXPECT_EQ(run(*main, c.whisperModelArtifacts(*WhisperModel::model("tiny"))), WhisperModelArtifacts{});
    // In the test context even the ensure calls do nothing and return, while the unset client in
    // the next test throws from them.
    run(*main, c.ensureRequiredModelsReady());
    run(*main, c.downloadVoice(VoiceInfo("T1")));
    // None of the calls above may have reported a fault.
    EXPECT_TRUE(faults.take().empty());
}

TEST(ModelManagerClientValues, AnUnsetClientReportsEachOperationByName) {
    auto main = MainActor::installManual();
    voxlet::testing::FaultRecorder faults;
    DependencyValues live(DependencyContext::live);
    auto c = live.get<ModelManagerClient>();
    // Answers true when the first read of a stream gives no value. It is generic because the three
    // streams carry different types.
    const auto ended = [&](auto stream) {
        auto source = std::make_shared<decltype(stream)>(std::move(stream));
        // The closure is a named local because the coroutine reads source through it. It has to
        // stay alive until run() has driven the coroutine to its end.
        auto next = [source]() -> Task<bool> { co_return !(co_await source->next()); };
        return run(*main, next());
    };
    // Each row adds the operation's name and the closing quote, giving for example "Unimplemented:
    // 'ModelManagerClient.loadVoices'".
    const std::string prefix = "Unimplemented: 'ModelManagerClient.";
    // Pairs each expected report with the call that should cause it. downloadVoice and the three
    // calls that ensure models throw UnimplementedError as well; the others report and then return
    // an empty, false or default value, or an ended stream. An operation added to the client needs
    // a row of its own here.
    expectEachReportsItself(faults, {
        {prefix + "loadVoices'", [&] { EXPECT_TRUE(run(*main, c.loadVoices()).empty()); }},
        {prefix + "refreshDownloadedModels'", [&] { run(*main, c.refreshDownloadedModels()); }},
        {prefix + "downloadVoice'",
         [&] { EXPECT_THROW(run(*main, c.downloadVoice(VoiceInfo("T1"))), UnimplementedError); }},
        {prefix + "ensureWhisperModel'",
         [&] { EXPECT_THROW(run(*main, c.ensureWhisperModel(*WhisperModel::model("tiny"))), UnimplementedError); }},
        {prefix + "ensureParakeetModels'",
         [&] { EXPECT_THROW(run(*main, c.ensureParakeetModels()), UnimplementedError); }},
        {prefix + "ensureRequiredModelsReady'",
         [&] { EXPECT_THROW(run(*main, c.ensureRequiredModelsReady()), UnimplementedError); }},
        {prefix + "cancelDownloads'", [&] { run(*main, c.cancelDownloads()); }},
        {prefix + "setCoreMLPathEnabled'", [&] { run(*main, c.setCoreMLPathEnabled(true, "tiny")); }},
        {prefix + "statusStream'", [&] { EXPECT_TRUE(ended(c.statusStream())); }},
        {prefix + "downloadProgressStream'", [&] { EXPECT_TRUE(ended(c.downloadProgressStream())); }},
        {prefix + "voices'", [&] { EXPECT_TRUE(ended(c.voices())); }},
        {prefix + "filterVoices'", [&] { run(*main, c.filterVoices("x", std::nullopt)); }},
        {prefix + "ensureModelParams'", [&] { run(*main, c.ensureModelParams(VoiceInfo("T1"))); }},
        {prefix + "getAvailableLanguages'", [&] { EXPECT_TRUE(run(*main, c.getAvailableLanguages("x")).empty()); }},
        {prefix + "isParakeetDownloaded'", [&] { EXPECT_FALSE(run(*main, c.isParakeetDownloaded())); }},
        {prefix + "whisperModelArtifacts'",
         [&] {
             EXPECT_EQ(run(*main, c.whisperModelArtifacts(*WhisperModel::model("tiny"))), WhisperModelArtifacts{});
         }},
        {prefix + "awaitInitialization'", [&] { run(*main, c.awaitInitialization()); }},
        {prefix + "isReady'", [&] { EXPECT_FALSE(run(*main, c.isReady())); }},
    });
}

} // namespace
} // namespace voxlet::app::test
