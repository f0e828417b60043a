#pragma once

#include "Voxlet/Logic/Models/ModelsFeature.hpp"
#include "Voxlet/Logic/Models/TranscriptionSelection.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::app {

// The colours a row's status and trailing word take; the view maps them.
enum class ModelsRowTone { secondaryLabel, orange, accent };

// A row's status line: `primary`, then " · " and `secondary` when present.
struct ModelsSettingsMetadata {
    std::string primary;
    std::optional<std::string> secondary;
    ModelsRowTone tone = ModelsRowTone::secondaryLabel;

    std::string statusLine() const;
    bool operator==(const ModelsSettingsMetadata&) const = default;
};

struct ModelsRowDescriptor {
    std::string title;
    std::string detail;
    ModelsSettingsMetadata metadata;
    bool operator==(const ModelsRowDescriptor&) const = default;
};

// The word at the trailing edge of a row that is not active.
struct ModelsRowAction {
    std::string title;
    ModelsRowTone tint = ModelsRowTone::accent;
    bool operator==(const ModelsRowAction&) const = default;
};

// Which layout a row takes, first match: failed, pending, active and
// missing, else the plain selection row.
enum class ModelsRowKind { downloadError, downloading, missingModel, selection };

// What each row of the Models page shows, from the page's state and the
// catalogue: pure, computed afresh each time the page is drawn. The Core ML
// switch counts as on only where the system can run an encoder.
class ModelsRowPresentation {
public:
    ModelsRowPresentation(const ModelsFeature::State& state, bool coreMLAvailable)
        : state_(state), coreMLAvailable_(coreMLAvailable) {}

    // "model_row_parakeet" or "model_row_whisper_" and the size name.
    static std::string rowIdentifier(const TranscriptionSelection& selection);
    static constexpr std::string_view moreSizesIdentifier = "settings_models_more_sizes";
    static constexpr std::string_view missingFilesText =
        "The model files are missing. Download them to resume transcription.";
    // 670,619,706 bytes: the Parakeet download.
    static constexpr std::int64_t parakeetDownloadBytes = 670'619'706;

    bool isActive(const TranscriptionSelection& selection) const;
    bool needsDownload(const TranscriptionSelection& selection) const;
    bool isPending(const TranscriptionSelection& selection) const;
    bool isFailed(const TranscriptionSelection& selection) const;
    ModelsRowKind kind(const TranscriptionSelection& selection) const;

    ModelsRowDescriptor descriptor(const TranscriptionSelection& selection) const;
    static std::string whisperDetail(const std::optional<WhisperModel>& model);
    ModelsSettingsMetadata whisperMetadata(const std::string& modelID) const;
    ModelsSettingsMetadata parakeetMetadata() const;
    std::optional<ModelsRowAction> rowAction(const TranscriptionSelection& selection) const;
    std::string accessibilityHint(const TranscriptionSelection& selection) const;
    static std::string accessibilityLabel(const ModelsRowDescriptor& descriptor);

    bool isPromoted(const WhisperModel& model) const;
    std::vector<WhisperModel> primaryWhisperModels() const;
    std::vector<WhisperModel> moreSizesWhisperModels() const;

    // Of the running download, clamped to 0...1 (NaN gives 0).
    double downloadFraction() const;
    // "<done text>, 42%" or "42%".
    std::string downloadDetail() const;

    // Megabytes with one decimal, gigabytes with two, decimal units, in the
    // user's locale; "Unknown size" below one byte.
    static std::string formattedSize(std::int64_t bytes);
    // Every "." between two digits becomes the user's decimal point.
    static std::string withLocaleDecimalPoint(std::string text);
    // Whether the encoder switch takes effect here.
    bool encoderSwitchOn() const { return state_.enableCoreML && coreMLAvailable_; }

private:
    std::optional<ModelInstallationState> entry(const std::string& modelID) const;

    const ModelsFeature::State& state_;
    bool coreMLAvailable_;
};

} // namespace voxlet::app
