/*
 * Runs writeDeliveredTranscription against a history held in memory and checks which record ends
 * up stored and which history calls were made. A delivery is either a fresh listen result or a
 * retranscription, and the retranscription reads the history first to choose between updating a
 * record and saving one. The fixture fixes the clock, the id source and the settings, so a new
 * record can be compared field by field. FakeHistory logs its calls in order, which lets the tests
 * tell an update from a save and spot an extra read or write. One test repeats the retranscription
 * path on a real database, and the last ones cover the match against the latest capture and the
 * text dumps.
 */
#include "../Lifecycle/ClientTestSupport.hpp"

#include "Voxlet/Logic/Session/HistoryWrite.hpp"
#include "Voxlet/Logic/Session/RetranscriptionTarget.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Support/TestEnvironment.hpp"

#include "Concurrency/MainActor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using concurrency::MainActor;
using Instant = TranscriptionRecord::Instant;

// Counts from midnight UTC on 1 January 2025, so at(100) is 00:01:40 that day and a negative value
// falls in 2024.
Instant at(int seconds) {
    return Instant(std::chrono::sys_days{std::chrono::year{2025} / 1 / 1} + std::chrono::seconds(seconds));
}

// Pads the number with zeros to the twelve digits of the last UUID group: 77 gets ten zeros in
// front. The result of parse is dereferenced unchecked, so n must not be negative, because a minus
// sign would break the group.
UUID idNumber(int n) {
    return *UUID::parse("00000000-0000-4000-8000-" + std::string(12 - std::to_string(n).size(), '0') +
                        std::to_string(n));
}

// Fields other than these two keep their defaults, so comparing whole metadata values also shows
// that nothing else was filled in.
TranscriptionMetadata metadataOf(std::optional<std::string> engine, std::optional<std::string> source) {
    TranscriptionMetadata m;
    m.engine = std::move(engine);
    m.sourceAudioFilename = std::move(source);
    return m;
}

// A history in memory that records what was asked of it and can fail.
struct FakeHistory {
    std::vector<TranscriptionRecord> records; // newest first, as the client lists them
    std::vector<std::string> calls;
    // A flag makes its operation throw after the call was recorded, so calls lists attempts,
    // including the failed ones.
    bool failFetch = false, failSave = false, failUpdate = false;

    // Starts from the test value and replaces the three operations used here. The lambdas share
    // ownership of the history, so a test can still change its records or flags after the client
    // was made.
    static DatabaseClient client(std::shared_ptr<FakeHistory> h) {
        DatabaseClient c = testValue<DatabaseClient>();
        // The co_return makes this body a coroutine, so the throw travels through the task to
        // whoever awaits it. The captured h lives in the lambda and not in the coroutine frame, so
        // the client must outlive a running task.
        c.fetchAll = [h]() -> concurrency::Task<std::vector<TranscriptionRecord>> {
            h->calls.push_back("fetchAll");
            if (h->failFetch) throw std::runtime_error("disk gone");
            co_return h->records;
        };
        c.save = [h](TranscriptionRecord r) -> concurrency::Task<void> {
            h->calls.push_back("save");
            if (h->failSave) throw std::runtime_error("disk full");
            // Inserting at the front keeps the newest-first listing. An id that is already held is
            // not looked for, so saving it twice would leave two records.
            h->records.insert(h->records.begin(), std::move(r));
            co_return;
        };
        c.update = [h](TranscriptionRecord r) -> concurrency::Task<void> {
            h->calls.push_back("update");
            if (h->failUpdate) throw std::runtime_error("locked");
            // An id that is not held changes nothing and raises no error; the call still shows in
            // calls.
            for (auto& existing : h->records) {
                if (existing.id == r.id) existing = r;
            }
            co_return;
        };
        return c;
    }
};

class HistoryWriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        main = MainActor::installManual();
        config = Config::make(SettingsStore::open(voxlet::test::freshFolder("settings") / "settings.json"),
                              std::nullopt, true, /*isRunningTests=*/true);
        // The Whisper model and the selected engine disagree on purpose: a record that falls back
        // on the settings then shows which of the two was used.
        config->selectedWhisperModel = "small";
        config->selectedTranscriptionEngine = TranscriptionEngineType::parakeet;
        config->enableHistory = true;
        history = std::make_shared<FakeHistory>();
    }

    // The clock and the id source return constants, so a record that takes both from here has id
    // 77 and the date at(1000). Any other id or date in a result must come from the delivery or
    // from a stored record.
    void write(std::optional<TranscriptionMetadata> metadata, TranscriptionDelivery delivery,
               DatabaseClient client) {
        run(*main, writeDeliveredTranscription("raw words", "Clean words.", std::move(metadata), std::move(delivery),
                                               std::move(client), SettingsClient::live(config), [] { return at(1000); },
                                               [] { return idNumber(77); }, log.client()));
    }
    // The client is built from history at each call, so a test that replaces the pointer reaches
    // the new history with its next write.
    void write(std::optional<TranscriptionMetadata> metadata, TranscriptionDelivery delivery) {
        write(std::move(metadata), std::move(delivery), FakeHistory::client(history));
    }

    std::shared_ptr<concurrency::ManualExecutor> main;
    std::shared_ptr<Config> config;
    std::shared_ptr<FakeHistory> history;
    // Collects over the whole test, so counts of errors add up across several writes.
    RecordedLog log;
};

TEST_F(HistoryWriteTest, AListenResultIsSavedOnlyWhileHistoryIsOn) {
    config->enableHistory = false;
    // Nothing is called at all, so calls is still empty for the second half of the test.
    write(metadataOf("parakeet", std::nullopt), TranscriptionDelivery::listen());
    EXPECT_TRUE(history->calls.empty());

    config->enableHistory = true;
    write(metadataOf("parakeet", "rec.wav"), TranscriptionDelivery::listen());
    // A listen result is saved without reading the history first.
    EXPECT_EQ(history->calls, std::vector<std::string>{"save"});
    ASSERT_EQ(history->records.size(), 1u);
    EXPECT_EQ(history->records[0], TranscriptionRecord(idNumber(77), "raw words", "Clean words.", at(1000),
                                                       metadataOf("parakeet", "rec.wav")));
}

TEST_F(HistoryWriteTest, WithoutMetadataANewRecordNamesOnlyTheSelectedWhisperModel) {
    TranscriptionMetadata fallback;
    fallback.modelIdentifier = "small"; // although Parakeet is the selected engine
    write(std::nullopt, TranscriptionDelivery::listen());
    // Record 5 is not in the history, which holds only record 77 from the write before, so this
    // one is saved too and takes the same fallback metadata.
    write(std::nullopt, TranscriptionDelivery::recomputeHistoryRecord(idNumber(5), false, std::nullopt));
    ASSERT_EQ(history->records.size(), 2u);
    // The second write was put in front, so index 0 is record 5 and index 1 is record 77.
    EXPECT_EQ(history->records[0].metadata, fallback);
    EXPECT_EQ(history->records[1].metadata, fallback);
}

// The retranscription table: what the history holds, what is delivered,
// which call ends it and which record is written.
struct RecomputeCase {
    const char* name;
    bool historyOn;
    std::vector<TranscriptionRecord> records;
    TranscriptionDelivery delivery;
    std::optional<TranscriptionMetadata> metadata;
    // Compared in full and in order, so a superfluous read or write fails the row as well.
    std::vector<std::string> calls;
    // Empty when the row must leave the history exactly as it was.
    std::optional<TranscriptionRecord> written; // the record with that id afterwards
};

TEST_F(HistoryWriteTest, RetranscriptionsUpdateTheirRecordOrAddOneAsTheTableSays) {
    const auto oldMeta = metadataOf("whisper", "old.wav");
    const auto newMeta = metadataOf("parakeet", "new.wav");
    // An update takes the engine from the new metadata but keeps the stored audio file name:
    // whisper with old.wav and parakeet with new.wav give parakeet with old.wav.
    const auto merged = metadataOf("parakeet", "old.wav");
    const TranscriptionRecord r1(idNumber(1), "one", "One.", at(100), oldMeta);
    const TranscriptionRecord r2(idNumber(2), "two", "Two.", at(200), oldMeta);
    // Shares its date with r2 so that a row can test the tie, and has no metadata, so it takes the
    // new metadata whole.
    const TranscriptionRecord r3(idNumber(3), "three", std::nullopt, at(200), std::nullopt);
    const TranscriptionRecord bare(idNumber(4), "four", std::nullopt, at(300), std::nullopt);
    const auto latest = [](std::optional<int> s) {
        return TranscriptionDelivery::recomputeLatest(s ? std::optional<Instant>(at(*s)) : std::nullopt);
    };
    // The audio date at(1) lies before every record in the table. The rows that use this show that
    // the id alone decides between update and save.
    const auto ofRecord = [](int n) { return TranscriptionDelivery::recomputeHistoryRecord(idNumber(n), true, at(1)); };
    const TranscriptionRecord freshNew(idNumber(77), "raw words", "Clean words.", at(1000), newMeta);

    // For the latest capture, the audio date is compared with the newest record's date. With r2 at
    // 200, audio from 200 updates r2, while audio from 201 belongs to no record yet and is saved
    // as a new one. An update keeps the record's id and date; a save takes the date at(1000), and
    // the id 77 unless the delivery names a record.
    const std::vector<RecomputeCase> cases = {
        {"latest with history off writes nothing", false, {r2, r1}, latest(150), newMeta, {}, std::nullopt},
        {"latest updates the newest record when the audio is not newer", true, {r2, r1}, latest(200), newMeta,
         {"fetchAll", "update"}, TranscriptionRecord(idNumber(2), "raw words", "Clean words.", at(200), merged)},
        {"of two newest records with one date the first listed is updated", true, {r3, r2, r1}, latest(150),
         newMeta, {"fetchAll", "update"},
         TranscriptionRecord(idNumber(3), "raw words", "Clean words.", at(200), newMeta)},
        {"a later record further down the list is the newest", true, {r1, r2}, latest(150), newMeta,
         {"fetchAll", "update"}, TranscriptionRecord(idNumber(2), "raw words", "Clean words.", at(200), merged)},
        {"latest adds a record when the audio is newer than every record", true, {r2, r1}, latest(201), newMeta,
         {"fetchAll", "save"}, freshNew},
        {"latest adds a record when the audio date is unknown", true, {r2, r1}, latest(std::nullopt), newMeta,
         {"fetchAll", "save"}, freshNew},
        {"latest adds a record to an empty history", true, {}, latest(10), newMeta, {"fetchAll", "save"}, freshNew},
        {"an update without new metadata keeps the old", true, {r2}, latest(100), std::nullopt,
         {"fetchAll", "update"}, TranscriptionRecord(idNumber(2), "raw words", "Clean words.", at(200), oldMeta)},
        {"a record without metadata takes the new", true, {bare}, latest(100), newMeta, {"fetchAll", "update"},
         TranscriptionRecord(idNumber(4), "raw words", "Clean words.", at(300), newMeta)},
        {"a record's retranscription updates it with history off", false, {r2, r1}, ofRecord(1), newMeta,
         {"fetchAll", "update"}, TranscriptionRecord(idNumber(1), "raw words", "Clean words.", at(100), merged)},
        {"a deleted record is written back under its id with history off", false, {r2}, ofRecord(1), newMeta,
         {"fetchAll", "save"}, TranscriptionRecord(idNumber(1), "raw words", "Clean words.", at(1000), newMeta)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs its own history, otherwise calls and records of the row before would be
        // counted in.
        history = std::make_shared<FakeHistory>();
        history->records = c.records;
        config->enableHistory = c.historyOn;
        write(c.metadata, c.delivery);
        EXPECT_EQ(history->calls, c.calls);
        if (!c.written) {
            EXPECT_EQ(history->records, c.records);
            continue;
        }
        const TranscriptionRecord* found = nullptr;
        for (const auto& r : history->records) {
            if (r.id == c.written->id) found = &r;
        }
        // Stops the whole test, not just this row, because the next line dereferences the pointer.
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(*found, *c.written);
        // A save adds exactly one record and an update adds none: writing back the deleted record
        // takes the list from one to two. Calling back() needs a row with calls, which holds for
        // each row that names a written record.
        EXPECT_EQ(history->records.size(), c.records.size() + (c.calls.back() == "save" ? 1u : 0u));
    }
}

TEST_F(HistoryWriteTest, AHistoryThatCannotBeReadCountsAsEmpty) {
    history->records = {TranscriptionRecord(idNumber(1), "one", std::nullopt, at(100), std::nullopt)};
    history->failFetch = true;
    // Audio from 50 would have updated the record from 100 had the list been readable; now it is
    // saved as new.
    write(std::nullopt, TranscriptionDelivery::recomputeLatest(at(50)));
    // Record 1 is in the list, but the failed read hides it, so it is saved under its id instead
    // of updated.
    write(std::nullopt, TranscriptionDelivery::recomputeHistoryRecord(idNumber(1), false, std::nullopt));
    EXPECT_EQ(history->calls, (std::vector<std::string>{"fetchAll", "save", "fetchAll", "save"}));
    // The failed read is not logged as an error, since the transcription was still written.
    EXPECT_EQ(log.count("ERROR"), 0u);
}

TEST_F(HistoryWriteTest, AFailedWriteIsLoggedAsAnErrorAndNeitherRetriedNorTurnedIntoTheOther) {
    history->records = {TranscriptionRecord(idNumber(1), "one", std::nullopt, at(100), std::nullopt)};
    history->failSave = true;
    history->failUpdate = true;
    write(std::nullopt, TranscriptionDelivery::listen());
    EXPECT_TRUE(log.contains("ERROR AppSessionFeature: Failed to save transcription to history: disk full"));
    // Reading still works here, so record 1 is found and the update is the call that fails.
    write(std::nullopt, TranscriptionDelivery::recomputeHistoryRecord(idNumber(1), false, std::nullopt));
    EXPECT_TRUE(log.contains("ERROR AppSessionFeature: Failed to update transcription in history: locked"));
    // A retry or a switch from one kind of write to the other would add an entry to this list. The
    // exceptions do not leave the write either, or the test would end before this line.
    EXPECT_EQ(history->calls, (std::vector<std::string>{"save", "fetchAll", "update"}));
    EXPECT_EQ(log.count("ERROR"), 2u);
}

TEST_F(HistoryWriteTest, OnARealHistoryARetranscriptionUpdatesInPlaceAndWritesADeletedRecordBack) {
    auto database = DatabaseManager::recovering((voxlet::test::freshFolder("history") / "history.db").string());
    auto client = DatabaseClient::live(database);
    const TranscriptionRecord kept(idNumber(1), "one", "One.", at(100), metadataOf("whisper", "kept.wav"));
    run(*main, client.save(kept));
    config->enableHistory = false;

    // Record 1 exists, so its text and engine change, while its date at(100) and the file name
    // kept.wav stay; other.wav is not taken over.
    write(metadataOf("parakeet", "other.wav"), TranscriptionDelivery::recomputeHistoryRecord(idNumber(1), true, at(1)),
          client);
    // Record 9 was never stored, so it is saved under that id with the current time, although
    // history is off.
    write(metadataOf("parakeet", std::nullopt),
          TranscriptionDelivery::recomputeHistoryRecord(idNumber(9), false, std::nullopt), client);

    const auto records = run(*main, client.fetchAll());
    ASSERT_EQ(records.size(), 2u);
    // The database lists the newest first: the record written back at 1000 comes before the
    // updated one, which kept its date of 100.
    EXPECT_EQ(records[0], TranscriptionRecord(idNumber(9), "raw words", "Clean words.", at(1000),
                                              metadataOf("parakeet", std::nullopt)));
    EXPECT_EQ(records[1], TranscriptionRecord(idNumber(1), "raw words", "Clean words.", at(100),
                                              metadataOf("parakeet", "kept.wav")));
}

TEST_F(HistoryWriteTest, ARecordMatchesTheLatestCaptureOnlyWhenMadeAtOrAfterTheAudio) {
    history->records = {TranscriptionRecord(idNumber(1), "one", std::nullopt, at(100), std::nullopt)};
    auto client = FakeHistory::client(history);
    const auto matches = [&](UUID id, std::optional<Instant> audio) {
        return run(*main, historyRecordMatchesLatestCapture(id, audio, client));
    };
    EXPECT_FALSE(matches(idNumber(1), std::nullopt));
    // An id that the history does not hold is no match, even though the audio date would fit
    // record 1.
    EXPECT_FALSE(matches(idNumber(2), at(50)));
    EXPECT_TRUE(matches(idNumber(1), at(50)));
    // Equal dates match; one second later, at 101, the audio is newer than the record and the
    // match is lost.
    EXPECT_TRUE(matches(idNumber(1), at(100)));
    EXPECT_FALSE(matches(idNumber(1), at(101)));
    history->failFetch = true;
    // A history that cannot be read gives no match instead of an exception.
    EXPECT_FALSE(matches(idNumber(1), at(50)));
    // Without a date the history is not even read.
    EXPECT_EQ(history->calls.size(), 5u);
}

TEST(HistoryWriteTypes, DumpsNameTheCaseAndItsValues) {
    EXPECT_EQ(describe(TranscriptionDelivery::listen()), "TranscriptionDelivery.listen");
    EXPECT_EQ(describe(TranscriptionDelivery::recomputeLatest(at(61))),
              "TranscriptionDelivery.recomputeLatest(audioModifiedAt: 2025-01-01T00:01:01.000Z)");
    EXPECT_EQ(describe(TranscriptionDelivery::recomputeHistoryRecord(idNumber(3), true, std::nullopt)),
              "TranscriptionDelivery.recomputeHistoryRecord(00000000-0000-4000-8000-000000000003, "
              "matchLatestCapture: true, audioModifiedAt: none)");
    EXPECT_EQ(describe(RetranscriptionTarget::latestCapture()), "RetranscriptionTarget.latestCapture");
    EXPECT_EQ(describe(RetranscriptionTarget::historyRecord(idNumber(3))),
              "RetranscriptionTarget.historyRecord(00000000-0000-4000-8000-000000000003)");
    // One second before the start of 2025 plus 5 ms: the date rolls back into 2024 and the
    // milliseconds are padded to three digits.
    EXPECT_EQ(describeInstant(at(-1) + std::chrono::milliseconds(5)), "2024-12-31T23:59:59.005Z");
}

} // namespace
} // namespace voxlet::app::test
