#include "VoxletCore/Foundation/DatabaseManager.hpp"

#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"
#include "VoxletCore/Foundation/DataFolderProblem.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/DatabaseDateFormat.hpp"
#include "VoxletCore/Platform/DatabaseMigrator.hpp"
#include "VoxletCore/Platform/DatabaseQueue.hpp"
#include "VoxletCore/Platform/FTS5Pattern.hpp"
#include "VoxletCore/Platform/FTS5Table.hpp"
#include "VoxletCore/Platform/SQLiteError.hpp"

#include "Concurrency/SerialExecutor.hpp"
#include "Concurrency/SwitchTo.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <numeric>
#include <set>
#include <unordered_set>
#include <variant>

namespace voxlet {

namespace fs = std::filesystem;
using concurrency::SerialExecutor;
using concurrency::Task;
using concurrency::switchTo;

namespace {

// Both read in the table's order and are sorted here (CreatedAtKeys):
// SQLite would sort whole rows (the texts included) in its sorter, which
// spills to temporary files for a large history and costs several times the
// read itself.
constexpr const char* selectAll = "SELECT * FROM \"transcriptions\"";
constexpr const char* searchStatement =
    "SELECT transcriptions.*\n"
    "FROM transcriptions\n"
    "JOIN transcriptions_fts ON transcriptions_fts.rowid = transcriptions.rowid\n"
    "WHERE transcriptions_fts MATCH ?";

DatabaseMigrator historyMigrator() {
    DatabaseMigrator migrator;
    migrator.registerMigration("createTranscriptions", [](SQLiteConnection& db) {
        db.execute(
            "CREATE TABLE \"transcriptions\" ("
            "\"id\" TEXT PRIMARY KEY, "
            "\"rawText\" TEXT NOT NULL, "
            "\"processedText\" TEXT, "
            "\"createdAt\" DATETIME NOT NULL, "
            "\"metadata\" TEXT)");
    });
    migrator.registerMigration("createFTS", [](SQLiteConnection& db) {
        FTS5Table{"transcriptions_fts", TranscriptionRecord::databaseTableName, {"rawText", "processedText"}}.create(db);
    });
    return migrator;
}

bool isStandaloneRegularFile(const std::string& path, FileManagerProviding& fileManager) {
    if (path.empty() || path == ":memory:") return false;
    try {
        if (fileManager.attributesOfItem(path).type != FileType::regular) return false;
    } catch (const std::exception&) {
        return false;
    }
    for (const char* sidecar : {"-wal", "-shm", "-journal"}) {
        if (fileManager.fileExists(path + sidecar)) return false;
    }
    return true;
}

// The "createdAt" values of rows read, in SQLite's order of values: numbers
// (by value) before texts (byte by byte). Rows with other values are not
// read. The texts share one buffer: a string of its own per row would cost
// an allocation and a free for each record listed.
class CreatedAtKeys {
public:
    void reserve(std::size_t rows) {
        keys_.reserve(rows);
        texts_.reserve(rows * 24);
    }

    void append(const SQLiteStatement& statement, int column) {
        switch (statement.columnType(column)) {
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            keys_.push_back({1, statement.real(column), 0, 0});
            break;
        case SQLITE_TEXT: {
            const auto text = statement.textView(column);
            keys_.push_back({2, 0, texts_.size(), text.size()});
            texts_.append(text);
            break;
        }
        default:
            keys_.push_back({});
            break;
        }
    }

    std::size_t size() const noexcept { return keys_.size(); }

    bool less(std::size_t a, std::size_t b) const {
        const Key& x = keys_[a];
        const Key& y = keys_[b];
        if (x.typeClass != y.typeClass) return x.typeClass < y.typeClass;
        if (x.typeClass == 1) return x.number < y.number;
        return std::string_view(texts_).substr(x.offset, x.length) <
               std::string_view(texts_).substr(y.offset, y.length);
    }

    // The positions 0..size()-1 newest first, as ORDER BY "createdAt" DESC
    // would give them; equal keys keep their order.
    std::vector<std::size_t> newestFirst() const {
        std::vector<std::size_t> order(keys_.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return less(b, a); });
        return order;
    }

private:
    struct Key {
        int typeClass = 0;
        double number = 0;
        std::size_t offset = 0, length = 0;
    };
    std::vector<Key> keys_;
    std::string texts_;
};

// Rearranges `items` so that items[i] becomes what was at order[i], moving
// each element along its cycle instead of building a second list.
template <class T>
void applyPermutation(std::vector<T>& items, std::vector<std::size_t>& order) {
    for (std::size_t start = 0; start < order.size(); ++start) {
        if (order[start] == start) continue;
        T held = std::move(items[start]);
        std::size_t at = start;
        while (order[at] != start) {
            std::size_t from = order[at];
            items[at] = std::move(items[from]);
            order[at] = at;
            at = from;
        }
        items[at] = std::move(held);
        order[at] = at;
    }
}

// Newest first, as ORDER BY "createdAt" DESC would give them (`keys[i]` is
// the key of `records[i]`; equal keys keep their order): sorts the positions,
// then moves each record once into its place.
void sortNewestFirst(std::vector<TranscriptionRecord>& records, const CreatedAtKeys& keys) {
    auto order = keys.newestFirst();
    applyPermutation(records, order);
}

// Records read in the table's order, kept in blocks that stay where they
// are: a list that grows by doubling would move every record read so far at
// each step, and a search does not know its count before it has read it.
class RecordBlocks {
public:
    void push_back(TranscriptionRecord&& record) {
        if (blocks_.empty() || blocks_.back().size() == blockSize) {
            blocks_.emplace_back();
            blocks_.back().reserve(blockSize);
        }
        blocks_.back().push_back(std::move(record));
        ++size_;
    }

    std::size_t size() const noexcept { return size_; }

    // The records newest first (`keys` holds the key of each, in the order
    // read), each moved once into a list of the exact size.
    std::vector<TranscriptionRecord> takeNewestFirst(const CreatedAtKeys& keys) {
        std::vector<TranscriptionRecord> records;
        records.reserve(size_);
        for (const auto at : keys.newestFirst()) records.push_back(std::move(blocks_[at / blockSize][at % blockSize]));
        blocks_.clear();
        size_ = 0;
        return records;
    }

private:
    static constexpr std::size_t blockSize = 1024;
    std::vector<std::vector<TranscriptionRecord>> blocks_;
    std::size_t size_ = 0;
};

// How long a statement waits while another process (a second instance, a
// backup tool) holds the file's lock, instead of failing at once and losing
// a dictation's save.
constexpr std::chrono::milliseconds busyTimeout{5000};

// Damage SQLite finds in the file's pages (or in its header).
bool isDamage(const SQLiteError& error) {
    return error.primaryResultCode() == SQLITE_CORRUPT || error.primaryResultCode() == SQLITE_NOTADB;
}

// A write the folder does not take: a full disk, a read-only file system, a
// file that cannot be made.
bool isUnwritable(const SQLiteError& error) {
    switch (error.primaryResultCode()) {
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR: return true;
    default: return false;
    }
}

fs::path folderOf(const std::string& path) { return fs::path(path).parent_path(); }

std::string unavailableAt(const std::string& path, const std::string& description) {
    return "History database unavailable at " + path + ": " + description;
}

void logUnavailable(const std::string& diagnostic) {
    VLog::shared()->error(VLogCategory::app,
                          "DatabaseManager: {}. History operations disabled; retry on next launch.", diagnostic);
}

} // namespace

struct DatabaseManager::Core {
    std::unique_ptr<SerialExecutor> executor;
    // The open database, or why there is none.
    std::variant<std::unique_ptr<DatabaseQueue>, HistoryUnavailable> storage;
    std::string path;
    std::optional<std::string> startupDiagnostic;
    // Touched on the executor only.
    std::map<UUID, concurrency::AsyncStream<HistoryUpdate>::Continuation> historyUpdateContinuations;
    std::set<UUID> terminatedHistoryUpdateIDs;
    // Whether `storage` holds a database; read from any thread.
    std::atomic<bool> available{false};
    // Every row's rowid, newest first as search() lists them (equal keys in
    // the table's order), for the page query; none until a page is asked
    // for, and dropped by every write of this manager. A write by another
    // connection shows in SQLite's data version, which is kept with it.
    struct RowOrder {
        std::int64_t dataVersion = 0;
        std::vector<std::int64_t> newestFirst;
    };
    std::optional<RowOrder> rowOrder;

    Core(concurrency::Executor* target, std::string path, std::optional<std::string> diagnostic)
        : executor(target ? std::make_unique<SerialExecutor>(*target) : std::make_unique<SerialExecutor>()),
          storage(HistoryUnavailable(diagnostic)),
          path(std::move(path)),
          startupDiagnostic(std::move(diagnostic)) {}

    // The open database; throws HistoryUnavailable in the unavailable mode.
    DatabaseQueue& queue() {
        if (auto* unavailable = std::get_if<HistoryUnavailable>(&storage)) throw *unavailable;
        return *std::get<std::unique_ptr<DatabaseQueue>>(storage);
    }

    void setDatabase(std::unique_ptr<DatabaseQueue> queue) {
        rowOrder.reset();
        storage = std::move(queue);
        available = true;
    }

    // Runs body(queue) on the open database. Damage found by any statement
    // ends the database for this run: every operation from then on fails
    // with HistoryUnavailable, this one included, rather than each failing
    // on its own with "malformed" while dictations are silently lost.
    template <class Body>
    auto onDatabase(Body&& body) {
        try {
            return body(queue());
        } catch (const SQLiteError& error) {
            // Dictations are lost from here on: said once, as the log that
            // would say it is in the same folder.
            if (isUnwritable(error)) DataFolderProblem::report(folderOf(path), error.description());
            if (!isDamage(error)) throw;
            const std::string diagnostic = unavailableAt(path, error.description());
            logUnavailable(diagnostic);
            available = false;
            storage = HistoryUnavailable(diagnostic);
            throw std::get<HistoryUnavailable>(storage);
        }
    }

    // One write transaction, then a signal to every subscriber; a failed
    // write signals nobody.
    template <class Body>
    void writeAndSignal(Body&& body) {
        rowOrder.reset();
        onDatabase([&](DatabaseQueue& queue) { queue.write(std::forward<Body>(body)); });
        for (auto& [id, continuation] : historyUpdateContinuations) continuation.yield(HistoryUpdate{});
    }

    // The rowids of every row, newest first, as of now (on the executor,
    // inside a read of `db`).
    const std::vector<std::int64_t>& rowsNewestFirst(SQLiteConnection& db) {
        auto version = db.prepare("PRAGMA data_version");
        const std::int64_t dataVersion = version.step() ? version.int64(0) : 0;
        if (rowOrder && rowOrder->dataVersion == dataVersion) return rowOrder->newestFirst;
        std::vector<std::int64_t> rowids;
        CreatedAtKeys keys;
        auto statement = db.prepare("SELECT rowid, \"createdAt\" FROM \"transcriptions\"");
        while (statement.step()) {
            rowids.push_back(statement.int64(0));
            keys.append(statement, 1);
        }
        const auto order = keys.newestFirst();
        RowOrder fresh{dataVersion, {}};
        fresh.newestFirst.reserve(order.size());
        for (const auto at : order) fresh.newestFirst.push_back(rowids[at]);
        rowOrder = std::move(fresh);
        return rowOrder->newestFirst;
    }

    // The rows of a statement in the order selected, each with its key for
    // sortNewestFirst; a record already `seen` is left out. A row whose
    // metadata cannot be read comes without it; a row that cannot be read at
    // all is left out. Either way the rest of the history is still shown.
    template <class Records>
    static void appendRows(SQLiteStatement& statement, Records& records,
                           CreatedAtKeys& keys, std::unordered_set<UUID>* seen = nullptr) {
        const auto columns = TranscriptionRecord::ColumnLayout::of(statement);
        while (statement.step()) {
            try {
                auto decoded = TranscriptionRecord::decodeRow(statement, columns);
                if (seen && !seen->insert(decoded.record.id).second) continue;
                if (decoded.metadataProblem) {
                    VLog::shared()->warning(VLogCategory::app,
                                            "DatabaseManager: Ignoring unreadable metadata of record {}: {}",
                                            decoded.record.id.uuidString(), *decoded.metadataProblem);
                }
                records.push_back(std::move(decoded.record));
                keys.append(statement, columns.createdAt);
            } catch (const DatabaseDecodingError& error) {
                VLog::shared()->warning(VLogCategory::app, "DatabaseManager: Skipping an unreadable history row: {}",
                                        error.description());
            }
        }
    }
};

DatabaseManager::DatabaseManager(std::shared_ptr<Core> core) : core_(std::move(core)) {}

DatabaseManager::DatabaseManager(const std::string& path, concurrency::Executor* target)
    : DatabaseManager(path, std::nullopt, target) {}

DatabaseManager::DatabaseManager(const std::string& persistentPath, std::optional<std::string> diagnostic,
                                 concurrency::Executor* target)
    : core_(std::make_shared<Core>(target, persistentPath, std::move(diagnostic))) {
    auto log = VLog::shared();
    log->info(VLogCategory::app, "DatabaseManager: Initializing at {}", persistentPath);
    try {
        if (!persistentPath.empty() && persistentPath != ":memory:") {
            fs::path folder = fs::path(persistentPath).parent_path();
            if (!folder.empty()) liveFileManager().createDirectory(folder, true);
        }
        auto queue = std::make_unique<DatabaseQueue>(persistentPath, SQLiteConnection::Options{busyTimeout});
        // A file whose inner pages are damaged opens like a sound one; only
        // a check of every page tells, before anything is written to it.
        if (auto problem = queue->read([](SQLiteConnection& db) { return db.quickCheckProblem(); })) {
            throw SQLiteError(SQLITE_CORRUPT, "database disk image is malformed: " + *problem);
        }
        historyMigrator().migrate(*queue);
        log->info("DatabaseManager: Migrations complete");
        core_->setDatabase(std::move(queue));
    } catch (const std::exception&) {
        log->error(VLogCategory::app, "DatabaseManager: Persistent database initialization or migration failed: {}",
                   errorDescription(std::current_exception()));
        throw;
    }
}

DatabaseManager::~DatabaseManager() = default;

std::shared_ptr<DatabaseManager> DatabaseManager::unavailable(const std::string& path, const std::string& diagnostic,
                                                              concurrency::Executor* target) {
    logUnavailable(diagnostic);
    auto core = std::make_shared<Core>(target, path, diagnostic);
    return std::shared_ptr<DatabaseManager>(new DatabaseManager(std::move(core)));
}

std::shared_ptr<DatabaseManager> DatabaseManager::recovering(const std::string& path, concurrency::Executor* target,
                                                             FileManagerProviding* fileManager) {
    FileManagerProviding& files = fileManager ? *fileManager : liveFileManager();
    const bool wasStandalone = isStandaloneRegularFile(path, files);
    std::string diagnostic;
    bool unreadable = false;
    try {
        return std::make_shared<DatabaseManager>(path, std::nullopt, target);
    } catch (const SQLiteError& error) {
        diagnostic = unavailableAt(path, error.description());
        // Not a database at all, or one whose pages are damaged: either way
        // the file cannot hold the history, and a standalone one is moved
        // aside unchanged for the user to keep.
        unreadable = isDamage(error);
        if (isUnwritable(error)) DataFolderProblem::report(folderOf(path), error.description());
    } catch (const std::exception& error) {
        // The folder could not be made (a read-only home, a file in its place).
        diagnostic = unavailableAt(path, errorDescription(std::current_exception()));
        DataFolderProblem::report(folderOf(path), error);
    }
    if (!unreadable || !wasStandalone || !isStandaloneRegularFile(path, files)) {
        return unavailable(path, diagnostic, target);
    }

    const fs::path database(path);
    const fs::path quarantine = database.parent_path() / ("history-quarantine-" + UUID::random().uuidString());
    const std::string quarantined = diagnostic + ". Quarantine: " + quarantine.string();
    try {
        files.createDirectory(quarantine, false);
        std::vector<std::uint8_t> text(quarantined.begin(), quarantined.end());
        const fs::path diagnosticFile = quarantine / "diagnostic.txt";
        if (!files.createFile(diagnosticFile.string(), text)) {
            throw FileManagerError(EIO, "Could not write " + diagnosticFile.string());
        }
        files.moveItem(database, quarantine / database.filename());
        auto manager = std::make_shared<DatabaseManager>(path, quarantined, target);
        VLog::shared()->error(VLogCategory::app, "DatabaseManager: {}. Created fresh persistent history.", quarantined);
        return manager;
    } catch (const std::exception&) {
        return unavailable(path, quarantined + ". Recovery failed: " + errorDescription(std::current_exception()),
                           target);
    }
}

const std::string& DatabaseManager::path() const noexcept { return core_->path; }

const std::optional<std::string>& DatabaseManager::startupDiagnostic() const noexcept {
    return core_->startupDiagnostic;
}

bool DatabaseManager::isAvailable() const noexcept { return core_->available; }

concurrency::AsyncStream<DatabaseManager::HistoryUpdate> DatabaseManager::historyUpdates() {
    auto [stream, continuation] = concurrency::AsyncStream<HistoryUpdate>::makeStream();
    const UUID id = UUID::random();
    std::weak_ptr<Core> weak = core_;
    // The end may arrive before the registration has run; it is remembered
    // so the late registration is dropped.
    continuation.onTermination([weak, id](concurrency::StreamTermination) {
        auto core = weak.lock();
        if (!core) return;
        core->executor->post([weak, id] {
            auto core = weak.lock();
            if (!core) return;
            if (core->historyUpdateContinuations.erase(id) == 0) core->terminatedHistoryUpdateIDs.insert(id);
        });
    });
    core_->executor->post([weak, id, continuation = continuation] {
        auto core = weak.lock();
        if (!core) return;
        if (core->terminatedHistoryUpdateIDs.erase(id) > 0) return;
        core->historyUpdateContinuations.emplace(id, continuation);
        continuation.yield(HistoryUpdate{});
    });
    return std::move(stream);
}

Task<std::size_t> DatabaseManager::historyUpdateSubscriberCount() {
    auto core = core_;
    co_await switchTo(*core->executor);
    co_return core->historyUpdateContinuations.size();
}

Task<std::size_t> DatabaseManager::terminatedHistoryUpdateCount() {
    auto core = core_;
    co_await switchTo(*core->executor);
    co_return core->terminatedHistoryUpdateIDs.size();
}

Task<void> DatabaseManager::save(TranscriptionRecord record) {
    auto core = core_;
    co_await switchTo(*core->executor);
    core->writeAndSignal([&](SQLiteConnection& db) {
        auto insert = db.prepare(
            "INSERT INTO \"transcriptions\" (\"id\", \"rawText\", \"processedText\", \"createdAt\", \"metadata\") "
            "VALUES (?1, ?2, ?3, ?4, ?5)");
        record.bindRow(insert, 1);
        insert.run();
    });
}

Task<void> DatabaseManager::update(TranscriptionRecord record) {
    auto core = core_;
    co_await switchTo(*core->executor);
    core->writeAndSignal([&](SQLiteConnection& db) {
        auto change = db.prepare(
            "UPDATE \"transcriptions\" SET \"rawText\" = ?2, \"processedText\" = ?3, \"createdAt\" = ?4, "
            "\"metadata\" = ?5 WHERE \"id\" = ?1");
        record.bindRow(change, 1);
        change.run();
        if (db.changes() == 0) {
            throw DatabaseRecordNotFoundError(TranscriptionRecord::databaseTableName, record.id.uuidString());
        }
    });
}

Task<std::vector<TranscriptionRecord>> DatabaseManager::fetchAll() {
    auto core = core_;
    co_await switchTo(*core->executor);
    co_return core->onDatabase([](DatabaseQueue& queue) {
        return queue.read([](SQLiteConnection& db) {
            std::vector<TranscriptionRecord> records;
            CreatedAtKeys keys;
            // Room for every row at once spares moving every record as the
            // list grows. The count, not the highest rowid: rowids need not
            // be dense, and a small history with one large rowid must not
            // reserve room for a million records.
            auto count = db.prepare("SELECT count(*) FROM \"transcriptions\"");
            if (count.step()) {
                auto rows = static_cast<std::size_t>(std::clamp<std::int64_t>(count.int64(0), 0, 1 << 20));
                records.reserve(rows);
                keys.reserve(rows);
            }
            auto statement = db.prepare(selectAll);
            Core::appendRows(statement, records, keys);
            sortNewestFirst(records, keys);
            return records;
        });
    });
}

Task<std::vector<TranscriptionRecord>> DatabaseManager::search(std::string query) {
    auto core = core_;
    co_await switchTo(*core->executor);
    auto& queue = core->queue();
    auto pattern = FTS5Pattern::matchingAnyToken(query);
    if (!pattern) co_return std::vector<TranscriptionRecord>{};
    co_return core->onDatabase([&](DatabaseQueue&) { return queue.read([&](SQLiteConnection& db) {
        RecordBlocks records;
        CreatedAtKeys keys;
        auto statement = db.prepare(searchStatement);
        // A very long query runs as several alternatives; a record found by
        // more than one is listed once.
        std::unordered_set<UUID> seen;
        auto* listed = pattern->parts().size() > 1 ? &seen : nullptr;
        for (const auto& part : pattern->parts()) {
            statement.reset();
            statement.bindText(1, std::string_view(part));
            Core::appendRows(statement, records, keys, listed);
        }
        return records.takeNewestFirst(keys);
    }); });
}

Task<std::vector<TranscriptionRecord>> DatabaseManager::searchPage(std::string query, std::size_t offset,
                                                                   std::size_t limit) {
    auto core = core_;
    co_await switchTo(*core->executor);
    auto& queue = core->queue();
    auto pattern = FTS5Pattern::matchingAnyToken(query);
    if (!pattern || limit == 0) co_return std::vector<TranscriptionRecord>{};
    co_return core->onDatabase([&](DatabaseQueue&) { return queue.read([&](SQLiteConnection& db) {
        // The matches' rowids alone come from the index without reading a
        // row; the rows are read only for the page, in the order search()
        // lists them.
        std::vector<std::int64_t> matches;
        auto match = db.prepare("SELECT rowid FROM transcriptions_fts WHERE transcriptions_fts MATCH ?");
        for (const auto& part : pattern->parts()) {
            match.reset();
            match.bindText(1, std::string_view(part));
            while (match.step()) matches.push_back(match.int64(0));
        }
        std::sort(matches.begin(), matches.end());
        matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
        std::vector<TranscriptionRecord> records;
        if (matches.empty()) return records;
        auto row = db.prepare("SELECT * FROM \"transcriptions\" WHERE rowid = ?");
        const auto columns = TranscriptionRecord::ColumnLayout::of(row);
        std::size_t passed = 0;
        for (const auto rowid : core->rowsNewestFirst(db)) {
            if (!std::binary_search(matches.begin(), matches.end(), rowid)) continue;
            row.reset();
            row.bindInt64(1, rowid);
            if (!row.step()) continue;
            // A row search() leaves out is not counted; one it lists
            // without its metadata is listed so here too.
            std::optional<TranscriptionRecord::Decoded> decoded;
            try {
                decoded = TranscriptionRecord::decodeRow(row, columns);
            } catch (const DatabaseDecodingError& error) {
                VLog::shared()->warning(VLogCategory::app, "DatabaseManager: Skipping an unreadable history row: {}",
                                        error.description());
                continue;
            }
            if (passed++ < offset) continue;
            if (decoded->metadataProblem) {
                VLog::shared()->warning(VLogCategory::app,
                                        "DatabaseManager: Ignoring unreadable metadata of record {}: {}",
                                        decoded->record.id.uuidString(), *decoded->metadataProblem);
            }
            records.push_back(std::move(decoded->record));
            if (records.size() == limit) break;
        }
        return records;
    }); });
}

Task<void> DatabaseManager::deleteRecord(UUID id) {
    auto core = core_;
    co_await switchTo(*core->executor);
    core->writeAndSignal([&](SQLiteConnection& db) {
        auto remove = db.prepare("DELETE FROM \"transcriptions\" WHERE \"id\" = ?");
        remove.bindBlob(1, id.bytes());
        remove.run();
    });
}

Task<void> DatabaseManager::deleteAll() {
    auto core = core_;
    co_await switchTo(*core->executor);
    core->writeAndSignal([](SQLiteConnection& db) { db.execute("DELETE FROM \"transcriptions\""); });
}

Task<void> DatabaseManager::deleteAll(Instant before) {
    auto core = core_;
    co_await switchTo(*core->executor);
    core->writeAndSignal([&](SQLiteConnection& db) {
        auto remove = db.prepare("DELETE FROM \"transcriptions\" WHERE \"createdAt\" < ?");
        remove.bindText(1, std::string_view(DatabaseDateFormat::format(before)));
        remove.run();
    });
}

Task<void> DatabaseManager::close() {
    auto core = core_;
    co_await switchTo(*core->executor);
    // The connection ends with the queue that owns it.
    core->storage = HistoryUnavailable(std::string("The history was closed."));
    core->available = false;
}

} // namespace voxlet
