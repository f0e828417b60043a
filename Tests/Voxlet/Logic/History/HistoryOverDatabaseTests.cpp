/*
 * Runs the history reducer over a database file in a fresh folder and checks both the page's state
 * and the rows behind it. A test calls open(), sends view or search actions to the store, and
 * drives the manual main executor until the state meets a condition. Saves go through a copy of
 * the client the store uses, so a write reaches the page as one made elsewhere in the program
 * would. Damage to the file has to be done before open(), which creates the manager over it.
 */
#include "Voxlet/Logic/History/HistoryFeature.hpp"

#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/DatabaseClient.hpp"
#include "Voxlet/Logic/History/HistoryCalendar.hpp"

#include "VoxletCore/Foundation/Config.hpp"

#include "Support/FaultRecorder.hpp"
#include "Support/TestEnvironment.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

namespace fs = std::filesystem;
using concurrency::MainActor;
using Feature = HistoryFeature;
using PageStore = Store<Feature::State, Feature::Action>;
using Instant = TranscriptionRecord::Instant;

// Times are minutes after midnight on 10 March 2026, so a test fixes the order by its numbers. The
// page lists the newest first: records at 1 and 2 come back as 2, 1.
TranscriptionRecord record(std::string raw, std::optional<std::string> processed, int minutes) {
    return TranscriptionRecord(UUID::random(), std::move(raw), std::move(processed),
                               Instant(std::chrono::sys_days{std::chrono::year{2026} / 3 / 10}) +
                                   std::chrono::minutes(minutes),
                               std::nullopt);
}

std::vector<std::string> texts(const std::vector<TranscriptionRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.rawText);
    return out;
}

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The History page's reducer in a store over the live client of a real
// history file, as the program runs it.
class HistoryOverDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before anything else, because open(), await() and settle() rely on work
        // staying queued until the test drives it.
        main = MainActor::installManual();
        folder = voxlet::test::freshFolder("history-db");
        path = (folder / "history.db").string();
    }
    void TearDown() override {
        // The page is null when a test stops before open(). Otherwise it is told to disappear and
        // then destroyed, and the last run drains what it left queued while the client and
        // database still exist.
        if (page) page->send(Feature::view(Feature::View::OnDisappear{}));
        page.reset();
        main->runUntilIdle();
    }

    void open() {
        database = DatabaseManager::recovering(path);
        client = DatabaseClient::live(database);
        // The store's closure gets a copy of the client, so it does not depend on the fixture's
        // member.
        auto c = client;
        page = std::make_unique<PageStore>(Feature::State{}, reducer(Feature{}), [c](DependencyValues& values) {
            values.set<DatabaseClient>(c);
            values.set<SettingsClient>(SettingsClient::testValue());
            values.set<HistoryCalendarKey>(HistoryCalendarKey::testValue());
        });
    }

    // Lets a plain test body wait for a coroutine by spawning it on the main executor and driving
    // that for up to ten seconds. The page's own work shares the executor, so its state may change
    // during the call.
    template <class T>
    T await(concurrency::Task<T> task) {
        auto handle = concurrency::spawn(MainActor::executor(), [&task]() { return std::move(task); });
        EXPECT_TRUE(main->runUntil([&] { return handle.isDone(); }, std::chrono::seconds(10)));
        return handle.get();
    }

    bool settle(const std::function<bool(const Feature::State&)>& until) {
        return main->runUntil([&] { return until(page->state()); }, std::chrono::seconds(10));
    }

    // Members are destroyed in reverse order, so this one outlives the page, the client and the
    // database.
    voxlet::testing::FailOnFaults failOnFaults;
    std::shared_ptr<concurrency::ManualExecutor> main;
    fs::path folder;
    std::string path;
    std::shared_ptr<DatabaseManager> database;
    DatabaseClient client;
    std::unique_ptr<PageStore> page;
};

TEST_F(HistoryOverDatabaseTest, ARecordSavedThroughTheClientAppearsOnTheOpenPageWithNoUserAction) {
    open();
    await(client.save(record("first dictation", std::nullopt, 1)));
    page->send(Feature::view(Feature::View::OnAppear{}));
    ASSERT_TRUE(settle([](const auto& s) { return !s.isLoading; }));
    EXPECT_EQ(texts(page->state().records), (std::vector<std::string>{"first dictation"}));

    // The session writes while the page is open.
    await(client.save(record("second dictation", std::string("Second dictation."), 2)));
    ASSERT_TRUE(settle([](const auto& s) { return s.records.size() == 2; }));
    EXPECT_EQ(texts(page->state().records), (std::vector<std::string>{"second dictation", "first dictation"}));
    EXPECT_EQ(page->state().unavailableDescription, std::nullopt);

    // And while a search is shown, the search is what is read again.
    page->send(Feature::bindSearchQuery("dictation"));
    // This record lacks the searched word. Four records are stored after the next save, but only
    // three match, so a reload of the whole list would fail the checks below.
    await(client.save(record("third note", std::nullopt, 3)));
    await(client.save(record("third dictation", std::nullopt, 4)));
    ASSERT_TRUE(settle([](const auto& s) { return s.records.size() == 3; }));
    EXPECT_EQ(texts(page->state().records),
              (std::vector<std::string>{"third dictation", "second dictation", "first dictation"}));
}

TEST_F(HistoryOverDatabaseTest, WhatTheUserTypesIsSearchedForLiterallyNeverAsSearchSyntax) {
    open();
    auto quoted = record("she said \"hello\" twice", std::nullopt, 1);
    auto star = record("start the engine", std::nullopt, 2);
    auto near = record("near the door", std::string("Near the door."), 3);
    auto flag = record("press x to skip", std::nullopt, 4);
    auto other = record("nothing else here", std::nullopt, 5);
    for (const auto& r : {quoted, star, near, flag, other}) await(client.save(r));
    page->send(Feature::view(Feature::View::OnAppear{}));
    ASSERT_TRUE(settle([](const auto& s) { return s.records.size() == 5; }));

    struct Case {
        std::string query;
        std::vector<std::string> found;
    };
    // Punctuation and operators carry no meaning, and letter case does not matter: NEAR( finds
    // "near the door". A record need not hold all that was typed either: "NEAR(door, 1)" finds
    // that same record, which has no 1.
    const std::vector<Case> cases = {
        {"\"hello\"", {quoted.rawText}},
        {"\"hello", {quoted.rawText}},
        {"sta*", {}},           // no prefix search
        {"*", {}},
        {"NEAR(", {near.rawText}},
        {"NEAR(door, 1)", {near.rawText}},
        {"-x", {flag.rawText}}, // not "everything without x"
        {"else AND NOT here", {other.rawText}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        page->send(Feature::bindSearchQuery(c.query));
        // The list starts at five, so another size means the search has answered. The second half
        // is for a case that expects all five, where the size would not change.
        ASSERT_TRUE(settle([&](const auto& s) { return s.records.size() != 5 || c.found.size() == 5; }));
        main->runUntilIdle();
        EXPECT_EQ(texts(page->state().records), c.found);
        EXPECT_EQ(page->state().unavailableDescription, std::nullopt);
        // Back to everything between cases.
        page->send(Feature::bindSearchQuery(""));
        // The next case's wait relies on starting from five; with this case's shorter list still
        // shown it would end at once.
        ASSERT_TRUE(settle([](const auto& s) { return s.records.size() == 5; }));
    }
}

// Fills the file with enough rows to span many pages, then overwrites the
// start of every page but the first (the header stays readable).
void damage(const std::string& path) {
    {
        // The inner block destroys the manager before the file is read and rewritten below.
        DatabaseManager manager(path);
        // Sixty rows of over 900 characters come to more than 54,000 bytes, which is at least
        // thirteen pages of 4096.
        for (int i = 0; i < 60; ++i) {
            auto handle = concurrency::spawn(MainActor::executor(), [&]() {
                return manager.save(record("record " + std::to_string(i) + " " + std::string(900, 'w'), std::nullopt, i));
            });
            MainActor::executor().manualDriver()->runUntil([&] { return handle.isDone(); }, std::chrono::seconds(10));
        }
    }
    std::string bytes = readBytes(path);
    // Starting at 1 leaves bytes 0 to 4095 alone; the writes land at 4096, 8192 and so on. Sixteen
    // bytes replace sixteen, so the pages stay where they were.
    for (std::size_t page = 1; page * 4096 < bytes.size(); ++page) bytes.replace(page * 4096, 16, std::string(16, '\xFF'));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(HistoryOverDatabaseTest, AnUnreadableHistoryShowsAnEmptyListAndTheDatabasesReason) {
    damage(path);
    // A journal beside it: the file is not replaced, so the history stays unavailable.
    std::ofstream(path + "-journal", std::ios::binary) << "journal";
    open();
    ASSERT_FALSE(database->isAvailable());
    page->send(Feature::view(Feature::View::OnAppear{}));
    ASSERT_TRUE(settle([](const auto& s) { return !s.isLoading; }));
    EXPECT_TRUE(page->state().records.empty());
    ASSERT_TRUE(page->state().unavailableDescription);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // the database's own reason follows the prefix.
    EXPECT_EQ(page->state().unavailableDescription->rfind("History database unavailable at " + path + ": ", 0), 0u)
        << *page->state().unavailableDescription;
    EXPECT_NE(page->state().unavailableDescription->find("malformed"), std::string::npos);
}

// The damage is the same as in the test above, but with no journal beside the file the manager
// recovers and the page shows no reason.
TEST_F(HistoryOverDatabaseTest, ADamagedFileThatWasSetAsideReadsAsAnEmptyHistory) {
    damage(path);
    open();
    ASSERT_TRUE(database->isAvailable());
    page->send(Feature::view(Feature::View::OnAppear{}));
    ASSERT_TRUE(settle([](const auto& s) { return !s.isLoading; }));
    EXPECT_TRUE(page->state().records.empty());
    EXPECT_EQ(page->state().unavailableDescription, std::nullopt);
}

TEST_F(HistoryOverDatabaseTest, DeletingADaysRowAndClearingReachTheFile) {
    open();
    auto a = record("a words", std::nullopt, 1);
    auto b = record("b words", std::nullopt, 2);
    auto c = record("c words", std::nullopt, 3);
    for (const auto& r : {a, b, c}) await(client.save(r));
    page->send(Feature::view(Feature::View::OnAppear{}));
    ASSERT_TRUE(settle([](const auto& s) { return s.records.size() == 3; }));
    const auto day = Feature::groupedRecords(page->state().records, *HistoryCalendarKey::testValue()).front().day;
    // The 1 is a position among the day's rows, newest first: c, b, a. It therefore picks b, and c
    // and a remain.
    page->send(Feature::view(Feature::View::DeleteRecords{{1}, day}));
    ASSERT_TRUE(settle([](const auto& s) { return s.records.size() == 2; }));
    // Asks the client and not the page, since the page's list alone would not prove that the
    // stored row is gone.
    EXPECT_EQ(texts(await(client.fetchAll())), (std::vector<std::string>{"c words", "a words"}));
    page->send(Feature::view(Feature::View::ClearAllTriggered{}));
    ASSERT_TRUE(settle([](const auto& s) { return s.records.empty(); }));
    EXPECT_TRUE(await(client.fetchAll()).empty());
}

} // namespace
} // namespace voxlet::app::test
