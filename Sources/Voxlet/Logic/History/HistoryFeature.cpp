#include "Voxlet/Logic/History/HistoryFeature.hpp"

#include "Voxlet/Logic/Composable/ChildActionDefinition.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/ClipboardClient.hpp"
#include "Voxlet/Logic/Dependencies/DatabaseClient.hpp"
#include "Voxlet/Logic/Dependencies/HUDClient.hpp"
#include "Voxlet/Logic/History/HistoryCalendar.hpp"
#include "Voxlet/Logic/Dependencies/PersistedSetting.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"

#include "VoxletCore/Session/RetranscriptionFiles.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CancellationError.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"

#include <algorithm>
#include <map>

namespace voxlet {

std::string describeValue(const TranscriptionRecord& record) {
    return "TranscriptionRecord(" + describeValue(record.id) + ", " + app::describe(record.rawText) + ", " +
           app::describe(record.processedText) + ", " + app::describeInstant(record.createdAt) + ", " +
           app::describe(record.metadata) + ")";
}

} // namespace voxlet

namespace voxlet::app {

namespace {

using Action = HistoryFeature::Action;
using State = HistoryFeature::State;
using View = HistoryFeature::View;
using Internal = HistoryFeature::Internal;
using concurrency::Task;

Action loaded(HistoryRecords records, std::string query, std::optional<std::string> unavailable) {
    return HistoryFeature::internal(Internal::RecordsLoadedForQuery{std::move(records), std::move(query),
                                                                    std::move(unavailable)});
}

// Free coroutines, so each frame owns the client it calls.
Task<void> load(DatabaseClient database, std::string query, Send<Action> send) {
    std::vector<TranscriptionRecord> records;
    std::optional<std::string> unavailable;
    bool failed = false;
    try {
        // Two statements: GCC 12 mishandles co_await inside a conditional.
        if (query.empty()) {
            records = co_await database.fetchAll();
        } else {
            records = co_await database.search(query);
        }
    } catch (const concurrency::CancellationError&) {
        co_return;
    } catch (const DatabaseManager::HistoryUnavailable& error) {
        failed = true;
        unavailable = error.description();
    } catch (...) {
        failed = true;
    }
    if (failed) records.clear();
    // Shared from here on: a list a newer load made stale is then freed off
    // the main thread as well.
    HistoryRecords list(std::move(records));
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    if (concurrency::isCancelled()) co_return;
    send(loaded(std::move(list), std::move(query), std::move(unavailable)));
}

Task<void> followChanges(DatabaseClient database, Send<Action> send) {
    send(HistoryFeature::view(View::SearchQueryChanged{""}));
    auto updates = database.historyUpdates();
    while (co_await updates.next()) {
        co_await concurrency::switchTo(concurrency::MainActor::executor());
        if (concurrency::isCancelled()) co_return;
        send(HistoryFeature::internal(Internal::HistoryUpdated{}));
    }
}

Task<void> deleteEach(DatabaseClient database, std::vector<UUID> ids, Send<Action> send) {
    for (const auto& id : ids) {
        try {
            co_await database.deleteRecord(id);
        } catch (const concurrency::CancellationError&) {
            throw;
        } catch (...) {
            // The reload shows what is still there.
        }
    }
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    send(HistoryFeature::internal(Internal::HistoryUpdated{}));
}

Task<void> clearAll(DatabaseClient database, Send<Action> send) {
    try {
        co_await database.deleteAll();
    } catch (const concurrency::CancellationError&) {
        throw;
    } catch (...) {
    }
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    send(HistoryFeature::internal(Internal::HistoryUpdated{}));
}

Task<void> copy(ClipboardClient clipboard, HUDClient hud, std::string text) {
    co_await clipboard.copyText(std::move(text));
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    hud.show(HUDEvent::copiedToClipboard, std::nullopt);
}

Effect<Action> loadEffect(std::string query) {
    auto database = dependency<DatabaseClient>();
    return Effect<Action>::run([database, query = std::move(query)](Send<Action> send) {
               return load(database, query, send);
           })
        .cancellable(HistoryFeature::CancelID::search, /*cancelInFlight*/ true);
}

Effect<Action> reactToBinding(State& state, const BindingAction<State>& binding) {
    if (binding.sets(&State::searchQuery)) {
        return Effect<Action>::send(HistoryFeature::view(View::SearchQueryChanged{state.searchQuery}));
    }
    if (binding.sets(&State::enableHistory)) {
        state.enableHistory = publishSetting(state.enableHistory, &SettingsSnapshot::enableHistory);
    }
    return Effect<Action>::none();
}

Effect<Action> deleteRecords(const State& state, const View::DeleteRecords& request) {
    const auto calendar = dependency<HistoryCalendarKey>();
    const auto days = HistoryFeature::groupedRecords(state.records, *calendar);
    const auto day = std::find_if(days.begin(), days.end(), [&](const auto& d) { return d.day == request.day; });
    if (day == days.end()) return Effect<Action>::none();
    std::vector<UUID> ids;
    for (const auto position : request.positions) {
        if (position < day->rows.size()) ids.push_back(state.records[day->rows[position]].id);
    }
    if (ids.empty()) return Effect<Action>::none();
    auto database = dependency<DatabaseClient>();
    return Effect<Action>::concatenate(
        Effect<Action>::cancel(HistoryFeature::CancelID::search),
        Effect<Action>::run([database, ids](Send<Action> send) { return deleteEach(database, ids, send); }));
}

Effect<Action> reactToView(State& state, const HistoryFeature::ViewAction& view) {
    if (const auto* changed = std::get_if<View::SearchQueryChanged>(&view)) {
        if (state.searchQuery != changed->query) state.searchQuery = changed->query;
        return loadEffect(changed->query);
    }
    if (const auto* request = std::get_if<View::DeleteRecords>(&view)) return deleteRecords(state, *request);
    if (const auto* copied = std::get_if<View::CopyRecordTriggered>(&view)) {
        auto clipboard = dependency<ClipboardClient>();
        auto hud = dependency<HUDClient>();
        std::string text = copied->record.processedText.value_or(copied->record.rawText);
        return Effect<Action>::run(
            [clipboard, hud, text](Send<Action>) { return copy(clipboard, hud, text); });
    }
    if (const auto* recompute = std::get_if<View::RecomputeRecordTriggered>(&view)) {
        const auto source = HistoryFeature::retranscriptionSource(state, recompute->record);
        if (!source) return Effect<Action>::none();
        return Effect<Action>::send(
            HistoryFeature::delegate(HistoryFeature::Delegate::RecomputeRequested{*source, recompute->record.id}));
    }
    if (std::holds_alternative<View::OnAppear>(view)) {
        if (!state.isLoading) state.isLoading = true;
        const bool debugLogging = dependency<SettingsClient>().snapshot().enableDebugLogging;
        if (state.debugLoggingEnabled != debugLogging) state.debugLoggingEnabled = debugLogging;
        auto database = dependency<DatabaseClient>();
        return Effect<Action>::run([database](Send<Action> send) { return followChanges(database, send); })
            .cancellable(HistoryFeature::CancelID::historyUpdates, /*cancelInFlight*/ true);
    }
    if (std::holds_alternative<View::OnDisappear>(view)) {
        return Effect<Action>::merge(Effect<Action>::cancel(HistoryFeature::CancelID::historyUpdates),
                                     Effect<Action>::cancel(HistoryFeature::CancelID::search));
    }
    auto database = dependency<DatabaseClient>();
    return Effect<Action>::concatenate(
        Effect<Action>::cancel(HistoryFeature::CancelID::search),
        Effect<Action>::run([database](Send<Action> send) { return clearAll(database, send); }));
}

} // namespace

HistoryFeature::State HistoryFeature::State::initial() {
    const SettingsSnapshot settings = dependency<SettingsClient>().snapshot();
    State state;
    state.enableHistory = settings.enableHistory;
    state.debugLoggingEnabled = settings.enableDebugLogging;
    return state;
}

std::vector<HistoryFeature::Day> HistoryFeature::groupedRecords(const std::vector<TranscriptionRecord>& records,
                                                                const HistoryCalendar& calendar) {
    std::map<Instant, std::vector<std::size_t>, std::greater<>> byDay;
    // A list comes in time order, so the calendar is asked only when a
    // record lies outside the day of the one before: a hundred thousand
    // records over a few hundred days take a few hundred questions.
    std::optional<HistoryCalendar::Day> day;
    std::vector<std::size_t>* rows = nullptr;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Instant made = records[i].createdAt;
        if (!day || !day->contains(made)) {
            day = calendar.dayOf(made);
            rows = &byDay[day->start];
        }
        rows->push_back(i);
    }
    std::vector<Day> days;
    days.reserve(byDay.size());
    for (auto& [day, rows] : byDay) days.push_back(Day{day, std::move(rows)});
    return days;
}

const TranscriptionRecord* HistoryFeature::latestRecord(const std::vector<TranscriptionRecord>& records) {
    const TranscriptionRecord* latest = nullptr;
    for (const auto& record : records) {
        if (latest == nullptr || record.createdAt > latest->createdAt) latest = &record;
    }
    return latest;
}

std::optional<RetranscriptionSource> HistoryFeature::retranscriptionSource(const State& state,
                                                                           const TranscriptionRecord& record) {
    if (state.debugLoggingEnabled && record.metadata && record.metadata->sourceAudioFilename &&
        RetranscriptionFiles::isSafeFilename(*record.metadata->sourceAudioFilename)) {
        return RetranscriptionSource::retained(*record.metadata->sourceAudioFilename);
    }
    const auto* latest = latestRecord(state.records);
    if (latest != nullptr && latest->id == record.id) return RetranscriptionSource::latest();
    return std::nullopt;
}

std::unordered_set<UUID> HistoryFeature::recomputableRecordIDs(const State& state) {
    std::unordered_set<UUID> ids;
    const auto* latest = latestRecord(state.records);
    for (const auto& record : state.records) {
        const bool retained = state.debugLoggingEnabled && record.metadata && record.metadata->sourceAudioFilename &&
                              RetranscriptionFiles::isSafeFilename(*record.metadata->sourceAudioFilename);
        if (retained || (latest != nullptr && latest->id == record.id)) ids.insert(record.id);
    }
    return ids;
}

Effect<Action> HistoryFeature::reduce(State& state, const Action& action) const {
    if (const auto* binding = std::get_if<BindingAction<State>>(&action)) {
        binding->apply(state);
        return reactToBinding(state, *binding);
    }
    if (const auto* view = std::get_if<View>(&action)) return reactToView(state, view->action);
    if (const auto* internal = std::get_if<Internal>(&action)) {
        if (const auto* result = std::get_if<Internal::RecordsLoadedForQuery>(&internal->action)) {
            // A result for an older query is dropped.
            if (result->query != state.searchQuery) return Effect<Action>::none();
            if (state.records != result->records) state.records = result->records;
            if (state.isLoading) state.isLoading = false;
            if (state.unavailableDescription != result->unavailable) state.unavailableDescription = result->unavailable;
            return Effect<Action>::none();
        }
        return Effect<Action>::send(HistoryFeature::view(View::SearchQueryChanged{state.searchQuery}));
    }
    return Effect<Action>::none();
}

// Equality and the dumps, from the field lists.
VOXLET_VALUE_DEFINITION(HistoryFeature::State)
VOXLET_VALUE_DEFINITION(HistoryFeature::View::DeleteRecords)
VOXLET_VALUE_DEFINITION(HistoryFeature::View::SearchQueryChanged)
VOXLET_VALUE_DEFINITION(HistoryFeature::View::CopyRecordTriggered)
VOXLET_VALUE_DEFINITION(HistoryFeature::View::RecomputeRecordTriggered)
VOXLET_VALUE_DEFINITION(HistoryFeature::View)
VOXLET_VALUE_DEFINITION(HistoryFeature::Internal::RecordsLoadedForQuery)
VOXLET_VALUE_DEFINITION(HistoryFeature::Internal)
VOXLET_VALUE_DEFINITION(HistoryFeature::Delegate::RecomputeRequested)
VOXLET_VALUE_DEFINITION(HistoryFeature::Delegate)

// The parents' cases that hold this feature's actions.
VOXLET_CHILD_ACTION(HistoryFeature)

} // namespace voxlet::app
