#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Foundation/TranscriptionMetadata.hpp"
#include "VoxletCore/Extensions/UUID.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace voxlet {

class SQLiteStatement;

// One transcription of the history: one row of the table "transcriptions".
struct VOXLET_CORE_EXPORT TranscriptionRecord {
    using Instant = std::chrono::system_clock::time_point;

    static constexpr const char* databaseTableName = "transcriptions";

    // The column of each field, named like the field.
    struct Columns {
        static constexpr const char* id = "id";
        static constexpr const char* rawText = "rawText";
        static constexpr const char* processedText = "processedText";
        static constexpr const char* createdAt = "createdAt";
        static constexpr const char* metadata = "metadata";
    };

    UUID id;
    std::string rawText;                         // as the recognition engine returned it
    std::optional<std::string> processedText;    // the cleaned text that was delivered
    Instant createdAt;                           // when it was delivered
    std::optional<TranscriptionMetadata> metadata;

    TranscriptionRecord(UUID id, std::string rawText, std::optional<std::string> processedText, Instant createdAt,
                        std::optional<TranscriptionMetadata> metadata)
        : id(id),
          rawText(std::move(rawText)),
          processedText(std::move(processedText)),
          createdAt(createdAt),
          metadata(std::move(metadata)) {}

    bool operator==(const TranscriptionRecord&) const = default;

    // Binds the row form of the five columns, in the order id, rawText,
    // processedText, createdAt, metadata, to the parameters from `first` on:
    // the id as its 16 bytes, the instant as UTC text to the millisecond, the
    // metadata as JSON text (NULL when absent). Throws
    // TranscriptionMetadataEncodingError when the metadata cannot be encoded.
    void bindRow(SQLiteStatement& statement, int first) const;

    // A row read back, and why its metadata had to be left out, if it had.
    struct Decoded;

    // Where a statement's result has the five columns.
    struct ColumnLayout {
        int id, rawText, processedText, createdAt, metadata;
        // Throws DatabaseDecodingError when a column is missing.
        static ColumnLayout of(const SQLiteStatement& statement);
    };

    // Reads the current row of a statement that selects the five columns by
    // name. The id may be 16 bytes or the 36-character text; the instant any
    // SQLite date-time text or seconds since 1970. Throws DatabaseDecodingError
    // when the id, the text or the instant cannot be read. Metadata that cannot
    // be read does not fail the row: it is left out and the reason returned.
    static Decoded decodeRow(const SQLiteStatement& statement);
    static Decoded decodeRow(const SQLiteStatement& statement, const ColumnLayout& columns);
};

struct VOXLET_CORE_EXPORT TranscriptionRecord::Decoded {
    TranscriptionRecord record;
    std::optional<std::string> metadataProblem;
};

} // namespace voxlet
