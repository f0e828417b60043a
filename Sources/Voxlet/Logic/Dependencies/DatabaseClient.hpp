#pragma once

#include "Voxlet/Logic/Composable/ClientOperations.hpp"

#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/DatabaseManager.hpp"
#include "VoxletCore/Foundation/TranscriptionRecord.hpp"

#include "Concurrency/AsyncStream.hpp"
#include "Concurrency/Task.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace voxlet::app {

// The program's one way into the history database. Adds nothing of its own:
// every call goes to the manager's actor one to one, results and errors
// (DatabaseManager::HistoryUnavailable included) come back unchanged.
struct DatabaseClient {
    using HistoryUpdate = DatabaseManager::HistoryUpdate;

    // Every record, newest first.
    std::function<concurrency::Task<std::vector<TranscriptionRecord>>()> fetchAll;
    // The records holding any word of the query in either text, newest first.
    std::function<concurrency::Task<std::vector<TranscriptionRecord>>(std::string query)> search;
    // Removes the record with that id (none with it is no failure).
    std::function<concurrency::Task<void>(UUID id)> deleteRecord;
    std::function<concurrency::Task<void>()> deleteAll;
    // Inserts a new record.
    std::function<concurrency::Task<void>(TranscriptionRecord record)> save;
    // Overwrites the stored record with the same id.
    std::function<concurrency::Task<void>(TranscriptionRecord record)> update;
    // One signal after every successful write by anyone; a new stream on
    // each call, callable from the main actor without waiting.
    std::function<concurrency::AsyncStream<HistoryUpdate>()> historyUpdates;

    // Forwards to `database`, which every closure keeps alive.
    static DatabaseClient live(std::shared_ptr<DatabaseManager> database);

    // Unset, reads answer nothing and writes (but delete) throw the
    // unimplemented error; under tests reads are empty and writes succeed.
    static auto operations() {
        return std::make_tuple(operation<&DatabaseClient::fetchAll>("fetchAll"),
                               operation<&DatabaseClient::search>("search"),
                               operation<&DatabaseClient::deleteRecord>("delete"),
                               operation<&DatabaseClient::deleteAll>("deleteAll").throwing(),
                               operation<&DatabaseClient::save>("save").throwing(),
                               operation<&DatabaseClient::update>("update").throwing(),
                               operation<&DatabaseClient::historyUpdates>("historyUpdates"));
    }
};

} // namespace voxlet::app
