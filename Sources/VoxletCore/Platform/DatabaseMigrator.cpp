#include "VoxletCore/Platform/DatabaseMigrator.hpp"

#include <algorithm>
#include <stdexcept>

namespace voxlet {

namespace {

void createBookkeeping(SQLiteConnection& db) {
    db.execute("CREATE TABLE IF NOT EXISTS \"voxlet_migrations\" (\"identifier\" TEXT NOT NULL PRIMARY KEY)");
}

std::vector<std::string> readApplied(SQLiteConnection& db) {
    std::vector<std::string> identifiers;
    auto statement = db.prepare("SELECT \"identifier\" FROM \"voxlet_migrations\" ORDER BY rowid");
    while (statement.step()) identifiers.push_back(statement.text(0));
    return identifiers;
}

} // namespace

void DatabaseMigrator::registerMigration(std::string identifier, Migration body) {
    for (const auto& entry : migrations_) {
        if (entry.identifier == identifier) {
            throw std::logic_error("migration registered twice: " + identifier);
        }
    }
    migrations_.push_back({std::move(identifier), std::move(body)});
}

void DatabaseMigrator::migrate(DatabaseQueue& queue) const {
    auto applied = queue.write([](SQLiteConnection& db) {
        createBookkeeping(db);
        return readApplied(db);
    });
    for (const auto& entry : migrations_) {
        if (std::find(applied.begin(), applied.end(), entry.identifier) != applied.end()) continue;
        queue.write([&](SQLiteConnection& db) {
            entry.body(db);
            auto record = db.prepare("INSERT INTO \"voxlet_migrations\" (\"identifier\") VALUES (?)");
            record.bindText(1, std::string_view(entry.identifier));
            record.run();
        });
    }
}

std::vector<std::string> DatabaseMigrator::appliedIdentifiers(DatabaseQueue& queue) {
    return queue.read([](SQLiteConnection& db) {
        auto exists = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'voxlet_migrations'");
        if (!exists.step()) return std::vector<std::string>();
        return readApplied(db);
    });
}

} // namespace voxlet
