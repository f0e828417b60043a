#include "Voxlet/Logic/Composable/TestStore.hpp"
#include "Voxlet/Logic/Dependencies/ModelManagerClient.hpp"
#include "Voxlet/Logic/Models/ModelManagerFeature.hpp"

#include "Support/FaultRecorder.hpp"

#include "Concurrency/MainActor.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace voxlet::app::test {
namespace {

using concurrency::AsyncStream;
using concurrency::MainActor;
using Feature = ModelManagerFeature;
using Store = TestStore<Feature::State, Feature::Action>;

Feature::Action statusChanged(ModelState state) {
    return Feature::Internal{Feature::StatusChanged{std::move(state)}};
}
Feature::Action start() {
    return Feature::Internal{Feature::StartObservationStreams{}};
}
Feature::Action cancel() {
    return Feature::Internal{Feature::CancelObservationStreams{}};
}

// A model store client whose status streams the test feeds: each call of
// statusStream() makes a new stream, kept here.
struct FedStatus {
    std::shared_ptr<std::vector<AsyncStream<ModelState>::Continuation>> feeds =
        std::make_shared<std::vector<AsyncStream<ModelState>::Continuation>>();

    ModelManagerClient client() const {
        auto c = testValue<ModelManagerClient>();
        auto kept = feeds;
        c.statusStream = [kept] {
            auto [stream, continuation] = AsyncStream<ModelState>::makeStream();
            kept->push_back(continuation);
            return std::move(stream);
        };
        return c;
    }
};

class ModelManagerFeatureTest : public ::testing::Test {
protected:
    void SetUp() override { main = MainActor::installManual(); }

    std::unique_ptr<Store> makeStore(ModelManagerClient client) {
        return std::make_unique<Store>(Feature::State{}, reducer(Feature{}), [client](DependencyValues& values) {
            values.set<ModelManagerClient>(client);
        });
    }

    voxlet::testing::FailOnFaults failOnFaults;
    std::shared_ptr<concurrency::ManualExecutor> main;
};

TEST_F(ModelManagerFeatureTest, TheMirrorFollowsEveryStateTheStreamYields) {
    FedStatus fed;
    auto store = makeStore(fed.client());
    store->send(start());
    ASSERT_EQ(fed.feeds->size(), 1u);
    fed.feeds->at(0).yield(ModelState::missing({"models/parakeet/vocab.txt"}));
    main->runUntilIdle();
    store->receive(statusChanged(ModelState::missing({"models/parakeet/vocab.txt"})),
                   [](auto& s) { s.status = ModelState::missing({"models/parakeet/vocab.txt"}); });
    fed.feeds->at(0).yield(ModelState::downloading(0.5));
    fed.feeds->at(0).yield(ModelState::ready());
    main->runUntilIdle();
    store->receive(statusChanged(ModelState::downloading(0.5)), [](auto& s) { s.status = ModelState::downloading(0.5); });
    store->receive(statusChanged(ModelState::ready()), [](auto& s) { s.status = ModelState::ready(); });
    store->send(cancel());
    store->finish();
}

TEST_F(ModelManagerFeatureTest, ASecondStartReplacesTheObservationInsteadOfAddingOne) {
    FedStatus fed;
    auto store = makeStore(fed.client());
    store->send(start());
    store->send(start());
    ASSERT_EQ(fed.feeds->size(), 2u);
    // The first observation was cancelled: what its stream yields is dropped.
    fed.feeds->at(0).yield(ModelState::downloading(0.1));
    fed.feeds->at(1).yield(ModelState::ready());
    main->runUntilIdle();
    store->receive(statusChanged(ModelState::ready()), [](auto& s) { s.status = ModelState::ready(); });
    store->send(cancel());
    store->finish();
}

TEST_F(ModelManagerFeatureTest, AfterCancellingNoLaterStateReachesTheMirror) {
    FedStatus fed;
    auto store = makeStore(fed.client());
    store->send(start());
    store->send(cancel());
    fed.feeds->at(0).yield(ModelState::ready());
    main->runUntilIdle();
    EXPECT_EQ(store->state().status, ModelState::initializing());
    store->finish();
}

TEST_F(ModelManagerFeatureTest, WithTheTestClientTheObservationEndsAtOnceAndTheMirrorStaysInitializing) {
    auto store = makeStore(testValue<ModelManagerClient>());
    store->send(start());
    main->runUntilIdle();
    store->finish();
    EXPECT_EQ(store->state().status, ModelState::initializing());
}

TEST_F(ModelManagerFeatureTest, TheSameStateTwiceLeavesTheMirrorAsItWas) {
    auto store = makeStore(testValue<ModelManagerClient>());
    store->send(statusChanged(ModelState::ready()), [](auto& s) { s.status = ModelState::ready(); });
    store->send(statusChanged(ModelState::ready()));
    store->finish();
}

TEST(ModelManagerFeatureDescriptions, AStateShowsItsCase) {
    EXPECT_EQ(describe(ModelState::missing({"a", "b"})), "ModelState.missing([\"a\", \"b\"])");
    EXPECT_EQ(describe(ModelState::downloading(0.25)), "ModelState.downloading(0.25)");
    EXPECT_EQ(describe(ModelState::ready()), "ModelState.ready");
    EXPECT_EQ(describe(Feature::State{}), "ModelManagerFeature::State(\n  status: ModelState.initializing\n)");
}

} // namespace
} // namespace voxlet::app::test
