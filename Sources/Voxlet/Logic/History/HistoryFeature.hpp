#pragma once

#include "Voxlet/Logic/AudioControl/CoreDescriptions.hpp"
#include "Voxlet/Logic/Composable/BindingAction.hpp"
#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/Composable/Effect.hpp"
#include "Voxlet/Logic/History/HistoryRecords.hpp"

#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/TranscriptionRecord.hpp"
#include "VoxletCore/Recognition/RetranscriptionOutcome.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace voxlet {
// How a history record prints in a failing store test.
std::string describeValue(const TranscriptionRecord& record);
} // namespace voxlet

namespace voxlet::app {

class HistoryCalendar;

// The History page of the settings window: the stored transcriptions, all of
// them or those the search finds, reloaded whenever the history changes;
// deleting a day's rows or everything; copying a record's text; asking the
// session to transcribe a record again; and the switch that decides whether
// the session keeps new dictations. Uses the container's DatabaseClient,
// ClipboardClient, HUDClient, SettingsClient and HistoryCalendarKey.
struct HistoryFeature {
    using Instant = TranscriptionRecord::Instant;

    struct State {
        // The latest completed load for `searchQuery`, newest first.
        HistoryRecords records;
        bool isLoading = true;
        std::string searchQuery;
        bool enableHistory = true;
        bool debugLoggingEnabled = false;
        // Why the history could not be read at the latest load of the
        // current query (the database's own description); none when it
        // could. The page says it under the switch, so an unreadable
        // history does not pass for an empty one.
        std::optional<std::string> unavailableDescription;

        // As the settings window starts it: the switch and debug logging as
        // the container's settings hold them.
        static State initial();

        VOXLET_VALUE(State);
        static constexpr auto fields() {
            return std::make_tuple(field<&State::records>("records"), field<&State::isLoading>("isLoading"),
                                   field<&State::searchQuery>("searchQuery"),
                                   field<&State::enableHistory>("enableHistory"),
                                   field<&State::debugLoggingEnabled>("debugLoggingEnabled"),
                                   field<&State::unavailableDescription>("unavailableDescription"));
        }
    };

    // One day of the list: its first instant and the positions of its
    // records in `records`, in their order there.
    struct Day {
        Instant day;
        std::vector<std::size_t> rows;
        bool operator==(const Day&) const = default;
    };
    // The records grouped by the day they were made, newest day first.
    static std::vector<Day> groupedRecords(const std::vector<TranscriptionRecord>& records,
                                           const HistoryCalendar& calendar);
    // The newest record; of equal times the first in `records`.
    static const TranscriptionRecord* latestRecord(const std::vector<TranscriptionRecord>& records);
    // What the session would read to transcribe `record` again, if anything.
    static std::optional<RetranscriptionSource> retranscriptionSource(const State& state,
                                                                      const TranscriptionRecord& record);
    // The records that offer "Transcribe again".
    static std::unordered_set<UUID> recomputableRecordIDs(const State& state);

    struct View {
        // Rows of one day deleted: their positions within that day's
        // section, and the day.
        struct DeleteRecords {
            std::set<std::size_t> positions;
            Instant day;
            VOXLET_VALUE(DeleteRecords);
            static constexpr auto fields() {
                return std::make_tuple(field<&DeleteRecords::positions>("positions"),
                                       field<&DeleteRecords::day>("day").printedAs(describeInstant));
            }
        };
        struct SearchQueryChanged {
            std::string query;
            VOXLET_VALUE(SearchQueryChanged);
            static constexpr auto fields() { return std::make_tuple(field<&SearchQueryChanged::query>("query")); }
        };
        struct CopyRecordTriggered {
            TranscriptionRecord record;
            VOXLET_VALUE(CopyRecordTriggered);
            static constexpr auto fields() { return std::make_tuple(field<&CopyRecordTriggered::record>("record")); }
        };
        struct RecomputeRecordTriggered {
            TranscriptionRecord record;
            VOXLET_VALUE(RecomputeRecordTriggered);
            static constexpr auto fields() {
                return std::make_tuple(field<&RecomputeRecordTriggered::record>("record"));
            }
        };
        struct OnAppear { bool operator==(const OnAppear&) const = default; };
        struct OnDisappear { bool operator==(const OnDisappear&) const = default; };
        struct ClearAllTriggered { bool operator==(const ClearAllTriggered&) const = default; };
        using Action = std::variant<DeleteRecords, SearchQueryChanged, CopyRecordTriggered, RecomputeRecordTriggered,
                                    OnAppear, OnDisappear, ClearAllTriggered>;

        Action action;
        VOXLET_VALUE(View);
        static constexpr auto fields() { return std::make_tuple(field<&View::action>("action")); }
    };

    struct Internal {
        // A load's answer for `query`; `unavailable` the database's reason
        // when it could not be read (the records are then empty).
        struct RecordsLoadedForQuery {
            HistoryRecords records;
            std::string query;
            std::optional<std::string> unavailable;
            VOXLET_VALUE(RecordsLoadedForQuery);
            static constexpr auto fields() {
                return std::make_tuple(field<&RecordsLoadedForQuery::records>("records"),
                                       field<&RecordsLoadedForQuery::query>("query"),
                                       field<&RecordsLoadedForQuery::unavailable>("unavailable"));
            }
        };
        struct HistoryUpdated { bool operator==(const HistoryUpdated&) const = default; };
        using Action = std::variant<RecordsLoadedForQuery, HistoryUpdated>;

        Action action;
        VOXLET_VALUE(Internal);
        static constexpr auto fields() { return std::make_tuple(field<&Internal::action>("action")); }
    };

    struct Delegate {
        struct RecomputeRequested {
            RetranscriptionSource source;
            UUID id;
            VOXLET_VALUE(RecomputeRequested);
            static constexpr auto fields() {
                return std::make_tuple(field<&RecomputeRequested::source>("source"),
                                       field<&RecomputeRequested::id>("id"));
            }
        };
        using Action = std::variant<RecomputeRequested>;

        Action action;
        VOXLET_VALUE(Delegate);
        static constexpr auto fields() { return std::make_tuple(field<&Delegate::action>("action")); }
    };

    using ViewAction = View::Action;
    using InternalAction = Internal::Action;
    using DelegateAction = Delegate::Action;
    using Action = std::variant<BindingAction<State>, View, Internal, Delegate>;

    static Action view(ViewAction action) { return Action(View{std::move(action)}); }
    static Action internal(InternalAction action) { return Action(Internal{std::move(action)}); }
    static Action delegate(DelegateAction action) { return Action(Delegate{std::move(action)}); }
    // What the page's two bound controls send.
    static Action bindSearchQuery(std::string query) {
        return Action(BindingAction<State>::set("searchQuery", &State::searchQuery, std::move(query)));
    }
    static Action bindEnableHistory(bool enabled) {
        return Action(BindingAction<State>::set("enableHistory", &State::enableHistory, enabled));
    }

    enum class CancelID { historyUpdates, search };

    // Applies a binding first, then reacts to the action.
    Effect<Action> reduce(State& state, const Action& action) const;
};

} // namespace voxlet::app
