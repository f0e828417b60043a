#pragma once

// The model store's voices: the index among the resources (or the built-in
// ten), the style files found on disk, the filtered list the Voices page
// shows, and a voice's style file fetched on demand.

#include "VoxletCore/Export.hpp"

#include "Concurrency/Task.hpp"
#include "VoxletCore/Models/VoiceInfo.hpp"
#include "VoxletCore/Platform/Progress.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet {
class ModelManagerPrivate;
}

namespace voxlet::detail {

class VOXLET_CORE_EXPORT ModelVoices {
public:
    // Without an index address, "Voices.json" among the resources.
    ModelVoices(ModelManagerPrivate& store, std::optional<std::filesystem::path> voiceIndexURL)
        : store_(store), voiceIndexURL_(std::move(voiceIndexURL)) {}
    ModelVoices(const ModelVoices&) = delete;
    ModelVoices& operator=(const ModelVoices&) = delete;

    // The index's voices, sorted by id; what the filter works on.
    const std::vector<VoiceInfo>& allVoices() const noexcept { return allVoices_; }

    concurrency::Task<void> fetchVoiceIndex();
    concurrency::Task<void> loadVoices();
    void filterVoices(const std::string& query, const std::optional<std::string>& language);
    concurrency::Task<void> ensureModelParams(VoiceInfo voice);
    concurrency::Task<void> downloadVoice(VoiceInfo voice, std::shared_ptr<Progress> parentProgress,
                                          std::int64_t units);

private:
    concurrency::Task<void> downloadVoiceReserved(VoiceInfo voice, std::shared_ptr<Progress> parentProgress,
                                                  std::int64_t units);

    ModelManagerPrivate& store_;
    std::optional<std::filesystem::path> voiceIndexURL_;
    std::vector<VoiceInfo> allVoices_;
};

} // namespace voxlet::detail
