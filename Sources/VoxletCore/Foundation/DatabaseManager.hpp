#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Foundation/TranscriptionRecord.hpp"
#include "VoxletCore/Extensions/UUID.hpp"

#include "Concurrency/AsyncStream.hpp"
#include "Base/Error.hpp"
#include "Concurrency/Executor.hpp"
#include "Concurrency/Task.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet {

class FileManagerProviding;

// The history of transcriptions: the SQLite file "history.db" with the table
// "transcriptions" and its full-text index "transcriptions_fts". An actor:
// its operations run one at a time on its own serial executor. Every
// successful write signals every subscriber of historyUpdates().
//
// A file that SQLite refuses as not a database, or whose pages fail SQLite's
// check at open, is moved unchanged into a quarantine folder beside it and a
// fresh database takes its place (recovering()), unless a sidecar file lies
// beside it; any other failure to open leaves the manager unavailable: every
// operation then fails with HistoryUnavailable until the next launch. Damage
// that a later statement meets makes the manager unavailable the same way.
// A lock held by another connection is waited for, up to five seconds.
class VOXLET_CORE_EXPORT DatabaseManager {
public:
    using Instant = std::chrono::system_clock::time_point;

    // The signal of historyUpdates(): the history changed.
    struct HistoryUpdate {
        bool operator==(const HistoryUpdate&) const = default;
    };

    // The reason there is no database; every operation of an unavailable
    // manager fails with it.
    class HistoryUnavailable : public Error {
    public:
        explicit HistoryUnavailable(std::optional<std::string> errorDescription)
            : Error("DatabaseManager.HistoryUnavailable", 0, errorDescription.value_or(std::string())),
              errorDescription_(std::move(errorDescription)) {}
        const std::optional<std::string>& errorDescription() const noexcept { return errorDescription_; }

    private:
        std::optional<std::string> errorDescription_;
    };

    // Opens the file with recovery; never fails. The operations run on a
    // serial executor over `target` (the shared background pool when null).
    // Opening reads the whole file to check its pages: call it off the main
    // actor.
    static std::shared_ptr<DatabaseManager> recovering(const std::string& path,
                                                       concurrency::Executor* target = nullptr,
                                                       FileManagerProviding* fileManager = nullptr);

    // Opens the file and brings its schema up to date; throws the error of
    // the open or the migration.
    explicit DatabaseManager(const std::string& path, concurrency::Executor* target = nullptr);
    DatabaseManager(const std::string& persistentPath, std::optional<std::string> diagnostic,
                    concurrency::Executor* target = nullptr);
    ~DatabaseManager();
    DatabaseManager(const DatabaseManager&) = delete;
    DatabaseManager& operator=(const DatabaseManager&) = delete;

    const std::string& path() const noexcept;
    // Why the database was recreated or is unavailable; none after a clean open.
    const std::optional<std::string>& startupDiagnostic() const noexcept;
    bool isAvailable() const noexcept;

    // A stream that receives one signal at once and one after every
    // successful write, until its consumer stops. Callable from any thread;
    // the subscription is registered (and removed when the stream ends) on
    // the manager's executor. Works in the unavailable mode too, where only
    // the first signal ever comes.
    concurrency::AsyncStream<HistoryUpdate> historyUpdates();

    // Inserts a new record; fails with SQLite's constraint error when its id
    // is taken, and with TranscriptionMetadataEncodingError when its metadata
    // cannot be encoded (nothing is written then).
    concurrency::Task<void> save(TranscriptionRecord record);
    // Overwrites the record with the same id; DatabaseRecordNotFoundError when
    // there is none.
    concurrency::Task<void> update(TranscriptionRecord record);
    // Every record, newest first.
    concurrency::Task<std::vector<TranscriptionRecord>> fetchAll();
    // The records holding any word of the query in either text, newest first;
    // none for a query without a word. The query never reaches the SQL text.
    concurrency::Task<std::vector<TranscriptionRecord>> search(std::string query);
    // The records search(query) lists from position `offset` on, at most
    // `limit` of them, without reading the others: a first page of a search
    // with many hits comes at once.
    concurrency::Task<std::vector<TranscriptionRecord>> searchPage(std::string query, std::size_t offset,
                                                                   std::size_t limit);
    // Deletes the record with that id, if there is one.
    concurrency::Task<void> deleteRecord(UUID id);
    concurrency::Task<void> deleteAll();
    // Deletes every record created strictly before the instant.
    concurrency::Task<void> deleteAll(Instant before);

    // Closes the file for the rest of the run, after the operation under
    // way, so that its folder can be removed (a factory reset): every
    // operation from then on fails with HistoryUnavailable.
    concurrency::Task<void> close();

    // Test probes, read on the executor: registered subscribers, and stream
    // ends remembered because they overtook their registration.
    concurrency::Task<std::size_t> historyUpdateSubscriberCount();
    concurrency::Task<std::size_t> terminatedHistoryUpdateCount();

private:
    struct Core;
    DatabaseManager(std::shared_ptr<Core> core);
    static std::shared_ptr<DatabaseManager> unavailable(const std::string& path, const std::string& diagnostic,
                                                        concurrency::Executor* target);

    std::shared_ptr<Core> core_;
};

} // namespace voxlet
