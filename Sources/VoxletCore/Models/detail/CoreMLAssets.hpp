#pragma once

// The model store's Core ML encoders: an archive unpacked (checked first,
// never through a link) and promoted into the active folder, and the active
// folder renamed to its ".disabled" twin and back as the setting and the
// selected Whisper size change.

#include "VoxletCore/Export.hpp"

#include "Concurrency/Task.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "VoxletCore/Models/ManifestItem.hpp"
#include "VoxletCore/Models/WhisperModel.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace voxlet {
class ModelManagerPrivate;
}

namespace voxlet::detail {

class VOXLET_CORE_EXPORT CoreMLAssets {
public:
    using Handle = concurrency::TaskHandle<void>;

    explicit CoreMLAssets(ModelManagerPrivate& store) : store_(store) {}
    CoreMLAssets(const CoreMLAssets&) = delete;
    CoreMLAssets& operator=(const CoreMLAssets&) = delete;

    concurrency::Task<void> extractCoreMLAsset(std::filesystem::path zipURL);
    // The encoder archive to fetch for `model` (none when nothing is to be
    // fetched) and whether the encoder is satisfied as it is.
    concurrency::Task<std::pair<std::optional<ManifestItem>, bool>> manageCoreMLAsset(WhisperModel model);
    concurrency::Task<void> setCoreMLPathEnabled(bool enabled, std::string modelID);
    concurrency::Task<void> unzip(std::filesystem::path file, std::filesystem::path destination);

    // The switches that follow the settings; each cancels the one before.
    void handleCoreMLToggle(bool enabled);
    void handleSelectedWhisperModelChange();
    const Handle& toggleTask() const noexcept { return toggleTask_; }
    void cancelToggle();
    // Cancels the switch under way and lets go of it.
    void endToggle();

private:
    ModelManagerPrivate& store_;
    Handle toggleTask_;
};

} // namespace voxlet::detail
