#include "VoxletCore/Foundation/DatabaseManager.hpp"

#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Foundation/detail/DatabaseManagerCore.hpp"
#include "VoxletCore/Platform/DatabaseMigrator.hpp"
#include "VoxletCore/Platform/FTS5Table.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include "Concurrency/SwitchTo.hpp"

#include <filesystem>

namespace voxlet {

namespace fs = std::filesystem;
using namespace history_detail;
using concurrency::Task;
using concurrency::switchTo;

namespace {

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

// How long a statement waits while another process (a second instance, a
// backup tool) holds the file's lock, instead of failing at once and losing
// a dictation's save.
constexpr std::chrono::milliseconds busyTimeout{5000};

} // namespace

DatabaseManager::DatabaseManager(std::shared_ptr<Core> core) : core_(std::move(core)) {}

DatabaseManager::DatabaseManager(const std::string& path, concurrency::Executor* target)
    : DatabaseManager(path, std::nullopt, target) {}

DatabaseManager::DatabaseManager(const std::string& persistentPath, std::optional<std::string> diagnostic,
                                 concurrency::Executor* target)
    : core_(std::make_shared<Core>(target, persistentPath, std::move(diagnostic))) {
    auto log = VLog::shared();
    log->log(VLogLevel::info, VLogCategory::app, "DatabaseManager: Initializing at {}", persistentPath);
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
        log->log("DatabaseManager: Migrations complete", VLogLevel::info);
        core_->setDatabase(std::move(queue));
    } catch (const std::exception&) {
        log->log(VLogLevel::error, VLogCategory::app, "DatabaseManager: Persistent database initialization or migration failed: {}",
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
        vlog(VLogLevel::error, "DatabaseManager: {}. Created fresh persistent history.", quarantined);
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

Task<void> DatabaseManager::close() {
    auto core = core_;
    co_await switchTo(*core->executor);
    // The connection ends with the queue that owns it.
    core->storage = HistoryUnavailable(std::string("The history was closed."));
    core->available = false;
}

} // namespace voxlet
