/*
 * Turns the page's state into the words, tones and groups its rows are drawn from. Most answers
 * build on three small questions: what the state records for a size (entry), whether the settings
 * name a choice (isActive) and whether its files are known to be absent (needsDownload). A change
 * to one of these therefore shows in layout, texts and hints together. The class only reads the
 * state, through a reference, so the state must outlive the object.
 */
#include "Voxlet/Logic/Models/ModelsRowPresentation.hpp"

#include "VoxletCore/Models/ParakeetModel.hpp"
#include "VoxletCore/Platform/ByteCountFormatter.hpp"

#include <QLocale>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>

namespace voxlet::app {

namespace {

// Sizes that are listed up front whatever their state. Names are matched whole, so "large-v3" does
// not count as "large-v3-turbo" and needs promotion to join them.
constexpr std::array<std::string_view, 3> primarySizes{"medium", "large-v2", "large-v3-turbo"};

bool isPrimarySize(const std::string& name) {
    return std::find(primarySizes.begin(), primarySizes.end(), name) != primarySizes.end();
}

// Leaves out updateAvailable, for which accessibilityHint has a text of its own.
bool isInstalled(ModelInstallationState state) {
    return state == ModelInstallationState::installedMetal || state == ModelInstallationState::installedNeural;
}

} // namespace

// With primary "Installed" and secondary "CPU" this gives "Installed · CPU"; without a secondary
// no separator is left dangling.
std::string ModelsSettingsMetadata::statusLine() const {
    return secondary ? primary + " \u00B7 " + *secondary : primary;
}

// whisperModelID() gives a null pointer for a choice that is not a Whisper size, and the methods
// below use that to tell the engines apart. The size "medium" yields "model_row_whisper_medium".
std::string ModelsRowPresentation::rowIdentifier(const TranscriptionSelection& selection) {
    if (const auto* id = selection.whisperModelID()) return "model_row_whisper_" + *id;
    return "model_row_parakeet";
}

// With a decimal comma, "643.2 MB of 1.53 GB" becomes "643,2 MB of 1,53 GB". A full stop that ends
// a sentence is kept, as it has no digit on both sides.
std::string ModelsRowPresentation::withLocaleDecimalPoint(std::string text) {
    const std::string point = QLocale().decimalPoint().toStdString();
    if (point == ".") return text;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // Starts at 1 and stops before the last character, so both neighbours exist. Writing i + 1 <
    // size() rather than i < size() - 1 keeps an empty text from wrapping the unsigned size.
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '.' && isDigit(text[i - 1]) && isDigit(text[i + 1])) {
            text.replace(i, 1, point);
            // The locale's point may take several bytes in UTF-8; this skips the extra ones. A
            // comma adds 0, a two-byte sign adds 1.
            i += point.size() - 1;
        }
    }
    return text;
}

std::string ModelsRowPresentation::formattedSize(std::int64_t bytes) {
    // Also catches the 0 that whisperMetadata passes when the encoder's size is not known.
    if (bytes < 1) return "Unknown size";
    // Built on first use and then shared; the locale's decimal point is applied afterwards, for
    // each text.
    static const ByteCountFormatter formatter(ByteCountFormatter::Units::megabytesAndUp);
    return withLocaleDecimalPoint(formatter.string(bytes));
}

// Keeps "no entry" apart from notInstalled. needsDownload relies on the difference, while the
// status and action texts fold both into one with value_or.
std::optional<ModelInstallationState> ModelsRowPresentation::entry(const std::string& modelID) const {
    const auto found = state_.installationStates.find(modelID);
    if (found == state_.installationStates.end()) return std::nullopt;
    return found->second;
}

bool ModelsRowPresentation::isActive(const TranscriptionSelection& selection) const {
    if (const auto* id = selection.whisperModelID()) {
        // Both tests are needed: the stored size stays set while Parakeet is in use, and by itself
        // would mark a second row as active.
        return state_.isWhisperActive() && state_.selectedWhisperModel == *id;
    }
    return !state_.isWhisperActive();
}

bool ModelsRowPresentation::needsDownload(const TranscriptionSelection& selection) const {
    // An empty optional never equals a value, so a size without an entry gives false, as does one
    // with updateAvailable.
    if (const auto* id = selection.whisperModelID()) return entry(*id) == ModelInstallationState::notInstalled;
    return state_.parakeetStatusLoaded && !state_.parakeetDownloaded;
}

bool ModelsRowPresentation::isPending(const TranscriptionSelection& selection) const {
    // With nothing pending the optional is empty and matches no row.
    return state_.pendingSelection == selection && !state_.downloadError;
}

bool ModelsRowPresentation::isFailed(const TranscriptionSelection& selection) const {
    return state_.pendingSelection == selection && state_.downloadError.has_value();
}

// The order matters when a row fits several layouts: if the active model's files are missing and
// their download fails, the row shows the error and not the missing-files layout.
ModelsRowKind ModelsRowPresentation::kind(const TranscriptionSelection& selection) const {
    if (isFailed(selection)) return ModelsRowKind::downloadError;
    if (isPending(selection)) return ModelsRowKind::downloading;
    if (isActive(selection) && needsDownload(selection)) return ModelsRowKind::missingModel;
    return ModelsRowKind::selection;
}

ModelsRowDescriptor ModelsRowPresentation::descriptor(const TranscriptionSelection& selection) const {
    const bool missing = isActive(selection) && needsDownload(selection);
    if (const auto* id = selection.whisperModelID()) {
        const auto model = WhisperModel::model(*id);
        // A name the catalogue does not know serves as its own title, with the general detail text
        // and the status "Unavailable".
        return {model ? model->displayName() : *id, missing ? std::string(missingFilesText) : whisperDetail(model),
                whisperMetadata(*id)};
    }
    return {"Parakeet V3",
            missing ? std::string(missingFilesText)
                    : std::string("Fastest for everyday dictation. Detects the language automatically."),
            parakeetMetadata()};
}

std::string ModelsRowPresentation::whisperDetail(const std::optional<WhisperModel>& model) {
    const std::string name = model ? model->name : std::string();
    if (name == "tiny") return "Fastest. Best for quick notes.";
    if (name == "base") return "Fast and light for everyday dictation.";
    if (name == "small") return "More accurate with a modest footprint.";
    if (name == "medium") return "High accuracy for demanding audio.";
    if (name == "large-v2" || name == "large-v3") return "Very high accuracy. Needs more time and memory.";
    if (name == "large-v3-turbo") return "High accuracy with faster transcription.";
    return "Multilingual transcription.";
}

ModelsSettingsMetadata ModelsRowPresentation::whisperMetadata(const std::string& modelID) const {
    const auto model = WhisperModel::model(modelID);
    if (!model) return {"Unavailable", std::nullopt, ModelsRowTone::secondaryLabel};
    // A size without an entry reads "Not downloaded" here, although needsDownload gives false for
    // it.
    switch (entry(modelID).value_or(ModelInstallationState::notInstalled)) {
    case ModelInstallationState::notInstalled:
        // Uses the effective switch: turning Core ML on where no encoder can run leaves the figure
        // unchanged.
        return {"Not downloaded", formattedSize(model->approximateDownloadBytes(encoderSwitchOn())),
                ModelsRowTone::secondaryLabel};
    // The whisper program runs on the CPU here.
    case ModelInstallationState::installedMetal: return {"Installed", "CPU", ModelsRowTone::secondaryLabel};
    case ModelInstallationState::installedNeural: return {"Installed", "Neural Engine", ModelsRowTone::secondaryLabel};
    case ModelInstallationState::updateAvailable:
        // Counts the encoder alone, since that is what the update fetches.
        return {"Update available", formattedSize(model->coreMLDownloadSizeBytes().value_or(0)), ModelsRowTone::orange};
    case ModelInstallationState::downloading: return {"Downloading", std::nullopt, ModelsRowTone::accent};
    }
    return {};
}

ModelsSettingsMetadata ModelsRowPresentation::parakeetMetadata() const {
    if (!state_.parakeetStatusLoaded) return {"Checking\u2026", std::nullopt, ModelsRowTone::secondaryLabel};
    // The size is shown in both cases, unlike an installed Whisper size, which names where it
    // runs.
    return {state_.parakeetDownloaded ? "Installed" : "Not downloaded",
            ParakeetModel::allModels().empty() ? std::string("Unknown size") : formattedSize(parakeetDownloadBytes),
            ModelsRowTone::secondaryLabel};
}

std::optional<ModelsRowAction> ModelsRowPresentation::rowAction(const TranscriptionSelection& selection) const {
    if (const auto* id = selection.whisperModelID()) {
        switch (entry(*id).value_or(ModelInstallationState::notInstalled)) {
        case ModelInstallationState::notInstalled: return ModelsRowAction{"Download", ModelsRowTone::accent};
        case ModelInstallationState::installedMetal:
        case ModelInstallationState::installedNeural: return ModelsRowAction{"Use", ModelsRowTone::accent};
        case ModelInstallationState::updateAvailable: return ModelsRowAction{"Update", ModelsRowTone::orange};
        case ModelInstallationState::downloading:
            return ModelsRowAction{"Downloading\u2026", ModelsRowTone::secondaryLabel};
        }
        // Reached only if no case matched; the row then has no trailing word.
        return std::nullopt;
    }
    if (!state_.parakeetStatusLoaded) return ModelsRowAction{"Checking\u2026", ModelsRowTone::secondaryLabel};
    return ModelsRowAction{state_.parakeetDownloaded ? "Use" : "Download", ModelsRowTone::accent};
}

std::string ModelsRowPresentation::accessibilityHint(const TranscriptionSelection& selection) const {
    // Being active is tested first, so an active size with an update available still reads
    // "Currently in use".
    if (isActive(selection)) return needsDownload(selection) ? "Downloads the model files" : "Currently in use";
    if (const auto* id = selection.whisperModelID()) {
        const auto state = entry(*id).value_or(ModelInstallationState::notInstalled);
        if (isInstalled(state)) return "Switches to this model";
        if (state == ModelInstallationState::updateAvailable) {
            return "Downloads the Neural Engine encoder and uses this model";
        }
        // Left for notInstalled, a missing entry and downloading.
        return "Downloads and uses this model";
    }
    if (!state_.parakeetStatusLoaded) return "Checking installation";
    return state_.parakeetDownloaded ? "Switches to this model" : "Downloads and uses this model";
}

std::string ModelsRowPresentation::accessibilityLabel(const ModelsRowDescriptor& descriptor) {
    return descriptor.title + ". " + descriptor.detail + ". " + descriptor.metadata.statusLine() + ".";
}

// Lifts a size out of the "more sizes" group while it matters to the user: "large-v3" moves up
// once it is active, pending (even if failed) or recorded as anything but notInstalled, and drops
// back when none of these holds.
bool ModelsRowPresentation::isPromoted(const WhisperModel& model) const {
    if (state_.isWhisperActive() && state_.selectedWhisperModel == model.name) return true;
    if (state_.pendingSelection == TranscriptionSelection::whisper(model.name)) return true;
    const auto state = entry(model.name);
    return state && *state != ModelInstallationState::notInstalled;
}

// Keeps the order of availableWhisperModels, not that of primarySizes; a primary size absent from
// that list is not shown.
std::vector<WhisperModel> ModelsRowPresentation::primaryWhisperModels() const {
    std::vector<WhisperModel> models;
    for (const auto& model : state_.availableWhisperModels) {
        if (isPrimarySize(model.name) || isPromoted(model)) models.push_back(model);
    }
    return models;
}

std::vector<WhisperModel> ModelsRowPresentation::moreSizesWhisperModels() const {
    std::vector<WhisperModel> models;
    for (const auto& model : state_.availableWhisperModels) {
        // The exact negation of the test in primaryWhisperModels. Change both together, or a size
        // could appear twice or not at all.
        if (!isPrimarySize(model.name) && !isPromoted(model)) models.push_back(model);
    }
    return models;
}

double ModelsRowPresentation::downloadFraction() const {
    double fraction = 0.0;
    if (state_.downloadUpdate) {
        fraction = state_.downloadUpdate->fraction;
    } else if (const double* progress = state_.modelState.downloadProgress()) {
        fraction = *progress;
    }
    // NaN must be caught before std::min, which would return it unchanged and pass it on to the
    // integer conversion in downloadDetail.
    if (std::isnan(fraction) || fraction < 0.0) return 0.0;
    return std::min(fraction, 1.0);
}

std::string ModelsRowPresentation::downloadDetail() const {
    // A fraction of 0.424 gives "42%". Rounding to nearest means 0.996 already shows "100%" before
    // the download is complete.
    const std::string percent = std::to_string(static_cast<long long>(std::round(downloadFraction() * 100.0))) + "%";
    if (state_.downloadUpdate && !state_.downloadUpdate->completedText.empty()) {
        // The store's text ("643.2 MB of 1.53 GB"), with the rows' decimal point.
        return withLocaleDecimalPoint(state_.downloadUpdate->completedText) + ", " + percent;
    }
    return percent;
}

} // namespace voxlet::app
