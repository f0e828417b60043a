#pragma once

// What the model store publishes. The store's parts write these values; its
// face hands them out read-only.

#include "Concurrency/Published.hpp"
#include "Concurrency/WillChangePublisher.hpp"
#include "VoxletCore/Models/ModelError.hpp"
#include "VoxletCore/Models/ModelState.hpp"
#include "VoxletCore/Models/VoiceInfo.hpp"
#include "VoxletCore/Models/WhisperModel.hpp"

#include <optional>
#include <string>
#include <vector>

namespace voxlet::detail {

struct ModelStorePublished {
    template <class T>
    using Published = concurrency::Published<T>;

    // Sent before any of the values below changes.
    concurrency::WillChangePublisher objectWillChange;

    Published<ModelState> state{ModelState::initializing(), &objectWillChange};
    Published<bool> isDownloading{false, &objectWillChange};
    Published<std::optional<std::string>> downloadingModelID{std::nullopt, &objectWillChange};
    Published<double> downloadProgress{0.0, &objectWillChange};
    Published<std::string> currentDownloadName{"", &objectWillChange};
    Published<std::string> downloadSpeed{"", &objectWillChange};
    Published<std::string> completedBytesText{"", &objectWillChange};
    Published<std::vector<VoiceInfo>> availableVoices{{}, &objectWillChange};
    Published<std::vector<VoiceInfo>> filteredVoices{{}, &objectWillChange};
    Published<std::vector<WhisperModel>> availableWhisperModels{WhisperModel::allModels(), &objectWillChange};
    Published<std::vector<VoiceInfo>> downloadedVoices{{}, &objectWillChange};
    Published<std::vector<WhisperModel>> downloadedWhisperModels{{}, &objectWillChange};
    Published<std::optional<std::string>> lastError{std::nullopt, &objectWillChange};
    Published<std::optional<ModelError>> currentError{std::nullopt, &objectWillChange};
    Published<bool> isSyncing{false, &objectWillChange};
};

} // namespace voxlet::detail
