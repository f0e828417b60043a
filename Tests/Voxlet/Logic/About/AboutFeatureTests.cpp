/*
 * Runs the About feature's reducer in a test store against a fake resource reader, so no bundled
 * file is needed. A test sends the task action, the feature's effect asks the client for the
 * licence, the notices and the credits one after another, and a single DocumentsLoaded action
 * brings all the results back. The lambda given to receive spells out the state changes that
 * action must make. The fixture installs a manual main-actor executor before a store is built, and
 * the fakes share their logs and counters with the test through shared pointers, since the client
 * is copied on its way into the store.
 */
#include "Voxlet/Logic/About/AboutFeature.hpp"

#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Composable/TestStore.hpp"
#include "Voxlet/Logic/About/BundleResourceStringClient.hpp"

#include "Support/FaultRecorder.hpp"

#include "Concurrency/AsyncStream.hpp"
#include "Concurrency/MainActor.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using concurrency::MainActor;
using Feature = AboutFeature;
using Store = TestStore<Feature::State, Feature::Action>;
using Result = BundleResourceStringClient::Result;
using Loaded = Feature::Internal::DocumentsLoaded;

// Answers each "name.extension" from a table and records the order asked.
struct FakeResources {
    std::map<std::string, Result> answers;
    // Shared rather than held by value: the client's copies append to the same vector that the
    // test reads at the end.
    std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();

    // Copies the table but shares the log, so answers must be filled in before this call; entries
    // added later do not reach a client already made.
    BundleResourceStringClient client() const {
        auto table = answers;
        auto log = asked;
        // The strings are taken by value so that they live in the coroutine's frame, while the
        // captures live in the closure, which must outlast the running task.
        return BundleResourceStringClient{[table, log](std::string name, std::string extension)
                                              -> concurrency::Task<Result> {
            // The dot appears only with an extension: "CREDITS" and "md" give "CREDITS.md", while
            // "LICENSE" and "" stay "LICENSE".
            const auto file = extension.empty() ? name : name + "." + extension;
            log->push_back(file);
            const auto found = table.find(file);
            co_return found == table.end() ? Result{std::nullopt, "File " + file + " not found in App Bundle."}
                                           : found->second;
        }};
    }
};

Feature::Action loaded(Loaded value) { return Feature::internal(std::move(value)); }
Feature::Action task() { return Feature::view(Feature::View::Task{}); }

class AboutFeatureTest : public ::testing::Test {
protected:
    void SetUp() override { main = MainActor::installManual(); }

    std::unique_ptr<Store> makeStore(Feature::State initial, BundleResourceStringClient client) {
        // The client is captured by copy, so the caller may pass a temporary.
        return std::make_unique<Store>(std::move(initial), reducer(Feature{}),
                                       [client](DependencyValues& values) { values.set<BundleResourceStringClient>(client); });
    }

    voxlet::testing::FailOnFaults failOnFaults;
    std::shared_ptr<concurrency::ManualExecutor> main;
};

TEST_F(AboutFeatureTest, TheThreeDocumentsAreReadInTabOrderAndAMissingOneShowsOnlyItsMessage) {
    FakeResources resources;
    // NOTICE is left out of the table on purpose, so the fake answers it with the not-found
    // message.
    resources.answers = {{"LICENSE", {"Copyright *us*.", std::nullopt}},
                         {"CREDITS.md", {"# Credits", std::nullopt}}};
    auto store = makeStore({}, resources.client());
    store->send(task());
    // The fields are content then error for the licence, the notices and the credits, in that
    // order.
    store->receive(loaded({"Copyright *us*.", std::nullopt, std::nullopt, "File NOTICE not found in App Bundle.",
                           "# Credits", std::nullopt}),
                   [](auto& s) {
                       s.licenseDocumentContent = "Copyright *us*.";
                       s.noticeDocumentError = "File NOTICE not found in App Bundle.";
                       s.creditsDocumentContent = "# Credits";
                   });
    store->finish();
    EXPECT_EQ(*resources.asked, (std::vector<std::string>{"LICENSE", "NOTICE", "CREDITS.md"}));
}

TEST_F(AboutFeatureTest, ANewReadReplacesEveryDocumentAndClearsAnEarlierError) {
    Feature::State earlier;
    earlier.selectedTab = Feature::creditsTab;
    earlier.licenseDocumentContent = "old licence";
    earlier.noticeDocumentError = "Could not read NOTICE";
    earlier.creditsDocumentContent = "old credits";
    FakeResources resources;
    resources.answers = {{"LICENSE", {std::nullopt, "Could not read LICENSE"}},
                         {"NOTICE", {"notices", std::nullopt}},
                         {"CREDITS.md", {"", std::nullopt}}};
    auto store = makeStore(earlier, resources.client());
    store->send(task());
    // Each document trades places with its earlier condition: the licence goes from text to an
    // error, the notices from an error to text, and the credits from text to an empty document,
    // which counts as read and sets no error.
    store->receive(loaded({std::nullopt, "Could not read LICENSE", "notices", std::nullopt, "", std::nullopt}),
                   [](auto& s) {
                       // The tab survives the reload.
                       s.licenseDocumentContent = "";
                       // A failed read brings no content, and the old text is emptied rather than
                       // left standing beside the new error.
                       s.licenseDocumentError = "Could not read LICENSE";
                       s.noticeDocumentContent = "notices";
                       s.noticeDocumentError = std::nullopt;
                       s.creditsDocumentContent = "";
                   });
    store->finish();
}

TEST_F(AboutFeatureTest, TheTabBindingOnlyMovesTheSelection) {
    auto store = makeStore({}, FakeResources{}.client());
    store->send(Feature::bindSelectedTab(Feature::noticesTab), [](auto& s) { s.selectedTab = Feature::noticesTab; });
    store->send(Feature::bindSelectedTab(Feature::creditsTab), [](auto& s) { s.selectedTab = Feature::creditsTab; });
    store->finish();
}

TEST_F(AboutFeatureTest, ClosingBeforeTheReadsFinishDeliversNothingAndReopeningReadsAgain) {
    // The notice read waits until the test lets it go (never, the first time).
    auto calls = std::make_shared<int>(0);
    // Keeps the continuation alive, so the stream stays open and the read stays suspended. A
    // non-empty vector also marks that the first notice read has happened, which lets later ones
    // through.
    auto gates = std::make_shared<std::vector<concurrency::AsyncStream<int>::Continuation>>();
    BundleResourceStringClient client{[calls, gates](std::string name, std::string) -> concurrency::Task<Result> {
        ++*calls;
        if (name == "NOTICE" && gates->empty()) {
            auto [stream, continuation] = concurrency::AsyncStream<int>::makeStream();
            gates->push_back(continuation);
            co_await stream.next();
        }
        // The content is the bare name and the extension is ignored, hence "CREDITS" and not
        // "CREDITS.md" in the expected action.
        co_return Result{name, std::nullopt};
    }};
    auto store = makeStore({}, client);
    auto first = store->send(task());
    // The licence read returned at once and the notice read was counted before it suspended; the
    // credits are not asked for until the notice read ends.
    EXPECT_EQ(*calls, 2);
    first.cancel();
    store->finish();
    EXPECT_EQ(*calls, 2);

    // A new store stands for the reopened window, while calls and gates carry over from the first
    // one.
    auto again = makeStore({}, client);
    again->send(task());
    again->receive(loaded({"LICENSE", std::nullopt, "NOTICE", std::nullopt, "CREDITS", std::nullopt}), [](auto& s) {
        s.licenseDocumentContent = "LICENSE";
        s.noticeDocumentContent = "NOTICE";
        s.creditsDocumentContent = "CREDITS";
    });
    again->finish();
    // Two calls before the cancel and three complete reads after it.
    EXPECT_EQ(*calls, 5);
}

} // namespace
} // namespace voxlet::app::test
