#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Platform/SQLiteConnection.hpp"

#include <string>
#include <vector>

namespace voxlet {

// An FTS5 full-text table over the rows of an ordinary table ("external
// content"), kept in step with it by three triggers named "__<table>_ai",
// "__<table>_ad" and "__<table>_au", linked through the content table's
// implicit rowid, with the default tokenizer (unicode61).
struct VOXLET_CORE_EXPORT FTS5Table {
    std::string name;
    std::string contentTable;
    std::vector<std::string> columns;

    // Creates the table and its triggers, then indexes the rows already in
    // the content table ('rebuild').
    void create(SQLiteConnection& db) const;
};

} // namespace voxlet
