#include "Voxlet/Logic/History/HistoryFeature.hpp"

#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Composable/TestStore.hpp"
#include "Voxlet/Logic/Composable/TextDiff.hpp"
#include "Voxlet/Logic/Dependencies/ClipboardClient.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/DatabaseClient.hpp"
#include "Voxlet/Logic/Dependencies/HUDClient.hpp"
#include "Voxlet/Logic/History/HistoryCalendar.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Support/FaultRecorder.hpp"
#include "Support/TestEnvironment.hpp"

#include "Concurrency/AsyncStream.hpp"
#include "Concurrency/MainActor.hpp"

#include <gtest/gtest.h>

#include <map>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

namespace fs = std::filesystem;
using concurrency::AsyncStream;
using concurrency::MainActor;
using concurrency::Task;
using Feature = HistoryFeature;
using Store = TestStore<Feature::State, Feature::Action>;
using View = Feature::View;
using Internal = Feature::Internal;
using Delegate = Feature::Delegate;
using Instant = TranscriptionRecord::Instant;
using Records = std::vector<TranscriptionRecord>;

// 2026-03-10 00:00 UTC plus hours; the test calendar is UTC.
Instant on(int day, int hour) {
    return Instant(std::chrono::sys_days{std::chrono::year{2026} / 3 / day} + std::chrono::hours(hour));
}

TranscriptionRecord record(std::string text, Instant at, std::optional<std::string> file = std::nullopt) {
    std::optional<TranscriptionMetadata> metadata;
    if (file) {
        metadata.emplace();
        metadata->sourceAudioFilename = file;
    }
    return TranscriptionRecord(UUID::random(), std::move(text), std::nullopt, at, std::move(metadata));
}

Feature::Action changed(std::string q) { return Feature::view(View::SearchQueryChanged{std::move(q)}); }
Feature::Action loaded(Records records, std::string q, std::optional<std::string> unavailable = std::nullopt) {
    return Feature::internal(Internal::RecordsLoadedForQuery{std::move(records), std::move(q), std::move(unavailable)});
}
Feature::Action updated() { return Feature::internal(Internal::HistoryUpdated{}); }

Task<Records> answer(Records records) { co_return records; }
Task<Records> fail(std::exception_ptr error) {
    std::rethrow_exception(error);
    co_return Records{};
}
Task<void> done() { co_return; }

// A history that answers from a list and keeps what the page asks of it.
struct FakeHistory {
    struct Calls {
        Records stored;
        std::exception_ptr readFailure;
        std::vector<std::string> reads; // "fetchAll" or "search:<q>"
        std::vector<UUID> deleted;
        int clears = 0;
        std::vector<AsyncStream<DatabaseClient::HistoryUpdate>::Continuation> feeds;
        std::vector<std::string> copied;
        std::vector<HUDEvent> notices;
    };
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();

    DatabaseClient client() const {
        auto c = testValue<DatabaseClient>();
        auto kept = calls;
        c.fetchAll = [kept] {
            kept->reads.push_back("fetchAll");
            return kept->readFailure ? fail(kept->readFailure) : answer(kept->stored);
        };
        c.search = [kept](std::string q) {
            kept->reads.push_back("search:" + q);
            if (kept->readFailure) return fail(kept->readFailure);
            // Blanks find nothing, as the real manager does.
            if (q.find_first_not_of(' ') == std::string::npos) return answer({});
            Records found;
            for (const auto& r : kept->stored) {
                if (r.rawText.find(q) != std::string::npos) found.push_back(r);
            }
            return answer(found);
        };
        c.deleteRecord = [kept](UUID id) {
            kept->deleted.push_back(id);
            return done();
        };
        c.deleteAll = [kept] {
            ++kept->clears;
            return done();
        };
        c.historyUpdates = [kept] {
            auto [stream, continuation] = AsyncStream<DatabaseClient::HistoryUpdate>::makeStream();
            kept->feeds.push_back(continuation);
            return std::move(stream);
        };
        return c;
    }
    ClipboardClient clipboard() const {
        auto c = testValue<ClipboardClient>();
        auto kept = calls;
        c.copyText = [kept](std::string text) {
            kept->copied.push_back(std::move(text));
            return done();
        };
        return c;
    }
    HUDClient hud() const {
        auto c = testValue<HUDClient>();
        auto kept = calls;
        c.show = [kept](HUDEvent event, std::optional<std::string>) { kept->notices.push_back(event); };
        return c;
    }
};

class HistoryFeatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        main = MainActor::installManual();
        file = voxlet::test::freshFolder("history-page") / "settings.json";
        settings = SettingsStore::open(file);
        config = Config::make(settings, std::nullopt, /*isMockMode=*/true, /*isRunningTests=*/true);
    }

    std::unique_ptr<Store> makeStore(Feature::State initial) {
        auto c = config;
        auto h = history;
        return std::make_unique<Store>(std::move(initial), reducer(Feature{}), [c, h](DependencyValues& values) {
            values.set<SettingsClient>(SettingsClient::live(c));
            values.set<DatabaseClient>(h.client());
            values.set<ClipboardClient>(h.clipboard());
            values.set<HUDClient>(h.hud());
        });
    }

    // A page that has loaded `records` for the empty query.
    Feature::State loadedState(Records records) {
        Feature::State state;
        state.records = std::move(records);
        state.isLoading = false;
        return state;
    }

    Feature::State stateFromSettings() {
        config->resetToDefaults(); // the settings as a start loads them from the store
        DependencyValues values(DependencyContext::test);
        values.set<SettingsClient>(SettingsClient::live(config));
        DependencyValues::Scope scope(values);
        return Feature::State::initial();
    }

    voxlet::testing::FailOnFaults failOnFaults;
    std::shared_ptr<concurrency::ManualExecutor> main;
    fs::path file;
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<Config> config;
    FakeHistory history;
};

// ---- Start, appearance and the change loop

struct InitialCase {
    const char* name;
    std::optional<std::string> storedJSON;
    bool enableHistory;
    bool debugLogging;
};

TEST_F(HistoryFeatureTest, TheSwitchAndDebugLoggingStartFromTheSettingsFileWithAbsentMeaningOnAndOff) {
    const std::vector<InitialCase> cases = {
        {"nothing stored", std::nullopt, true, false},
        {"history off, debug on", R"({"enableHistory": false, "enableDebugLogging": true})", false, true},
        {"numbers read as Booleans", R"({"enableHistory": 0, "enableDebugLogging": 1})", false, true},
        {"texts read as Booleans", R"({"enableHistory": "NO", "enableDebugLogging": "YES"})", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = voxlet::test::freshFolder("initial") / "settings.json";
        if (c.storedJSON) std::ofstream(path) << *c.storedJSON;
        config = Config::make(SettingsStore::open(path), std::nullopt, /*isMockMode=*/true, /*isRunningTests=*/true);
        const auto state = stateFromSettings();
        EXPECT_EQ(state.enableHistory, c.enableHistory);
        EXPECT_EQ(state.debugLoggingEnabled, c.debugLogging);
        EXPECT_TRUE(state.isLoading);
        EXPECT_TRUE(state.records.empty());
    }
}

TEST_F(HistoryFeatureTest, AppearingClearsTheQueryLoadsEverythingAndReloadsTheQueryOnEveryChangeSignal) {
    auto a = record("alpha one", on(10, 9));
    auto b = record("beta two", on(10, 8));
    history.calls->stored = {a, b};
    auto initial = loadedState({b});
    initial.searchQuery = "beta";
    auto store = makeStore(initial);
    config->enableDebugLogging = true;

    store->send(Feature::view(View::OnAppear{}), [](auto& s) {
        s.isLoading = true;
        s.debugLoggingEnabled = true;
    });
    store->receive(changed(""), [](auto& s) { s.searchQuery = ""; });
    store->receive(loaded({a, b}, ""), [&](auto& s) {
        s.records = {a, b};
        s.isLoading = false;
    });
    store->send(Feature::bindSearchQuery("alpha"), [](auto& s) { s.searchQuery = "alpha"; });
    store->receive(changed("alpha"));
    store->receive(loaded({a}, "alpha"), [&](auto& s) { s.records = {a}; });

    // Someone writes: the current query is read again, without the page asking.
    auto c = record("alpha three", on(10, 10));
    history.calls->stored.insert(history.calls->stored.begin(), c);
    ASSERT_EQ(history.calls->feeds.size(), 1u);
    history.calls->feeds[0].yield({});
    store->receive(updated());
    store->receive(changed("alpha"));
    store->receive(loaded({c, a}, "alpha"), [&](auto& s) { s.records = {c, a}; });
    EXPECT_EQ(history.calls->reads, (std::vector<std::string>{"fetchAll", "search:alpha", "search:alpha"}));

    // Leaving ends the loop; a signal after it reloads nothing.
    store->send(Feature::view(View::OnDisappear{}));
    history.calls->feeds[0].yield({});
    store->finish();
    EXPECT_EQ(history.calls->reads.size(), 3u);
}

struct QueryCase {
    const char* name;
    std::string query;
    std::string read;
    bool findsAnything;
};

TEST_F(HistoryFeatureTest, AnEmptyQueryReadsEverythingAndAnyOtherIsSearchedUnchanged) {
    const std::vector<QueryCase> cases = {
        {"empty", "", "fetchAll", true},
        {"blanks go to the search and find nothing", "   ", "search:   ", false},
        {"a word", "alpha", "search:alpha", true},
        {"surrounding blanks are kept", " alpha ", "search: alpha ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = record(" alpha ", on(10, 9));
        history.calls->stored = {a};
        history.calls->reads.clear();
        auto store = makeStore(loadedState({}));
        store->send(changed(c.query), [&](auto& s) { s.searchQuery = c.query; });
        const Records expected = c.findsAnything ? Records{a} : Records{};
        store->receive(loaded(expected, c.query), [&](auto& s) { s.records = expected; });
        store->finish();
        EXPECT_EQ(history.calls->reads, (std::vector<std::string>{c.read}));
    }
}

TEST_F(HistoryFeatureTest, AResultForAnotherQueryThanTheCurrentOneIsDropped) {
    auto a = record("alpha", on(10, 9));
    auto initial = loadedState({a});
    initial.searchQuery = "alp";
    initial.isLoading = true;
    auto store = makeStore(initial);
    // Stale answers, whether records, nothing or a failure, change nothing.
    store->send(loaded({}, "al"));
    store->send(loaded({record("other", on(9, 1))}, ""));
    store->send(loaded({}, "alph", "History database unavailable at /x: gone"));
    store->send(loaded({a}, "alp"), [](auto& s) { s.isLoading = false; });
    store->finish();
}

TEST(HistoryRecordsTest, ALoadedListIsHandedOnByReferenceNotCopied) {
    const HistoryRecords list = Records{record("alpha", on(10, 9)), record("beta", on(10, 8))};
    const auto action = Feature::internal(Internal::RecordsLoadedForQuery{list, "", std::nullopt});
    Feature::State state;
    state.isLoading = true;
    const auto effect = Feature{}.reduce(state, action);
    // The state holds the very list the load read, not a copy of it.
    EXPECT_EQ(&state.records.list(), &list.list());
    EXPECT_EQ(state.records, list);
    // Lists of the same records are equal, whoever made them.
    EXPECT_EQ(state.records, HistoryRecords(Records(list.list())));
    EXPECT_NE(state.records, HistoryRecords(Records{list[0]}));
    EXPECT_EQ(HistoryRecords(), HistoryRecords(Records{}));
    EXPECT_TRUE(HistoryRecords().empty());
}

// A failing comparison of History states shows its records: a list prints
// as its records, one per line, so the difference names the record that
// differs.
TEST(HistoryRecordsTest, AListPrintsAsItsRecordsSoADifferenceNamesTheRecord) {
    const auto alpha = record("alpha", on(10, 9));
    const auto beta = record("beta", on(10, 8));
    EXPECT_EQ(describe(HistoryRecords()), "[]");
    EXPECT_EQ(describe(HistoryRecords{alpha, beta}), "[\n  " + describe(alpha) + ",\n  " + describe(beta) + "\n]");

    Feature::State expected;
    expected.records = HistoryRecords{alpha};
    Feature::State actual;
    actual.records = HistoryRecords{alpha, beta};
    const std::string difference = textDiff(describe(expected), describe(actual));
    EXPECT_NE(difference.find("+     " + describe(beta)), std::string::npos) << difference;
}

struct FailureCase {
    const char* name;
    std::exception_ptr error;
    std::optional<std::string> shown;
};

TEST_F(HistoryFeatureTest, AFailedReadShowsAnEmptyListAndAnUnavailableHistorySaysWhyUntilAReadSucceeds) {
    const std::string why = "History database unavailable at /data/history.db: database disk image is malformed";
    const std::vector<FailureCase> cases = {
        {"unavailable", std::make_exception_ptr(DatabaseManager::HistoryUnavailable(why)), why},
        {"any other failure", std::make_exception_ptr(std::runtime_error("disk I/O")), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = record("alpha", on(10, 9));
        history.calls->stored = {a};
        history.calls->readFailure = c.error;
        auto store = makeStore(loadedState({a}));
        store->send(changed(""));
        store->receive(loaded({}, "", c.shown), [&](auto& s) {
            s.records = {};
            s.unavailableDescription = c.shown;
        });
        history.calls->readFailure = nullptr;
        store->send(changed(""));
        store->receive(loaded({a}, ""), [&](auto& s) {
            s.records = {a};
            s.unavailableDescription = std::nullopt;
        });
        store->finish();
    }
}

// ---- Deleting

struct DeleteCase {
    const char* name;
    std::set<std::size_t> positions;
    bool onTheFirstDay;
    std::vector<int> deleted; // indices into the first day's records; empty: nothing happens
};

TEST_F(HistoryFeatureTest, DeletingRowsOfADayTakesTheirPositionsWithinThatDayInAscendingOrder) {
    // Two days; within the 10th the records keep their list order.
    auto d0 = record("late", on(10, 20));
    auto d1 = record("noon", on(10, 12));
    auto d2 = record("early", on(10, 1));
    auto other = record("the day before", on(9, 23));
    const std::vector<DeleteCase> cases = {
        {"one row", {1}, true, {1}},
        {"out-of-range positions are skipped", {0, 5}, true, {0}},
        {"several rows in ascending order", {2, 0}, true, {0, 2}},
        {"only positions past the end", {3, 7}, true, {}},
        {"a day with no records", {0}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        history.calls->deleted.clear();
        history.calls->stored = {d0, d1, d2, other};
        auto store = makeStore(loadedState({d0, d1, d2, other}));
        const Instant day = c.onTheFirstDay ? on(10, 0) : on(8, 0);
        store->send(Feature::view(View::DeleteRecords{c.positions, day}));
        if (!c.deleted.empty()) {
            store->receive(updated());
            store->receive(changed(""));
            store->receive(loaded({d0, d1, d2, other}, ""));
        }
        store->finish();
        std::vector<UUID> expected;
        const std::vector<UUID> firstDay = {d0.id, d1.id, d2.id};
        for (int i : c.deleted) expected.push_back(firstDay[static_cast<std::size_t>(i)]);
        EXPECT_EQ(history.calls->deleted, expected);
    }
}

TEST_F(HistoryFeatureTest, AFailedDeletionDoesNotStopTheOthersAndTheListIsReadAgain) {
    auto a = record("a", on(10, 3));
    auto b = record("b", on(10, 2));
    auto store = std::unique_ptr<Store>();
    auto kept = history.calls;
    auto c = config;
    auto client = history.client();
    client.deleteRecord = [kept](UUID id) -> Task<void> {
        kept->deleted.push_back(id);
        if (kept->deleted.size() == 1) throw std::runtime_error("locked");
        co_return;
    };
    kept->stored = {b};
    store = std::make_unique<Store>(loadedState({a, b}), reducer(Feature{}), [client, c](DependencyValues& values) {
        values.set<SettingsClient>(SettingsClient::live(c));
        values.set<DatabaseClient>(client);
    });
    store->send(Feature::view(View::DeleteRecords{{0, 1}, on(10, 0)}));
    store->receive(updated());
    store->receive(changed(""));
    store->receive(loaded({b}, ""), [&](auto& s) { s.records = {b}; });
    store->finish();
    EXPECT_EQ(kept->deleted, (std::vector<UUID>{a.id, b.id}));
}

TEST_F(HistoryFeatureTest, ClearingAllRemovesEverythingAndReadsTheListAgain) {
    auto a = record("a", on(10, 3));
    auto store = makeStore(loadedState({a}));
    store->send(Feature::view(View::ClearAllTriggered{}));
    store->receive(updated());
    store->receive(changed(""));
    store->receive(loaded({}, ""), [](auto& s) { s.records = {}; });
    store->finish();
    EXPECT_EQ(history.calls->clears, 1);
}

// ---- Copy, transcribe again, the switch

TEST_F(HistoryFeatureTest, CopyingTakesTheCleanedTextElseTheRawTextAndShowsTheNotice) {
    auto raw = record("raw words", on(10, 3));
    auto cleaned = raw;
    cleaned.processedText = "Cleaned words.";
    auto store = makeStore(loadedState({raw}));
    store->send(Feature::view(View::CopyRecordTriggered{cleaned}));
    store->send(Feature::view(View::CopyRecordTriggered{raw}));
    store->finish();
    EXPECT_EQ(history.calls->copied, (std::vector<std::string>{"Cleaned words.", "raw words"}));
    EXPECT_EQ(history.calls->notices, (std::vector<HUDEvent>{HUDEvent::copiedToClipboard, HUDEvent::copiedToClipboard}));
}

struct RecomputeCase {
    const char* name;
    bool debugLogging;
    std::optional<std::string> file;
    bool newest;
    std::optional<RetranscriptionSource> expected;
};

TEST_F(HistoryFeatureTest, TranscribeAgainReadsARetainedFileWithDebugLoggingElseOnlyTheNewestRecordsCapture) {
    const auto latest = RetranscriptionSource::latest();
    const std::vector<RecomputeCase> cases = {
        {"an older record", false, std::nullopt, false, std::nullopt},
        {"the newest record", false, std::nullopt, true, latest},
        {"a retained file without debug logging", false, "take-1.wav", false, std::nullopt},
        {"a retained file with debug logging", true, "take-1.wav", false, RetranscriptionSource::retained("take-1.wav")},
        {"the newest with a retained file", true, "take-1.wav", true, RetranscriptionSource::retained("take-1.wav")},
        {"dot dot, older", true, "..", false, std::nullopt},
        {"dot dot, newest", true, "..", true, latest},
        {"a slash", true, "logs/take.wav", false, std::nullopt},
        {"a backslash, newest", true, "logs\\take.wav", true, latest},
        {"empty", true, "", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto newest = record("newest", on(10, 9), c.newest ? c.file : std::nullopt);
        auto older = record("older", on(10, 8), c.newest ? std::nullopt : c.file);
        auto state = loadedState({older, newest});
        state.debugLoggingEnabled = c.debugLogging;
        const auto& target = c.newest ? newest : older;
        auto store = makeStore(state);
        store->send(Feature::view(View::RecomputeRecordTriggered{target}));
        if (c.expected) store->receive(Feature::delegate(Delegate::RecomputeRequested{*c.expected, target.id}));
        store->finish();
        EXPECT_EQ(Feature::recomputableRecordIDs(state).contains(target.id), c.expected.has_value());
    }
}

TEST_F(HistoryFeatureTest, OfRecordsMadeAtTheSameInstantTheFirstListedCountsAsTheNewest) {
    auto first = record("first", on(10, 9));
    auto second = record("second", on(10, 9));
    auto state = loadedState({first, second});
    EXPECT_EQ(Feature::latestRecord(state.records)->id, first.id);
    EXPECT_EQ(Feature::recomputableRecordIDs(state), (std::unordered_set<UUID>{first.id}));
}

TEST_F(HistoryFeatureTest, RecordsAreGroupedByTheirDayNewestDayFirstKeepingTheirOrder) {
    auto a = record("a", on(10, 1));
    auto b = record("b", on(11, 23));
    auto c = record("c", on(10, 22));
    auto d = record("d", on(11, 0));
    const auto days = Feature::groupedRecords({a, b, c, d}, *HistoryCalendarKey::testValue());
    EXPECT_EQ(days, (std::vector<Feature::Day>{{on(11, 0), {1, 3}}, {on(10, 0), {0, 2}}}));
    // In another zone the same instants fall on other days.
    const HistoryCalendar tokyo("Asia/Tokyo", "en_US");
    const auto there = Feature::groupedRecords({a, b, c, d}, tokyo);
    ASSERT_EQ(there.size(), 3u);
    EXPECT_EQ(there[0].rows, (std::vector<std::size_t>{1}));
    EXPECT_EQ(there[1].rows, (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(there[2].rows, (std::vector<std::size_t>{0}));
}

TEST_F(HistoryFeatureTest, DaysOfTwentyThreeAndTwentyFiveHoursGroupAsEachRecordsOwnStartOfDaySays) {
    // Berlin's clocks go forward on 29 March and back on 25 October 2026.
    const HistoryCalendar berlin("Europe/Berlin", "de_DE");
    std::vector<TranscriptionRecord> records;
    for (const auto month : {std::chrono::March, std::chrono::October}) {
        const auto first = Instant(std::chrono::sys_days{std::chrono::year{2026} / month / 27});
        // Newest first, every 20 minutes, as the history lists them.
        for (int step = 5 * 72; step >= 0; --step) {
            records.push_back(record("r", first - std::chrono::hours(48) + step * std::chrono::minutes(20)));
        }
    }
    // Out of order: a day already passed, and the same day again.
    records.push_back(record("late", on(28, 9)));
    records.push_back(record("late", on(28, 10)));

    std::map<Instant, std::vector<std::size_t>, std::greater<>> expected;
    for (std::size_t i = 0; i < records.size(); ++i) expected[berlin.startOfDay(records[i].createdAt)].push_back(i);
    std::vector<Feature::Day> days;
    for (auto& [day, rows] : expected) days.push_back({day, rows});

    EXPECT_EQ(Feature::groupedRecords(records, berlin), days);
    ASSERT_EQ(days.size(), 12u);
    const auto shortDay = berlin.dayOf(on(29, 12));
    EXPECT_EQ(shortDay.end - shortDay.start, std::chrono::hours(23));
    const auto longDay = berlin.dayOf(Instant(std::chrono::sys_days{std::chrono::year{2026} / 10 / 25}) +
                                      std::chrono::hours(12));
    EXPECT_EQ(longDay.end - longDay.start, std::chrono::hours(25));
}

TEST_F(HistoryFeatureTest, TheSwitchWritesTheSettingAndKeepsWhatConfigReadsBack) {
    auto store = makeStore(stateFromSettings());
    store->send(Feature::bindEnableHistory(false), [](auto& s) { s.enableHistory = false; });
    EXPECT_FALSE(config->enableHistory.get());
    store->send(Feature::bindEnableHistory(true), [](auto& s) { s.enableHistory = true; });
    store->send(Feature::bindEnableHistory(false), [](auto& s) { s.enableHistory = false; });
    store->finish();
    EXPECT_FALSE(config->enableHistory.get());
    // The next start reads it back.
    EXPECT_FALSE(stateFromSettings().enableHistory);
}

TEST(HistoryCalendarTest, DayTitlesAndTimesFollowTheLocaleAndTheZone) {
    const HistoryCalendar us("UTC", "en_US");
    const auto now = on(12, 15);
    EXPECT_EQ(us.dayTitle(on(12, 0), now), "Today");
    EXPECT_EQ(us.dayTitle(on(11, 0), now), "Yesterday");
    EXPECT_EQ(us.dayTitle(on(10, 0), now), "Mar 10, 2026");
    const HistoryCalendar german("UTC", "de_DE");
    EXPECT_EQ(german.dayTitle(on(10, 0), now), "10.03.2026");
    // 15:41 UTC.
    const auto time = on(12, 15) + std::chrono::minutes(41);
    const auto shortTime = us.timeText(time);
    EXPECT_NE(shortTime.find("3:41"), std::string::npos) << shortTime;
    EXPECT_NE(shortTime.find("PM"), std::string::npos) << shortTime;
    EXPECT_EQ(german.timeText(time), "15:41");
    EXPECT_EQ(HistoryCalendar("America/New_York", "en_US").startOfDay(time),
              on(12, 4)); // midnight in New York, daylight time from the 8th
}

} // namespace
} // namespace voxlet::app::test
