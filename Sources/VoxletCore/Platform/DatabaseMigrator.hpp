#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Platform/DatabaseQueue.hpp"

#include <functional>
#include <string>
#include <vector>

namespace voxlet {

// Named schema migrations, applied once per database file in the order they
// were registered, each in its own transaction. Applied identifiers are kept
// in the bookkeeping table "voxlet_migrations" of the same file.
class VOXLET_CORE_EXPORT DatabaseMigrator {
public:
    using Migration = std::function<void(SQLiteConnection&)>;

    static constexpr const char* bookkeepingTable = "voxlet_migrations";

    void registerMigration(std::string identifier, Migration body);

    // Applies every registered migration the file has not recorded yet.
    void migrate(DatabaseQueue& queue) const;

    // The identifiers the file has recorded, in the order they were applied.
    static std::vector<std::string> appliedIdentifiers(DatabaseQueue& queue);

private:
    struct Entry {
        std::string identifier;
        Migration body;
    };
    std::vector<Entry> migrations_;
};

} // namespace voxlet
