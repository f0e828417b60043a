#include "VoxletCore/Foundation/TranscriptionRecord.hpp"

#include "VoxletCore/Platform/DatabaseDateFormat.hpp"
#include "VoxletCore/Platform/SQLiteError.hpp"
#include "VoxletCore/Platform/SQLiteStatement.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

namespace voxlet {

namespace {

int requiredColumn(const SQLiteStatement& statement, const char* name) {
    int index = statement.columnIndex(name);
    if (index < 0) throw DatabaseDecodingError(fmt::format("The row has no column \"{}\"", name));
    return index;
}

UUID readID(const SQLiteStatement& statement, int column) {
    std::optional<UUID> id;
    switch (statement.columnType(column)) {
    case SQLITE_BLOB: {
        const auto bytes = statement.blobView(column);
        id = UUID::fromBytes(bytes.data(), bytes.size());
        break;
    }
    case SQLITE_TEXT:
        id = UUID::parse(statement.textView(column));
        break;
    default:
        break;
    }
    if (!id) throw DatabaseDecodingError("The row's id is neither 16 bytes nor the text of a UUID");
    return *id;
}

TranscriptionRecord::Instant readInstant(const SQLiteStatement& statement, int column) {
    std::optional<TranscriptionRecord::Instant> instant;
    switch (statement.columnType(column)) {
    case SQLITE_TEXT:
        instant = DatabaseDateFormat::parse(statement.textView(column));
        break;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        instant = DatabaseDateFormat::fromSecondsSince1970(statement.real(column));
        break;
    default:
        break;
    }
    if (!instant) throw DatabaseDecodingError("The row's createdAt is not a date");
    return *instant;
}

} // namespace

void TranscriptionRecord::bindRow(SQLiteStatement& statement, int first) const {
    // Encoding first, so a failure binds nothing.
    std::optional<std::string> metadataText;
    if (metadata) metadataText = metadata->jsonText();
    statement.bindBlob(first, id.bytes());
    statement.bindText(first + 1, std::string_view(rawText));
    statement.bindText(first + 2, processedText);
    statement.bindText(first + 3, std::string_view(DatabaseDateFormat::format(createdAt)));
    statement.bindText(first + 4, metadataText);
}

TranscriptionRecord::ColumnLayout TranscriptionRecord::ColumnLayout::of(const SQLiteStatement& statement) {
    return {requiredColumn(statement, Columns::id), requiredColumn(statement, Columns::rawText),
            requiredColumn(statement, Columns::processedText), requiredColumn(statement, Columns::createdAt),
            requiredColumn(statement, Columns::metadata)};
}

TranscriptionRecord::Decoded TranscriptionRecord::decodeRow(const SQLiteStatement& statement) {
    return decodeRow(statement, ColumnLayout::of(statement));
}

TranscriptionRecord::Decoded TranscriptionRecord::decodeRow(const SQLiteStatement& statement,
                                                            const ColumnLayout& columns) {
    const int idColumn = columns.id;
    const int rawColumn = columns.rawText;
    const int processedColumn = columns.processedText;
    const int createdColumn = columns.createdAt;
    const int metadataColumn = columns.metadata;

    UUID id = readID(statement, idColumn);
    if (statement.isNull(rawColumn)) throw DatabaseDecodingError("The row's rawText is NULL");
    std::optional<std::string> processed;
    if (!statement.isNull(processedColumn)) processed = statement.text(processedColumn);
    Instant createdAt = readInstant(statement, createdColumn);

    std::optional<TranscriptionMetadata> metadata;
    std::optional<std::string> problem;
    if (!statement.isNull(metadataColumn)) {
        try {
            metadata = TranscriptionMetadata::fromJSONText(statement.textView(metadataColumn));
        } catch (const Error& error) {
            problem = error.description();
        }
    }
    return Decoded{TranscriptionRecord(id, statement.text(rawColumn), std::move(processed), createdAt,
                                       std::move(metadata)),
                   std::move(problem)};
}

} // namespace voxlet
