#pragma once

#include "Voxlet/Logic/Dependencies/DatabaseClient.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/VLogClient.hpp"
#include "Voxlet/Logic/Session/TranscriptionDelivery.hpp"

#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/TranscriptionMetadata.hpp"

#include "Concurrency/Task.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace voxlet::app {

using HistoryDateGenerator = std::function<std::chrono::system_clock::time_point()>;
using HistoryUUIDGenerator = std::function<UUID()>;

// Writes a delivered transcript to the history: a Listen result adds a
// record, a retranscription updates the record of the recording it
// transcribed again (or adds one where there is none to update). Never
// throws: a failed read counts as an empty history; a failed save or update
// is logged as an error through `log` and not retried. Settings are read on
// the main actor; the call returns on the executor it was awaited from.
concurrency::Task<void> writeDeliveredTranscription(std::string rawText, std::string cleanedText,
                                                    std::optional<TranscriptionMetadata> metadata,
                                                    TranscriptionDelivery delivery, DatabaseClient databaseClient,
                                                    SettingsClient settings, HistoryDateGenerator date,
                                                    HistoryUUIDGenerator uuid, VLogClient log);

// True when the record with that id was created at or after the audio's
// modification date; false without a date, for an unknown id, and when the
// history cannot be read.
concurrency::Task<bool> historyRecordMatchesLatestCapture(
    UUID id, std::optional<std::chrono::system_clock::time_point> audioModifiedAt, DatabaseClient databaseClient);

} // namespace voxlet::app
