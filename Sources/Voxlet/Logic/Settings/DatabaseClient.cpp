#include "Voxlet/Logic/Settings/DatabaseClient.hpp"

#include "Voxlet/Logic/Composable/FinishedStream.hpp"
#include "Voxlet/Logic/Composable/Unimplemented.hpp"

namespace voxlet::app {

namespace {

concurrency::Task<std::vector<TranscriptionRecord>> noRecords() {
    co_return std::vector<TranscriptionRecord>{};
}

concurrency::Task<void> done() {
    co_return;
}

} // namespace

DatabaseClient DatabaseClient::unimplemented() {
    DatabaseClient client;
    client.fetchAll = app::unimplemented<decltype(fetchAll)>("DatabaseClient.fetchAll");
    client.search = app::unimplemented<decltype(search)>("DatabaseClient.search");
    client.deleteRecord = app::unimplemented<decltype(deleteRecord)>("DatabaseClient.delete");
    client.deleteAll = app::unimplementedThrowing<decltype(deleteAll)>("DatabaseClient.deleteAll");
    client.save = app::unimplementedThrowing<decltype(save)>("DatabaseClient.save");
    client.update = app::unimplementedThrowing<decltype(update)>("DatabaseClient.update");
    client.historyUpdates = app::unimplemented<decltype(historyUpdates)>(
        "DatabaseClient.historyUpdates", [] { return finishedStream<HistoryUpdate>(); });
    return client;
}

DatabaseClient DatabaseClient::testValue() {
    DatabaseClient client;
    client.fetchAll = [] { return noRecords(); };
    client.search = [](std::string) { return noRecords(); };
    client.deleteRecord = [](UUID) { return done(); };
    client.deleteAll = [] { return done(); };
    client.save = [](TranscriptionRecord) { return done(); };
    client.update = [](TranscriptionRecord) { return done(); };
    client.historyUpdates = [] { return finishedStream<HistoryUpdate>(); };
    return client;
}

} // namespace voxlet::app
