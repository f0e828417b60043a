/*
 * Sets up an external-content FTS5 index with SQL text built from quoted names. The index keeps no
 * copy of the column values, so triggers pass each insert, delete and update of the content table
 * on to it, and a final rebuild takes in the rows that were there before.
 */
#include "VoxletCore/Platform/FTS5Table.hpp"

#include "VoxletCore/Platform/SQLQuoting.hpp"

#include <fmt/format.h>

namespace voxlet {

namespace {

// Joins f(column) for every column with ", ".
template <class F>
std::string joined(const std::vector<std::string>& columns, F f) {
    std::string out;
    for (const auto& column : columns) {
        if (!out.empty()) out += ", ";
        out += f(column);
    }
    return out;
}

} // namespace


void FTS5Table::create(SQLiteConnection& db) const {
    const std::string table = quoteIdentifier(name);
    const std::string content = quoteIdentifier(contentTable);
    auto quoted = [](const std::string& c) { return quoteIdentifier(c); };
    auto oldValue = [](const std::string& c) { return "old." + quoteIdentifier(c); };
    auto newValue = [](const std::string& c) { return "new." + quoteIdentifier(c); };
    const std::string columnList = joined(columns, quoted);

    db.execute(fmt::format("CREATE VIRTUAL TABLE {} USING fts5({}, content={})", table, columnList,
                           enclosedInQuotes(contentTable, '\'')));

    const std::string insertNew = fmt::format("INSERT INTO {}(\"rowid\", {}) VALUES (new.\"rowid\", {});", table,
                                              columnList, joined(columns, newValue));
    // FTS5 removes an entry through this special insert, whose first column bears the table's own
    // name. It needs the old values exactly as they were indexed, since they tell it which terms
    // to take out.
    const std::string deleteOld =
        fmt::format("INSERT INTO {}({}, \"rowid\", {}) VALUES('delete', old.\"rowid\", {});", table, table,
                    columnList, joined(columns, oldValue));

    db.execute(fmt::format("CREATE TRIGGER {} AFTER INSERT ON {} BEGIN\n    {}\nEND",
                           quoteIdentifier("__" + name + "_ai"), content, insertNew));
    db.execute(fmt::format("CREATE TRIGGER {} AFTER DELETE ON {} BEGIN\n    {}\nEND",
                           quoteIdentifier("__" + name + "_ad"), content, deleteOld));
    // The old terms go out before the new ones come in, as both may use the same rowid.
    db.execute(fmt::format("CREATE TRIGGER {} AFTER UPDATE ON {} BEGIN\n    {}\n    {}\nEND",
                           quoteIdentifier("__" + name + "_au"), content, deleteOld, insertNew));
    db.execute(fmt::format("INSERT INTO {}({}) VALUES('rebuild')", table, table));
}

} // namespace voxlet
