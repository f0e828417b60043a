#include "../Lifecycle/ClientTestSupport.hpp"

#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Composable/Unimplemented.hpp"
#include "Voxlet/Logic/Dependencies/DatabaseClient.hpp"

#include "Support/FaultRecorder.hpp"
#include "Support/TestEnvironment.hpp"

#include "Concurrency/MainActor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using concurrency::MainActor;
using Instant = TranscriptionRecord::Instant;

Instant at(int seconds) {
    return Instant(std::chrono::sys_days{std::chrono::year{2025} / 1 / 1} + std::chrono::seconds(seconds));
}

TranscriptionRecord record(std::string raw, std::optional<std::string> processed, int seconds) {
    TranscriptionMetadata metadata;
    metadata.engine = "parakeet";
    metadata.sourceAudioFilename = "a/b.wav";
    return TranscriptionRecord(UUID::random(), std::move(raw), std::move(processed), at(seconds), metadata);
}

std::vector<std::string> rawTexts(const std::vector<TranscriptionRecord>& records) {
    std::vector<std::string> texts;
    for (const auto& r : records) texts.push_back(r.rawText);
    return texts;
}

// Counts the signals of one history-updates stream on the main actor.
struct SignalCounter {
    std::shared_ptr<int> signals = std::make_shared<int>(0);
    concurrency::TaskHandle<void> consumer;

    explicit SignalCounter(const DatabaseClient& client) {
        auto counted = signals;
        auto stream = std::make_shared<concurrency::AsyncStream<DatabaseClient::HistoryUpdate>>(client.historyUpdates());
        consumer = concurrency::spawn(MainActor::executor(), [counted, stream]() -> concurrency::Task<void> {
            while (co_await stream->next()) ++*counted;
        });
    }
    ~SignalCounter() { consumer.cancel(); }
};

class DatabaseClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        main = MainActor::installManual();
        path = (voxlet::test::freshFolder("history") / "history.db").string();
        database = DatabaseManager::recovering(path);
        client = DatabaseClient::live(database);
    }
    void TearDown() override { main->runUntilIdle(); }

    // Lets the manager's executor and the main actor settle.
    void settle(const std::function<bool()>& until) { ASSERT_TRUE(main->runUntil(until, std::chrono::seconds(10))); }

    std::shared_ptr<concurrency::ManualExecutor> main;
    std::string path;
    std::shared_ptr<DatabaseManager> database;
    DatabaseClient client;
};

TEST_F(DatabaseClientTest, EveryOperationReachesTheHistoryFileAndReadsComeBackNewestFirst) {
    auto older = record("older words", "Older words.", 10);
    auto newer = record("newer talk", std::nullopt, 20);
    run(*main, client.save(older));
    run(*main, client.save(newer));
    EXPECT_EQ(rawTexts(run(*main, client.fetchAll())), (std::vector<std::string>{"newer talk", "older words"}));
    EXPECT_EQ(run(*main, client.fetchAll()).back(), older);

    auto changed = older;
    changed.rawText = "older words again";
    changed.processedText = "Older words again.";
    run(*main, client.update(changed));
    EXPECT_EQ(run(*main, client.search("again")), std::vector<TranscriptionRecord>{changed});

    // A second client over another manager on the same file sees what the first wrote.
    auto reopened = DatabaseClient::live(DatabaseManager::recovering(path));
    EXPECT_EQ(rawTexts(run(*main, reopened.fetchAll())),
              (std::vector<std::string>{"newer talk", "older words again"}));

    run(*main, client.deleteRecord(newer.id));
    EXPECT_EQ(rawTexts(run(*main, client.fetchAll())), std::vector<std::string>{"older words again"});
    run(*main, client.deleteAll());
    EXPECT_TRUE(run(*main, client.fetchAll()).empty());
}

TEST_F(DatabaseClientTest, ABlankQueryFindsNothingEvenWithRecordsThere) {
    run(*main, client.save(record("some words", std::nullopt, 1)));
    for (const std::string query : {"", "   ", "\t\n"}) {
        EXPECT_TRUE(run(*main, client.search(query)).empty()) << "query '" << query << "'";
    }
    // The query reaches the manager unchanged: punctuation is quoted there, not an SQL fault.
    EXPECT_EQ(run(*main, client.search("\"words\" OR *")).size(), 1u);
}

TEST_F(DatabaseClientTest, FailuresComeBackAsTheManagersOwnErrors) {
    auto saved = record("x", std::nullopt, 1);
    run(*main, client.save(saved));
    // The same id twice is SQLite's constraint failure, passed through.
    EXPECT_ANY_THROW(run(*main, client.save(saved)));
    auto missing = record("y", std::nullopt, 2);
    EXPECT_ANY_THROW(run(*main, client.update(missing)));
    EXPECT_EQ(run(*main, client.fetchAll()), std::vector<TranscriptionRecord>{saved});
}

TEST_F(DatabaseClientTest, DeletingAnUnknownIdSucceedsAndStillSignalsOnce) {
    SignalCounter counter(client);
    settle([&] { return *counter.signals == 1; }); // the greeting when the stream registers
    run(*main, client.deleteRecord(UUID::random()));
    settle([&] { return *counter.signals == 2; });
    main->runUntilIdle();
    EXPECT_EQ(*counter.signals, 2);
}

TEST_F(DatabaseClientTest, EachStreamHearsEveryWriteMadeAfterItRegistered) {
    run(*main, client.save(record("before", std::nullopt, 1)));
    SignalCounter first(client);
    settle([&] { return *first.signals == 1; });
    SignalCounter second(client);
    settle([&] { return *second.signals == 1; });
    run(*main, client.save(record("after", std::nullopt, 2)));
    run(*main, client.deleteAll());
    settle([&] { return *first.signals == 3 && *second.signals == 3; });
}

TEST(DatabaseClientUnavailable, EveryOperationThrowsHistoryUnavailableAndTheStreamHearsNoWrite) {
    auto main = MainActor::installManual();
    const auto folder = voxlet::test::freshFolder("blocked");
    { std::ofstream(folder / "blocker") << "a file where a folder should be"; }
    auto database = DatabaseManager::recovering((folder / "blocker" / "history.db").string());
    ASSERT_FALSE(database->isAvailable());
    auto client = DatabaseClient::live(database);
    SignalCounter counter(client);
    ASSERT_TRUE(main->runUntil([&] { return *counter.signals == 1; }, std::chrono::seconds(10)));

    using Unavailable = DatabaseManager::HistoryUnavailable;
    EXPECT_THROW(run(*main, client.fetchAll()), Unavailable);
    EXPECT_THROW(run(*main, client.search("x")), Unavailable);
    EXPECT_THROW(run(*main, client.deleteRecord(UUID::random())), Unavailable);
    EXPECT_THROW(run(*main, client.deleteAll()), Unavailable);
    EXPECT_THROW(run(*main, client.save(record("x", std::nullopt, 1))), Unavailable);
    EXPECT_THROW(run(*main, client.update(record("x", std::nullopt, 1))), Unavailable);
    main->runUntilIdle();
    EXPECT_EQ(*counter.signals, 1);
    counter.consumer.cancel();
    main->runUntilIdle();
}

TEST(DatabaseClientValues, TheTestValueIsQuietAndItsUpdateStreamHasEnded) {
    auto main = MainActor::installManual();
    voxlet::testing::FaultRecorder faults;
    DependencyValues values(DependencyContext::test);
    auto client = values.get<DatabaseClient>();
    EXPECT_TRUE(run(*main, client.fetchAll()).empty());
    EXPECT_TRUE(run(*main, client.search("anything")).empty());
    run(*main, client.deleteRecord(UUID::random()));
    run(*main, client.deleteAll());
    run(*main, client.save(record("x", std::nullopt, 1)));
    run(*main, client.update(record("x", std::nullopt, 1)));
    auto stream = client.historyUpdates();
    auto next = [&stream]() -> concurrency::Task<std::optional<DatabaseClient::HistoryUpdate>> {
        co_return co_await stream.next();
    };
    EXPECT_FALSE(run(*main, next()));
    EXPECT_TRUE(faults.take().empty());
}

TEST(DatabaseClientValues, AnUnsetClientReportsEachOperationAndItsWritesThrow) {
    auto main = MainActor::installManual();
    voxlet::testing::FaultRecorder faults;
    DependencyValues live(DependencyContext::live);
    auto client = live.get<DatabaseClient>();
    expectEachReportsItself(faults, {
        {"Unimplemented: 'DatabaseClient.fetchAll'", [&] { EXPECT_TRUE(run(*main, client.fetchAll()).empty()); }},
        {"Unimplemented: 'DatabaseClient.search'", [&] { EXPECT_TRUE(run(*main, client.search("x")).empty()); }},
        {"Unimplemented: 'DatabaseClient.delete'", [&] { run(*main, client.deleteRecord(UUID::random())); }},
        {"Unimplemented: 'DatabaseClient.deleteAll'",
         [&] { EXPECT_THROW(run(*main, client.deleteAll()), UnimplementedError); }},
        {"Unimplemented: 'DatabaseClient.save'",
         [&] { EXPECT_THROW(run(*main, client.save(record("x", std::nullopt, 1))), UnimplementedError); }},
        {"Unimplemented: 'DatabaseClient.update'",
         [&] { EXPECT_THROW(run(*main, client.update(record("x", std::nullopt, 1))), UnimplementedError); }},
        {"Unimplemented: 'DatabaseClient.historyUpdates'",
         [&] {
             auto stream = client.historyUpdates();
             auto next = [&stream]() -> concurrency::Task<std::optional<DatabaseClient::HistoryUpdate>> {
                 co_return co_await stream.next();
             };
             EXPECT_FALSE(run(*main, next()));
         }},
    });
}

} // namespace
} // namespace voxlet::app::test
