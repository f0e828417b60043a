#include "Scenarios.hpp"

#include "Voxlet/Logic/Composable/Reducer.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Dependencies/ClipboardClient.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/DatabaseClient.hpp"
#include "Voxlet/Logic/Dependencies/HUDClient.hpp"
#include "Voxlet/Logic/History/HistoryCalendar.hpp"
#include "Voxlet/Logic/History/HistoryFeature.hpp"
#include "Voxlet/UI/History/HistoryListModel.hpp"
#include "Voxlet/UI/History/HistoryView.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"

#include <QCoreApplication>

#include <chrono>
#include <exception>

namespace voxlet::tools {

namespace {

using namespace voxlet::app;
using Instant = TranscriptionRecord::Instant;
using Records = std::vector<TranscriptionRecord>;

// The gallery's "now": 12 March 2026, 15:00 UTC.
Instant at(int day, int hour, int minute) {
    return Instant(std::chrono::sys_days{std::chrono::year{2026} / 3 / day} + std::chrono::hours(hour) +
                   std::chrono::minutes(minute));
}

TranscriptionRecord record(const char* id, std::string text, Instant when, std::optional<std::string> model) {
    std::optional<TranscriptionMetadata> metadata;
    if (model) {
        metadata.emplace();
        metadata->modelIdentifier = std::move(model);
    }
    return TranscriptionRecord(*UUID::parse(id), std::move(text), std::nullopt, when, std::move(metadata));
}

Records fixtureRecords() {
    return {
        record("6F1C2B4E-0000-4000-8000-000000000001",
               "Remind me to send the quarterly numbers to Dana before the Thursday review, and attach the "
               "updated forecast spreadsheet with the revised hiring plan.",
               at(12, 14, 41), "parakeet-tdt-0.6b-v3"),
        record("6F1C2B4E-0000-4000-8000-000000000002", "Pick up the dry cleaning on the way home.", at(12, 9, 5),
               "parakeet-tdt-0.6b-v3"),
        record("6F1C2B4E-0000-4000-8000-000000000003",
               "Draft a reply thanking the team for the launch and listing the three follow-ups.", at(11, 17, 30),
               "whisper large-v3-turbo"),
        record("6F1C2B4E-0000-4000-8000-000000000004", "Book the train for the conference.", at(9, 8, 12),
               std::nullopt),
    };
}

// The page's effects run on a main actor of the gallery's own, drained
// here: showing the page reloads it, and the picture waits for that load.
std::shared_ptr<concurrency::ManualExecutor> mainActor() {
    static const auto main = concurrency::MainActor::installManual();
    return main;
}

void settle() {
    QCoreApplication::processEvents();
    mainActor()->runUntilIdle();
}

concurrency::Task<Records> answer(Records records) { co_return records; }
concurrency::Task<void> copyNothing(std::string) { co_return; }
concurrency::Task<Records> unavailable(std::string why) {
    throw DatabaseManager::HistoryUnavailable(why);
    co_return Records{};
}


std::unique_ptr<QWidget> historyPage(bool readable) {
    mainActor();
    HistoryFeature::State state;
    const std::string why =
        "History database unavailable at /home/user/.local/share/Voxlet/history.db: database disk image is malformed";
    if (readable) {
        state.records = fixtureRecords();
    } else {
        state.unavailableDescription = why;
    }
    state.isLoading = false;
    auto client = testValue<DatabaseClient>();
    const auto records = state.records;
    client.fetchAll = [records, readable, why] { return readable ? answer(records) : unavailable(why); };
    Store<HistoryFeature::State, HistoryFeature::Action> store(
        std::move(state), reducer(HistoryFeature{}), [client](DependencyValues& values) {
            values.set<DatabaseClient>(client);
            values.set<SettingsClient>(SettingsClient::testValue());
            values.set<HistoryCalendarKey>(HistoryCalendarKey::testValue());
            // A picture copies nothing and shows no notice; the copy's
            // effect may still run while a later scenario is drawn.
            auto hud = testValue<HUDClient>();
            hud.show = [](HUDEvent, std::optional<std::string>) {};
            values.set<HUDClient>(hud);
            auto clipboard = testValue<ClipboardClient>();
            clipboard.copyText = copyNothing;
            values.set<ClipboardClient>(clipboard);
        });
    auto view = std::make_unique<HistoryView>(store, HistoryCalendarKey::testValue(), [] { return at(12, 15, 0); });
    view->setFixedSize(520, 600); // the gallery's page width
    return view;
}


// The pointer on the first row; the second row just copied.
void hoverAndCopy(QWidget& root) {
    settle();
    auto* view = dynamic_cast<HistoryView*>(&root);
    if (view == nullptr) return;
    const auto records = fixtureRecords();
    view->setHoveredRow(view->listModel()->indexOf(records[0].id));
    view->copyRow(view->listModel()->indexOf(records[1].id));
}

} // namespace

std::vector<Scenario> historyScenarios() {
    return {
        {"history-page",
         "The History page: today's, yesterday's and an older day's dictations, the pointer on the newest (both "
         "buttons) and the second just copied",
         [] { return historyPage(true); }, hoverAndCopy},
        {"history-unavailable",
         "The History page over an unreadable history: the database's reason under the switch, the empty state",
         [] { return historyPage(false); }, [](QWidget&) { settle(); }},
    };
}

} // namespace voxlet::tools
