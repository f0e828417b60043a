#include "Voxlet/Logic/Dependencies/DatabaseClient.hpp"

namespace voxlet::app {

namespace {

// Each call keeps the manager alive until its task ends: a feature's effect
// may outlive the client value it was started from.
using Database = std::shared_ptr<DatabaseManager>;

concurrency::Task<std::vector<TranscriptionRecord>> fetchAllOn(Database database) {
    co_return co_await database->fetchAll();
}
concurrency::Task<std::vector<TranscriptionRecord>> searchOn(Database database, std::string query) {
    co_return co_await database->search(std::move(query));
}
concurrency::Task<void> deleteOn(Database database, UUID id) {
    co_await database->deleteRecord(id);
}
concurrency::Task<void> deleteAllOn(Database database) {
    co_await database->deleteAll();
}
concurrency::Task<void> saveOn(Database database, TranscriptionRecord record) {
    co_await database->save(std::move(record));
}
concurrency::Task<void> updateOn(Database database, TranscriptionRecord record) {
    co_await database->update(std::move(record));
}

} // namespace

DatabaseClient DatabaseClient::live(std::shared_ptr<DatabaseManager> database) {
    DatabaseClient client;
    client.fetchAll = [database] { return fetchAllOn(database); };
    client.search = [database](std::string query) { return searchOn(database, std::move(query)); };
    client.deleteRecord = [database](UUID id) { return deleteOn(database, id); };
    client.deleteAll = [database] { return deleteAllOn(database); };
    client.save = [database](TranscriptionRecord record) { return saveOn(database, std::move(record)); };
    client.update = [database](TranscriptionRecord record) { return updateOn(database, std::move(record)); };
    client.historyUpdates = [database] { return database->historyUpdates(); };
    return client;
}

} // namespace voxlet::app
