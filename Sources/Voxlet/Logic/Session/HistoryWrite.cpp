#include "Voxlet/Logic/Session/HistoryWrite.hpp"

#include "VoxletCore/Extensions/ErrorDescription.hpp"

#include "Concurrency/CancellationError.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace voxlet::app {

namespace {

using Instant = std::chrono::system_clock::time_point;

concurrency::Task<bool> historyEnabled(SettingsClient settings) {
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    co_return settings.snapshot().enableHistory;
}

concurrency::Task<std::string> selectedWhisperModel(SettingsClient settings) {
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    co_return settings.snapshot().selectedWhisperModel;
}

// A history that cannot be read counts as empty.
concurrency::Task<std::vector<TranscriptionRecord>> fetchAllOrNone(const DatabaseClient& database) {
    std::vector<TranscriptionRecord> records;
    try {
        records = co_await database.fetchAll();
    } catch (const concurrency::CancellationError&) {
        throw;
    } catch (...) {
    }
    co_return records;
}

// The metadata of a new record: without one from the engine, the selected
// Whisper model names it, whichever engine transcribed.
concurrency::Task<TranscriptionMetadata> newRecordMetadata(std::optional<TranscriptionMetadata> given,
                                                           SettingsClient settings) {
    if (given) co_return std::move(*given);
    TranscriptionMetadata fallback;
    fallback.modelIdentifier = co_await selectedWhisperModel(std::move(settings));
    co_return fallback;
}

std::optional<TranscriptionMetadata> mergedMetadata(const std::optional<TranscriptionMetadata>& old,
                                                    const std::optional<TranscriptionMetadata>& fresh) {
    if (!fresh) return old;
    if (!old) return fresh;
    TranscriptionMetadata merged = *fresh;
    if (old->sourceAudioFilename) merged.sourceAudioFilename = old->sourceAudioFilename;
    return merged;
}

// Save and update failures are not retried and do not fall back to each
// other, but they are logged: a lost history entry must leave a trace.
using Write = std::function<concurrency::Task<void>(TranscriptionRecord)>;

concurrency::Task<void> writeLogged(Write write, TranscriptionRecord record, const VLogClient& log,
                                    std::string failedLine) {
    std::exception_ptr failure;
    try {
        co_await write(std::move(record));
    } catch (const concurrency::CancellationError&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) log.error(failedLine + errorDescription(failure));
}

concurrency::Task<void> saveLogged(const DatabaseClient& database, TranscriptionRecord record, const VLogClient& log) {
    return writeLogged(database.save, std::move(record), log,
                       "AppSessionFeature: Failed to save transcription to history: ");
}

concurrency::Task<void> updateLogged(const DatabaseClient& database, TranscriptionRecord record,
                                     const VLogClient& log) {
    return writeLogged(database.update, std::move(record), log,
                       "AppSessionFeature: Failed to update transcription in history: ");
}

struct Texts {
    std::string raw;
    std::string cleaned;
};

concurrency::Task<void> saveNew(UUID id, const Texts& texts, std::optional<TranscriptionMetadata> metadata,
                                const DatabaseClient& database, SettingsClient settings,
                                const HistoryDateGenerator& date, const VLogClient& log) {
    TranscriptionMetadata recordMetadata = co_await newRecordMetadata(std::move(metadata), std::move(settings));
    TranscriptionRecord record(id, texts.raw, texts.cleaned, date(), std::move(recordMetadata));
    co_await saveLogged(database, std::move(record), log);
}

concurrency::Task<void> updateExisting(const TranscriptionRecord& existing, const Texts& texts,
                                       const std::optional<TranscriptionMetadata>& metadata,
                                       const DatabaseClient& database, const VLogClient& log) {
    TranscriptionRecord record(existing.id, texts.raw, texts.cleaned, existing.createdAt,
                               mergedMetadata(existing.metadata, metadata));
    co_await updateLogged(database, std::move(record), log);
}

concurrency::Task<void> write(Texts texts, std::optional<TranscriptionMetadata> metadata,
                              TranscriptionDelivery delivery, DatabaseClient database,
                              SettingsClient settings, HistoryDateGenerator date, HistoryUUIDGenerator uuid,
                              VLogClient log) {
    if (delivery.isListen()) {
        if (!co_await historyEnabled(settings)) co_return;
        co_await saveNew(uuid(), texts, std::move(metadata), database, settings, date, log);
        co_return;
    }

    if (const auto* latest = delivery.asRecomputeLatest()) {
        if (!co_await historyEnabled(settings)) co_return;
        const auto records = co_await fetchAllOrNone(database);
        // Newest first from the client; among equal dates the first listed wins.
        const TranscriptionRecord* newest = records.empty() ? nullptr : &records.front();
        for (const auto& record : records) {
            if (record.createdAt > newest->createdAt) newest = &record;
        }
        if (newest != nullptr && latest->audioModifiedAt && newest->createdAt >= *latest->audioModifiedAt) {
            co_await updateExisting(*newest, texts, metadata, database, log);
            co_return;
        }
        if (co_await historyEnabled(settings)) {
            co_await saveNew(uuid(), texts, std::move(metadata), database, settings, date, log);
        }
        co_return;
    }

    // One record's recording again: written whatever the history setting, so
    // the record the user asked about is brought up to date (or, deleted
    // meanwhile, written back under its id).
    const auto& target = *delivery.asRecomputeHistoryRecord();
    const auto records = co_await fetchAllOrNone(database);
    for (const auto& record : records) {
        if (record.id == target.id) {
            co_await updateExisting(record, texts, metadata, database, log);
            co_return;
        }
    }
    co_await saveNew(target.id, texts, std::move(metadata), database, settings, date, log);
}

} // namespace

concurrency::Task<void> writeDeliveredTranscription(std::string rawText, std::string cleanedText,
                                                    std::optional<TranscriptionMetadata> metadata,
                                                    TranscriptionDelivery delivery, DatabaseClient databaseClient,
                                                    SettingsClient settings, HistoryDateGenerator date,
                                                    HistoryUUIDGenerator uuid, VLogClient log) {
    // Named first: g++ 12 destroys a braced temporary inside co_await twice.
    Texts texts{std::move(rawText), std::move(cleanedText)};
    try {
        co_await write(std::move(texts), std::move(metadata), std::move(delivery), std::move(databaseClient),
                       std::move(settings), std::move(date), std::move(uuid), std::move(log));
    } catch (const concurrency::CancellationError&) {
        // The session's effect was cancelled; nothing is left half-written.
    }
}

concurrency::Task<bool> historyRecordMatchesLatestCapture(UUID id, std::optional<Instant> audioModifiedAt,
                                                          DatabaseClient databaseClient) {
    if (!audioModifiedAt) co_return false;
    std::vector<TranscriptionRecord> records;
    try {
        records = co_await databaseClient.fetchAll();
    } catch (...) {
        co_return false;
    }
    for (const auto& record : records) {
        if (record.id == id) co_return record.createdAt >= *audioModifiedAt;
    }
    co_return false;
}

} // namespace voxlet::app
