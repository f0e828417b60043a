#include "VoxletCore/Foundation/DatabaseManager.hpp"
#include "VoxletCore/Foundation/TranscriptionMetadataEncodingError.hpp"
#include "VoxletCore/Platform/DatabaseDateFormat.hpp"
#include "VoxletCore/Platform/DatabaseQueue.hpp"
#include "VoxletCore/Platform/FTS5Pattern.hpp"
#include "VoxletCore/Platform/SQLiteError.hpp"

#include "HistoryTestSupport.hpp"

#include "Concurrency/ManualExecutor.hpp"
#include "Support/TestEnvironment.hpp"
#include "VoxletCore/Foundation/FakeFileManager.hpp" // the foundation tests' file manager with hooks
#include "VoxletCore/Foundation/LogFiles.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <fstream>
#include <thread>
#include <random>

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using test::await;
using test::makeRecord;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Reads the file behind the manager's back, through a connection of its own.
std::vector<std::vector<std::string>> rowsOf(const std::string& path, const std::string& sql) {
    DatabaseQueue queue(path);
    return queue.read([&](SQLiteConnection& db) {
        std::vector<std::vector<std::string>> rows;
        auto statement = db.prepare(sql);
        while (statement.step()) {
            std::vector<std::string> row;
            for (int i = 0; i < statement.columnCount(); ++i) {
                row.push_back(statement.isNull(i) ? "NULL" : statement.text(i));
            }
            rows.push_back(row);
        }
        return rows;
    });
}

void executeBehindTheBack(const std::string& path, const std::string& sql) {
    DatabaseQueue queue(path);
    queue.write([&](SQLiteConnection& db) { db.execute(sql); });
}

std::vector<std::string> rawTexts(const std::vector<TranscriptionRecord>& records) {
    std::vector<std::string> texts;
    for (const auto& record : records) texts.push_back(record.rawText);
    return texts;
}

class DatabaseManagerTest : public ::testing::Test {
protected:
    fs::path folder = test::freshFolder();
    std::string path = (folder / "Voxlet" / "history.db").string();
    test::CapturedLog log{folder / "logs"};
};

TEST_F(DatabaseManagerTest, CreatesExactlyTheSchemaOfTheHistory) {
    DatabaseManager manager(path);
    EXPECT_THAT(rowsOf(path, "SELECT name, type, \"notnull\", pk FROM pragma_table_info('transcriptions')"),
                ElementsAre(ElementsAre("id", "TEXT", "0", "1"), ElementsAre("rawText", "TEXT", "1", "0"),
                            ElementsAre("processedText", "TEXT", "0", "0"), ElementsAre("createdAt", "DATETIME", "1", "0"),
                            ElementsAre("metadata", "TEXT", "0", "0")));
    EXPECT_THAT(rowsOf(path, "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'transcriptions_fts_%' "
                             "ORDER BY type, name"),
                ElementsAre(ElementsAre("index", "sqlite_autoindex_transcriptions_1"),
                            ElementsAre("index", "sqlite_autoindex_voxlet_migrations_1"),
                            ElementsAre("table", "transcriptions"), ElementsAre("table", "transcriptions_fts"),
                            ElementsAre("table", "voxlet_migrations"),
                            ElementsAre("trigger", "__transcriptions_fts_ad"),
                            ElementsAre("trigger", "__transcriptions_fts_ai"),
                            ElementsAre("trigger", "__transcriptions_fts_au")));
    EXPECT_THAT(rowsOf(path, "SELECT sql FROM sqlite_master WHERE name = 'transcriptions_fts'"),
                ElementsAre(ElementsAre(HasSubstr("fts5(\"rawText\", \"processedText\", content='transcriptions')"))));
    EXPECT_THAT(rowsOf(path, "SELECT identifier FROM voxlet_migrations ORDER BY rowid"),
                ElementsAre(ElementsAre("createTranscriptions"), ElementsAre("createFTS")));
    EXPECT_EQ(manager.startupDiagnostic(), std::nullopt);
    EXPECT_THAT(log.app(), AllOf(HasSubstr("DatabaseManager: Initializing at " + path),
                                 HasSubstr("DatabaseManager: Migrations complete")));
}

TEST_F(DatabaseManagerTest, ReopeningRunsNoMigrationAgain) {
    { DatabaseManager first(path); }
    DatabaseManager second(path);
    EXPECT_THAT(rowsOf(path, "SELECT identifier FROM voxlet_migrations ORDER BY rowid"),
                ElementsAre(ElementsAre("createTranscriptions"), ElementsAre("createFTS")));
    std::string text = log.app();
    std::size_t first = text.find("Migrations complete");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(text.find("Migrations complete", first + 1), std::string::npos);
}

TEST_F(DatabaseManagerTest, StoresEachColumnInItsRowForm) {
    DatabaseManager manager(path);
    TranscriptionMetadata metadata;
    metadata.engine = "whisper";
    metadata.traceID = "a/b";
    auto with = TranscriptionRecord(*UUID::parse("0123ABCD-4567-89EF-0123-456789ABCDEF"), "raw", std::string("done"),
                                    test::instantAt(0, 250), metadata);
    auto empty = makeRecord("plain", std::nullopt, 1, TranscriptionMetadata{});
    auto without = makeRecord("bare", std::nullopt, 2);
    await(manager.save(with));
    await(manager.save(empty));
    await(manager.save(without));
    EXPECT_THAT(rowsOf(path, "SELECT typeof(id), length(id), hex(id), rawText, processedText, createdAt, metadata "
                             "FROM transcriptions ORDER BY rowid"),
                ElementsAre(ElementsAre("blob", "16", "0123ABCD456789EF0123456789ABCDEF", "raw", "done",
                                        "2025-01-01 00:00:00.250", R"({"engine":"whisper","traceID":"a\/b"})"),
                            ElementsAre("blob", "16", ::testing::_, "plain", "NULL", "2025-01-01 00:00:01.000", "{}"),
                            ElementsAre("blob", "16", ::testing::_, "bare", "NULL", "2025-01-01 00:00:02.000", "NULL")));
    EXPECT_THAT(await(manager.fetchAll()), ElementsAre(without, empty, with));
}

TEST_F(DatabaseManagerTest, FetchAllListsAnyInsertionOrderNewestFirst) {
    { DatabaseManager create(path); }
    // Inserted behind the manager's back in a shuffled order, with a few
    // instants stored as seconds, which SQLite orders before every text.
    std::vector<int> seconds(60);
    for (int i = 0; i < 60; ++i) seconds[i] = i;
    std::mt19937 random(11);
    std::shuffle(seconds.begin(), seconds.end(), random);
    std::string inserts;
    for (int s : seconds) {
        std::string created = s % 7 == 0 ? std::to_string(1735689600 + s)
                                         : "'" + DatabaseDateFormat::format(test::instantAt(s)) + "'";
        inserts += "INSERT INTO transcriptions VALUES (randomblob(16), 'r" + std::to_string(s) + "', NULL, " + created +
                   ", NULL);";
    }
    executeBehindTheBack(path, inserts);
    DatabaseManager manager(path);
    std::vector<std::string> expected;
    for (int s = 59; s >= 0; --s) {
        if (s % 7 != 0) expected.push_back("r" + std::to_string(s));
    }
    for (int s = 59; s >= 0; --s) {
        if (s % 7 == 0) expected.push_back("r" + std::to_string(s));
    }
    EXPECT_EQ(rawTexts(await(manager.fetchAll())), expected);
    // The same order as SQLite's own ORDER BY "createdAt" DESC.
    std::vector<std::string> sqliteOrder;
    for (const auto& row : rowsOf(path, "SELECT rawText FROM transcriptions ORDER BY createdAt DESC")) {
        sqliteOrder.push_back(row[0]);
    }
    EXPECT_EQ(sqliteOrder, expected);
}

TEST_F(DatabaseManagerTest, InstantsKeepMillisecondsOnly) {
    DatabaseManager manager(path);
    auto record = makeRecord("precise", std::nullopt, 0);
    record.createdAt += std::chrono::microseconds(1500);
    await(manager.save(record));
    auto back = await(manager.fetchAll()).at(0);
    EXPECT_NE(back, record);
    EXPECT_EQ(back.createdAt, test::instantAt(0, 1));
}

TEST_F(DatabaseManagerTest, ASecondSaveOfOneIdFailsAndChangesNothing) {
    DatabaseManager manager(path);
    auto record = makeRecord("first", std::nullopt, 0);
    await(manager.save(record));
    auto again = record;
    again.rawText = "second";
    try {
        await(manager.save(again));
        FAIL() << "saved one id twice";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.primaryResultCode(), SQLITE_CONSTRAINT);
    }
    EXPECT_THAT(rawTexts(await(manager.fetchAll())), ElementsAre("first"));
}

TEST_F(DatabaseManagerTest, MetadataThatCannotBeEncodedWritesNoRow) {
    DatabaseManager manager(path);
    TranscriptionMetadata metadata;
    metadata.audioDuration = std::nan("");
    EXPECT_THROW(await(manager.save(makeRecord("nan", std::nullopt, 0, metadata))), TranscriptionMetadataEncodingError);
    EXPECT_TRUE(await(manager.fetchAll()).empty());
}

TEST_F(DatabaseManagerTest, UpdateRewritesTheRecordAndItsIndex) {
    DatabaseManager manager(path);
    auto record = makeRecord("original words", std::string("old cleaned"), 0);
    await(manager.save(record));
    record.processedText = "fresh cleaned";
    record.createdAt = test::instantAt(5);
    await(manager.update(record));
    EXPECT_THAT(await(manager.fetchAll()), ElementsAre(record));
    EXPECT_THAT(await(manager.search("fresh")), ElementsAre(record));
    EXPECT_TRUE(await(manager.search("old")).empty());
    EXPECT_THROW(await(manager.update(makeRecord("never saved", std::nullopt, 1))), DatabaseRecordNotFoundError);
}

TEST_F(DatabaseManagerTest, DeletesByIdAllAndBeforeAnInstant) {
    DatabaseManager manager(path);
    auto a = makeRecord("a", std::nullopt, 10);
    auto b = makeRecord("b", std::nullopt, 20);
    auto c = makeRecord("c", std::nullopt, 30);
    for (const auto& r : {a, b, c}) await(manager.save(r));
    await(manager.deleteRecord(UUID::random())); // no such row: still fine
    await(manager.deleteRecord(a.id));
    EXPECT_THAT(await(manager.fetchAll()), ElementsAre(c, b));
    await(manager.deleteAll(test::instantAt(30))); // strictly before
    EXPECT_THAT(await(manager.fetchAll()), ElementsAre(c));
    EXPECT_TRUE(await(manager.search("b")).empty());
    await(manager.deleteAll());
    EXPECT_TRUE(await(manager.fetchAll()).empty());
    executeBehindTheBack(path, "INSERT INTO transcriptions_fts(transcriptions_fts) VALUES('integrity-check')");
}

TEST_F(DatabaseManagerTest, SearchFindsAnyWordInEitherTextNewestFirst) {
    DatabaseManager manager(path);
    auto oldest = makeRecord("Meeting notes", std::nullopt, 1);
    auto middle = makeRecord("grocery list", std::string("Grocery list: Crème fraîche"), 2);
    auto newest = makeRecord("call about the MEETING", std::string("Call about the meeting."), 3);
    auto other = makeRecord("nothing relevant", std::nullopt, 4);
    for (const auto& r : {oldest, middle, newest, other}) await(manager.save(r));
    EXPECT_THAT(await(manager.search("meeting, Crème")), ElementsAre(newest, middle, oldest));
    EXPECT_THAT(await(manager.search("CREME")), ElementsAre(middle)); // the index folds case and diacritics
    EXPECT_THAT(await(manager.search("fraiche")), ElementsAre(middle));
    EXPECT_TRUE(await(manager.search("")).empty());
    EXPECT_TRUE(await(manager.search("  ,.;!? ")).empty());
}

TEST_F(DatabaseManagerTest, ALongQueryListsInTheOrderOfAShortOne) {
    { DatabaseManager create(path); }
    // The newest instant is stored as seconds, which SQLite orders before
    // every text, so it comes last in both.
    executeBehindTheBack(path, "INSERT INTO transcriptions VALUES (randomblob(16), 'alpha three', NULL, '" +
                                   DatabaseDateFormat::format(test::instantAt(3)) + "', NULL);"
                               "INSERT INTO transcriptions VALUES (randomblob(16), 'alpha nine', NULL, " +
                                   std::to_string(1735689600 + 9) + ", NULL);"
                               "INSERT INTO transcriptions VALUES (randomblob(16), 'alpha five', NULL, '" +
                                   DatabaseDateFormat::format(test::instantAt(5)) + "', NULL);");
    DatabaseManager manager(path);
    std::string longQuery;
    for (std::size_t i = 0; i <= FTS5Pattern::maximumTokensPerPart; ++i) longQuery += "w" + std::to_string(i) + " ";
    longQuery += "alpha";
    ASSERT_GT(FTS5Pattern::matchingAnyToken(longQuery)->parts().size(), 1u);
    const std::vector<std::string> expected{"alpha five", "alpha three", "alpha nine"};
    EXPECT_EQ(rawTexts(await(manager.search("alpha"))), expected);
    EXPECT_EQ(rawTexts(await(manager.search(longQuery))), expected);
    EXPECT_EQ(rawTexts(await(manager.fetchAll())), expected);
}

TEST_F(DatabaseManagerTest, NoQueryChangesTheSQLOrRaisesAnFTSError) {
    DatabaseManager manager(path);
    auto secret = makeRecord("the secret plan", std::string("The Secret Plan."), 1);
    auto start = makeRecord("start of the day", std::nullopt, 2);
    auto column = makeRecord("rawtext column name", std::string("near miss"), 3);
    auto drop = makeRecord("drop table tonight", std::nullopt, 4);
    for (const auto& r : {secret, start, column, drop}) await(manager.save(r));

    std::string distinctWords;
    for (int i = 0; distinctWords.size() < (1 << 20); ++i) distinctWords += "q" + std::to_string(i) + " ";
    std::string repeated;
    while (repeated.size() < (1 << 20)) repeated += "filler ";

    struct Case {
        std::string query;
        std::vector<TranscriptionRecord> expected;
    };
    const Case cases[] = {
        {"x'); DROP TABLE transcriptions; --", {drop}},
        {"\" OR 1=1 --", {}},
        {"rawText:secret", {column, secret}}, // a column filter becomes two words
        {"{processedText}: miss", {column}},
        {"NEAR(drop table, 1)", {drop, column}},
        {"secret AND NOT plan", {secret}},
        {"secret NOT plan", {secret}},
        {"^start*", {start}},
        {"sta*", {}}, // no prefix search
        {"\"unbalanced", {}},
        {"(((", {}},
        {")) OR ((", {}},
        {"*", {}},
        {std::string("sec\0ret", 7), {}},
        {std::string("secret\0", 7), {secret}},
        {"secret " + repeated, {secret}},
        {distinctWords + "tonight", {drop}},
    };
    for (const auto& c : cases) {
        std::vector<TranscriptionRecord> found;
        ASSERT_NO_THROW(found = await(manager.search(c.query))) << c.query.substr(0, 60);
        EXPECT_EQ(found, c.expected) << c.query.substr(0, 60);
    }
    EXPECT_EQ(await(manager.fetchAll()).size(), 4u);
}

TEST_F(DatabaseManagerTest, AnUnreadableRowHidesOnlyWhatCannotBeRead) {
    DatabaseManager manager(path);
    auto good = makeRecord("good", std::nullopt, 1, TranscriptionMetadata{});
    await(manager.save(good));
    executeBehindTheBack(path, R"(
        INSERT INTO transcriptions VALUES (X'00112233445566778899AABBCCDDEEFF', 'broken json', NULL,
                                           '2025-01-01 00:00:02.000', 'not json');
        INSERT INTO transcriptions VALUES (X'00112233445566778899AABBCCDDEE00', 'wrong type', NULL,
                                           '2025-01-01 00:00:03.000', '{"isCoreML":1,"engine":"x"}');
        INSERT INTO transcriptions VALUES ('00112233-4455-6677-8899-aabbccddee01', 'text id', NULL,
                                           '2025-01-01T00:00:04', '{"engine":"whisper","extra":1}');
        INSERT INTO transcriptions VALUES ('not a uuid', 'bad id', NULL, '2025-01-01 00:00:05.000', NULL);
        INSERT INTO transcriptions VALUES (X'00112233445566778899AABBCCDDEE02', 'bad date', NULL, 'yesterday', NULL);
        INSERT INTO transcriptions VALUES (X'00112233445566778899AABBCCDDEE03', 'seconds', NULL, 1735689606.5, NULL);
    )");
    auto records = await(manager.fetchAll());
    // SQLite orders text after numbers, so the instant given in seconds comes last.
    ASSERT_THAT(rawTexts(records), ElementsAre("text id", "wrong type", "broken json", "good", "seconds"));
    EXPECT_EQ(records[0].id, *UUID::parse("00112233-4455-6677-8899-AABBCCDDEE01"));
    ASSERT_TRUE(records[0].metadata);
    EXPECT_EQ(records[0].metadata->engine, "whisper");
    EXPECT_EQ(records[0].createdAt, test::instantAt(4));
    EXPECT_EQ(records[1].metadata, std::nullopt);
    EXPECT_EQ(records[2].metadata, std::nullopt);
    EXPECT_EQ(records[3], good);
    EXPECT_EQ(records[4].createdAt, test::instantAt(6, 500));
    EXPECT_THAT(await(manager.search("broken")), ElementsAre(records[2]));
    std::string text = log.app();
    EXPECT_THAT(text, HasSubstr("[WARNING] DatabaseManager: Ignoring unreadable metadata of record "
                                "00112233-4455-6677-8899-AABBCCDDEEFF"));
    EXPECT_THAT(text, HasSubstr("[WARNING] DatabaseManager: Ignoring unreadable metadata of record "
                                "00112233-4455-6677-8899-AABBCCDDEE00"));
    EXPECT_THAT(text, HasSubstr("[WARNING] DatabaseManager: Skipping an unreadable history row"));
}

// Every page of a search is the same slice of the search's own list: equal
// instants, instants in seconds, unreadable rows and metadata, a long query
// of several parts, hostile queries, and writes between two pages by this
// manager or another connection.
TEST_F(DatabaseManagerTest, ASearchPageIsTheSliceOfTheSearchAtItsOffset) {
    DatabaseManager manager(path);
    for (int i = 0; i < 12; ++i) {
        // Pairs of equal instants, saved out of their order.
        const int at = (i * 7) % 12 / 2;
        await(manager.save(makeRecord("alpha entry " + std::to_string(i), std::nullopt, at)));
    }
    await(manager.save(makeRecord("beta only", std::string("Beta only."), 20)));
    executeBehindTheBack(path, R"(
        INSERT INTO transcriptions VALUES (X'00112233445566778899AABBCCDDEEFF', 'alpha broken json', NULL,
                                           '2025-01-01 00:00:02.500', 'not json');
        INSERT INTO transcriptions VALUES ('not a uuid', 'alpha bad id', NULL, '2025-01-01 00:00:05.000', NULL);
        INSERT INTO transcriptions VALUES (X'00112233445566778899AABBCCDDEE02', 'alpha bad date', NULL, 'yesterday', NULL);
        INSERT INTO transcriptions VALUES (X'00112233445566778899AABBCCDDEE03', 'alpha seconds', NULL, 1735689606.5, NULL);
    )");
    std::string longQuery;
    for (std::size_t i = 0; i <= FTS5Pattern::maximumTokensPerPart; ++i) longQuery += "w" + std::to_string(i) + " ";
    longQuery += "alpha beta";
    ASSERT_GT(FTS5Pattern::matchingAnyToken(longQuery)->parts().size(), 1u);
    auto slices = [&](const std::string& query) {
        SCOPED_TRACE(query.substr(0, 60));
        const auto all = await(manager.search(query));
        for (std::size_t limit : {std::size_t{1}, std::size_t{3}, std::size_t{5}, all.size() + 1}) {
            for (std::size_t offset = 0; offset <= all.size() + 1; offset += limit) {
                const auto from = std::min(offset, all.size());
                const std::vector<TranscriptionRecord> expected(all.begin() + static_cast<std::ptrdiff_t>(from),
                                                                all.begin() + static_cast<std::ptrdiff_t>(
                                                                                  std::min(from + limit, all.size())));
                EXPECT_EQ(await(manager.searchPage(query, offset, limit)), expected)
                    << "offset " << offset << ", limit " << limit;
            }
        }
        EXPECT_TRUE(await(manager.searchPage(query, 0, 0)).empty());
        return all.size();
    };
    EXPECT_EQ(slices("alpha"), 14u) << "twelve saved, one without metadata, one given in seconds";
    EXPECT_EQ(slices("beta alpha"), 15u);
    EXPECT_EQ(slices(longQuery), 15u);
    for (const auto* query : {"", " ,.;!? ", "x'); DROP TABLE transcriptions; --", "\" OR 1=1 --", "rawText:alpha",
                              "NEAR(alpha entry, 1)", "alpha NOT entry", "^alp*", "(((", "*"}) {
        slices(query);
    }

    // A write of this manager, then one of another connection, each shows on
    // the next first page.
    const auto newest = makeRecord("alpha newest", std::nullopt, 30);
    await(manager.save(newest));
    EXPECT_THAT(await(manager.searchPage("alpha", 0, 1)), ElementsAre(newest));
    executeBehindTheBack(path, "INSERT INTO transcriptions VALUES (X'00112233445566778899AABBCCDDEE04', "
                               "'alpha from elsewhere', NULL, '2025-01-01 00:01:00.000', NULL)");
    EXPECT_THAT(rawTexts(await(manager.searchPage("alpha", 0, 2))), ElementsAre("alpha from elsewhere", "alpha newest"));
    await(manager.deleteRecord(newest.id));
    EXPECT_THAT(rawTexts(await(manager.searchPage("alpha", 0, 2))),
                ElementsAre("alpha from elsewhere", rawTexts(await(manager.search("alpha")))[1]));
    EXPECT_EQ(slices("alpha"), 15u);
}

// Drives a manager on a manual executor, so every step of a subscription can
// be seen.
class HistoryUpdatesTest : public DatabaseManagerTest {
protected:
    concurrency::ManualExecutor manual;

    template <class T>
    void run(concurrency::Task<T> task) {
        auto handle = concurrency::spawn(manual, std::move(task));
        manual.runUntilIdle();
        ASSERT_TRUE(handle.isDone());
    }
    template <class T>
    T value(concurrency::Task<T> task) {
        auto handle = concurrency::spawn(manual, std::move(task));
        manual.runUntilIdle();
        return handle.get();
    }

    // Counts the signals of one stream until cancelled.
    struct Counter {
        int signals = 0;
        concurrency::TaskHandle<void> consumer;
    };
    std::unique_ptr<Counter> subscribe(DatabaseManager& manager) {
        auto counter = std::make_unique<Counter>();
        auto* c = counter.get();
        auto consume = [c, stream = manager.historyUpdates()]() mutable -> concurrency::Task<void> {
            while (auto signal = co_await stream.next()) ++c->signals;
        };
        counter->consumer = concurrency::spawn(manual, std::move(consume));
        manual.runUntilIdle();
        return counter;
    }
};

TEST_F(HistoryUpdatesTest, ASubscriberHearsOnceAtOnceAndOnceAfterEachSuccessfulWrite) {
    DatabaseManager manager(path, &manual);
    auto first = subscribe(manager);
    auto second = subscribe(manager);
    EXPECT_EQ(first->signals, 1);
    EXPECT_EQ(second->signals, 1);

    auto record = makeRecord("one", std::nullopt, 1);
    run(manager.save(record));
    EXPECT_EQ(first->signals, 2);
    record.processedText = "One.";
    run(manager.update(record));
    EXPECT_EQ(first->signals, 3);
    run(manager.deleteRecord(UUID::random())); // removes nothing, still a write
    EXPECT_EQ(first->signals, 4);
    run(manager.deleteAll(test::instantAt(0)));
    EXPECT_EQ(first->signals, 5);

    run(manager.save(record)); // the id is taken: fails, no signal
    run(manager.update(makeRecord("missing", std::nullopt, 2)));
    EXPECT_EQ(first->signals, 5);
    run(manager.deleteAll());
    EXPECT_EQ(first->signals, 6);
    EXPECT_EQ(second->signals, 6);

    first->consumer.cancel();
    manual.runUntilIdle();
    EXPECT_EQ(value(manager.historyUpdateSubscriberCount()), 1u);
    run(manager.deleteAll());
    EXPECT_EQ(first->signals, 6);
    EXPECT_EQ(second->signals, 7);
    second->consumer.cancel();
    manual.runUntilIdle();
    EXPECT_EQ(value(manager.historyUpdateSubscriberCount()), 0u);
}

TEST_F(HistoryUpdatesTest, AnUnavailableHistoryStillGreetsItsSubscribers) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << std::string(4096, 'g');
    std::ofstream(path + "-wal", std::ios::binary) << "wal";
    auto manager = DatabaseManager::recovering(path, &manual);
    ASSERT_FALSE(manager->isAvailable());
    auto counter = subscribe(*manager);
    EXPECT_EQ(counter->signals, 1);
    run(manager->save(makeRecord("x", std::nullopt, 1)));
    run(manager->deleteAll());
    EXPECT_EQ(counter->signals, 1);
    counter->consumer.cancel();
    manual.runUntilIdle();
}

TEST_F(HistoryUpdatesTest, AStreamDroppedAtOnceLeavesNothingBehind) {
    DatabaseManager manager(path, &manual);
    { auto dropped = manager.historyUpdates(); }
    manual.runUntilIdle();
    EXPECT_EQ(value(manager.historyUpdateSubscriberCount()), 0u);
    EXPECT_EQ(value(manager.terminatedHistoryUpdateCount()), 0u);
    run(manager.deleteAll()); // nobody left to signal
}

TEST_F(HistoryUpdatesTest, AStreamOutlivingItsManagerEnds) {
    auto manager = std::make_unique<DatabaseManager>(path, &manual);
    auto counter = subscribe(*manager);
    manager.reset();
    manual.runUntilIdle();
    EXPECT_TRUE(counter->consumer.isDone());
    EXPECT_EQ(counter->signals, 1);
}

TEST_F(DatabaseManagerTest, AGarbageFileIsQuarantinedAndReplaced) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << std::string(4096, 'g');
    auto manager = DatabaseManager::recovering(path);
    ASSERT_TRUE(manager->isAvailable());
    EXPECT_TRUE(await(manager->fetchAll()).empty());
    await(manager->save(makeRecord("after recovery", std::nullopt, 1)));

    std::vector<fs::path> quarantines;
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
        if (entry.path().filename().string().rfind("history-quarantine-", 0) == 0) quarantines.push_back(entry.path());
    }
    ASSERT_EQ(quarantines.size(), 1u);
    auto id = quarantines[0].filename().string().substr(std::string("history-quarantine-").size());
    ASSERT_TRUE(UUID::parse(id));
    EXPECT_EQ(UUID::parse(id)->uuidString(), id); // upper case
    std::ifstream kept(quarantines[0] / "history.db", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), std::string(4096, 'g'));
    std::ifstream note(quarantines[0] / "diagnostic.txt");
    std::string diagnostic(std::istreambuf_iterator<char>(note), {});
    EXPECT_EQ(diagnostic.rfind("History database unavailable at " + path + ": ", 0), 0u);
    EXPECT_THAT(diagnostic, HasSubstr(". Quarantine: " + quarantines[0].string()));
    EXPECT_EQ(manager->startupDiagnostic(), diagnostic);
    EXPECT_THAT(log.app(), HasSubstr("[ERROR] DatabaseManager: " + diagnostic + ". Created fresh persistent history."));
}

TEST_F(DatabaseManagerTest, AGarbageFileWithASidecarLeavesTheHistoryUnavailable) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << std::string(4096, 'g');
    std::ofstream(path + "-journal", std::ios::binary) << "journal";
    auto manager = DatabaseManager::recovering(path);
    EXPECT_FALSE(manager->isAvailable());
    ASSERT_TRUE(manager->startupDiagnostic());
    const std::string diagnostic = *manager->startupDiagnostic();
    EXPECT_EQ(diagnostic.rfind("History database unavailable at " + path + ": SQLite error 26", 0), 0u) << diagnostic;
    try {
        await(manager->fetchAll());
        FAIL() << "an unavailable history answered";
    } catch (const DatabaseManager::HistoryUnavailable& error) {
        EXPECT_EQ(error.errorDescription(), diagnostic);
        EXPECT_EQ(error.description(), diagnostic);
    }
    EXPECT_THROW(await(manager->search("")), DatabaseManager::HistoryUnavailable);
    EXPECT_THROW(await(manager->save(makeRecord("x", std::nullopt, 0))), DatabaseManager::HistoryUnavailable);
    EXPECT_THROW(await(manager->deleteAll()), DatabaseManager::HistoryUnavailable);
    std::ifstream still(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(still), {}), std::string(4096, 'g'));
    EXPECT_THAT(log.app(), HasSubstr("DatabaseManager: " + diagnostic +
                                     ". History operations disabled; retry on next launch.\n"));
}

TEST_F(DatabaseManagerTest, AFailedQuarantineLeavesWhatItDidAndTheHistoryUnavailable) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << std::string(4096, 'g');
    test::FakeFileManager files;
    files.onMove = [](const fs::path&, const fs::path&) { throw FileManagerError(EACCES, "move refused"); };
    auto manager = DatabaseManager::recovering(path, nullptr, &files);
    EXPECT_FALSE(manager->isAvailable());
    ASSERT_TRUE(manager->startupDiagnostic());
    const std::string diagnostic = *manager->startupDiagnostic();
    auto quarantineAt = diagnostic.find(". Quarantine: ");
    auto failedAt = diagnostic.find(". Recovery failed: move refused");
    ASSERT_NE(quarantineAt, std::string::npos) << diagnostic;
    ASSERT_NE(failedAt, std::string::npos) << diagnostic;
    fs::path quarantine = diagnostic.substr(quarantineAt + 14, failedAt - quarantineAt - 14);
    EXPECT_EQ(test::readText(quarantine / "diagnostic.txt"), diagnostic.substr(0, failedAt));
    EXPECT_EQ(test::readText(path), std::string(4096, 'g'));
    EXPECT_THROW(await(manager->fetchAll()), DatabaseManager::HistoryUnavailable);
}

TEST_F(DatabaseManagerTest, AFolderThatCannotBeMadeLeavesTheHistoryUnavailable) {
    std::ofstream(folder / "blocker") << "a file where a folder should be";
    auto blocked = (folder / "blocker" / "history.db").string();
    auto manager = DatabaseManager::recovering(blocked);
    EXPECT_FALSE(manager->isAvailable());
    EXPECT_EQ(manager->path(), blocked);
    EXPECT_THROW(await(manager->fetchAll()), DatabaseManager::HistoryUnavailable);
}

// Fills a history with enough rows to span many pages, then damages every
// page after the first in place (the header and the schema stay readable,
// so the file still opens). `bumpChangeCounter` also changes the header's
// change counter, as a writer would, so an open connection drops its cache.
void damageInnerPages(const std::string& path, bool bumpChangeCounter) {
    const auto bytes = test::readText(path);
    std::string damaged = bytes;
    const std::size_t pageSize = 4096;
    ASSERT_GT(damaged.size(), 8 * pageSize);
    for (std::size_t page = 1; page * pageSize < damaged.size(); ++page) {
        damaged.replace(page * pageSize, 16, std::string(16, '\xFF'));
    }
    if (bumpChangeCounter) damaged[27] = static_cast<char>(damaged[27] + 1);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
}

void fillHistory(const std::string& path) {
    DatabaseManager manager(path);
    for (int i = 0; i < 60; ++i) {
        await(manager.save(makeRecord("record " + std::to_string(i) + " " + std::string(900, 'w'), std::nullopt, i)));
    }
}

std::vector<fs::path> quarantinesBeside(const std::string& path) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
        if (entry.path().filename().string().rfind("history-quarantine-", 0) == 0) found.push_back(entry.path());
    }
    return found;
}

TEST_F(DatabaseManagerTest, AFileWithDamagedPagesIsQuarantinedUnchangedAndReplaced) {
    fillHistory(path);
    damageInnerPages(path, false);
    const std::string damaged = test::readText(path);
    auto manager = DatabaseManager::recovering(path);
    ASSERT_TRUE(manager->isAvailable());
    EXPECT_TRUE(await(manager->fetchAll()).empty());
    await(manager->save(makeRecord("after recovery", std::nullopt, 1)));

    const auto quarantines = quarantinesBeside(path);
    ASSERT_EQ(quarantines.size(), 1u);
    EXPECT_EQ(test::readText(quarantines[0] / "history.db"), damaged) << "the user's file is kept byte for byte";
    ASSERT_TRUE(manager->startupDiagnostic());
    EXPECT_EQ(manager->startupDiagnostic()->rfind("History database unavailable at " + path + ": ", 0), 0u);
    EXPECT_THAT(*manager->startupDiagnostic(), HasSubstr("malformed"));
    EXPECT_EQ(test::readText(quarantines[0] / "diagnostic.txt"), *manager->startupDiagnostic());
}

TEST_F(DatabaseManagerTest, AFileWithDamagedPagesAndASidecarLeavesTheHistoryUnavailable) {
    fillHistory(path);
    damageInnerPages(path, false);
    const std::string damaged = test::readText(path);
    std::ofstream(path + "-journal", std::ios::binary) << "journal";
    auto manager = DatabaseManager::recovering(path);
    EXPECT_FALSE(manager->isAvailable());
    ASSERT_TRUE(manager->startupDiagnostic());
    EXPECT_THAT(*manager->startupDiagnostic(), HasSubstr("malformed"));
    EXPECT_THROW(await(manager->save(makeRecord("lost?", std::nullopt, 0))), DatabaseManager::HistoryUnavailable);
    EXPECT_TRUE(quarantinesBeside(path).empty());
    EXPECT_EQ(test::readText(path), damaged);
}

TEST_F(DatabaseManagerTest, DamageFoundLaterMakesTheHistoryUnavailableAndSaysSo) {
    fillHistory(path);
    auto manager = DatabaseManager::recovering(path);
    ASSERT_TRUE(manager->isAvailable());
    damageInnerPages(path, true);
    try {
        await(manager->fetchAll());
        FAIL() << "a damaged history answered";
    } catch (const DatabaseManager::HistoryUnavailable& error) {
        EXPECT_EQ(error.description().rfind("History database unavailable at " + path + ": ", 0), 0u)
            << error.description();
    }
    EXPECT_FALSE(manager->isAvailable());
    // Every later operation says the same, instead of failing each on its own.
    EXPECT_THROW(await(manager->save(makeRecord("next dictation", std::nullopt, 99))),
                 DatabaseManager::HistoryUnavailable);
    EXPECT_THROW(await(manager->search("record")), DatabaseManager::HistoryUnavailable);
    EXPECT_THAT(log.app(), HasSubstr(". History operations disabled; retry on next launch.\n"));
}

// Another process holds the file's write lock for a moment (a second
// instance saving, a backup tool): our operations wait for it.
TEST_F(DatabaseManagerTest, ALockHeldByAnotherConnectionIsWaitedFor) {
    auto manager = DatabaseManager::recovering(path);
    await(manager->save(makeRecord("before", std::nullopt, 0)));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // Takes the write lock on the other connection and lets it go after a
    // moment, from another thread.
    auto holdTheLock = [other] {
        EXPECT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        return std::thread([other] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        });
    };
    std::thread writer = holdTheLock();
    EXPECT_NO_THROW(await(manager->save(makeRecord("while locked", std::nullopt, 1))));
    writer.join();
    std::thread reader = holdTheLock();
    std::vector<TranscriptionRecord> records;
    EXPECT_NO_THROW(records = await(manager->fetchAll()));
    reader.join();
    sqlite3_close(other);
    EXPECT_EQ(rawTexts(records), (std::vector<std::string>{"while locked", "before"}));
}

TEST_F(DatabaseManagerTest, ASmallHistoryWithALargeRowidReservesLittle) {
    {
        DatabaseManager manager(path);
        await(manager.save(makeRecord("far away", std::nullopt, 0)));
    }
    executeBehindTheBack(path, "UPDATE transcriptions SET rowid = 1099511627776");
    DatabaseManager manager(path);
    const auto records = await(manager.fetchAll());
    ASSERT_EQ(rawTexts(records), std::vector<std::string>{"far away"});
    EXPECT_LT(records.capacity(), 16u) << "room was reserved for rows that do not exist";
}

} // namespace
} // namespace voxlet
