#include "VoxletCore/Foundation/Config.hpp"

#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/SandboxMigration.hpp"
#include "VoxletCore/Foundation/SettingsTable.hpp"
#include "VoxletCore/Foundation/TTSLanguagePolicy.hpp"
#include "VoxletCore/Foundation/detail/ConfigSupport.hpp"
#include "VoxletCore/Platform/DefaultFileManager.hpp"
#include "VoxletCore/Platform/ProcessInfo.hpp"

#include <mutex>

namespace voxlet {

namespace K = Constants::UserDefaults;
namespace D = Constants::Defaults;

namespace {

std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Config>& sharedSlot() {
    static std::shared_ptr<Config> slot;
    return slot;
}

std::string defaultWhisperModel() {
    return std::string(Constants::App::isRunningTests() ? std::string_view("tiny") : D::whisperModel);
}

} // namespace

std::shared_ptr<SettingsStore> detail::standardStore() {
    // The standard store lives for the whole process; this only lends it.
    return std::shared_ptr<SettingsStore>(&SettingsStore::standard(), [](SettingsStore*) {});
}

std::shared_ptr<Config> Config::make(std::shared_ptr<SettingsStore> defaults, std::optional<std::string> suiteName,
                                     bool isMockMode) {
    auto config = std::make_shared<Config>(Token{}, std::move(defaults), std::move(suiteName), isMockMode);
    // The last step of construction; it needs the object to be shared.
    config->createDirectories();
    return config;
}

Config::Config(Token, std::shared_ptr<SettingsStore> defaults, std::optional<std::string> suiteName, bool isMockMode)
    : environmentProvider(ProcessInfo::environment()),
      isMockModeEnabled(*this, {}, false),
      selectedVoiceID(*this, K::selectedVoiceID, std::string(D::voice)),
      selectedTTSLanguage(*this, K::selectedTTSLanguage, std::string(D::ttsLanguage), &detail::normalizedTTSLanguage),
      selectedTranscriptionEngine(*this, K::selectedTranscriptionEngine, std::string(D::transcriptionEngine)),
      hasCompletedSetup(*this, K::hasCompletedSetup, D::hasCompletedSetup),
      selectedWhisperModel(*this, K::selectedWhisperModel, std::string(D::whisperModel)),
      selectedTranscriptionLanguage(*this, K::selectedTranscriptionLanguage, std::string(D::transcriptionLanguage)),
      enableMojibakeFix(*this, K::enableMojibakeFix, D::enableMojibakeFix),
      enableSmartPunctuation(*this, K::enableSmartPunctuation, D::enableSmartPunctuation),
      ignoreMarkdownLinkDestinations(*this, K::ignoreMarkdownLinkDestinations, D::ignoreMarkdownLinkDestinations),
      playSpeed(*this, K::playSpeed, D::playSpeed, &detail::normalizedPlaySpeed),
      recordingTimeout(*this, K::recordingTimeout, D::recordingTimeout, &detail::normalizedRecordingTimeout),
      diffusionSteps(*this, K::diffusionSteps, D::diffusionSteps, &detail::snappedDiffusionSteps),
      isInterruptionEnabled(*this, K::isInterruptionEnabled, D::isInterruptionEnabled),
      enableDebugLogging(*this, K::enableDebugLogging, D::enableDebugLogging),
      enableSoundFeedback(*this, K::enableSoundFeedback, D::enableSoundFeedback),
      enableVisualAlerts(*this, K::enableVisualAlerts, D::enableVisualAlerts),
      hudPosition(*this, K::hudPosition, std::string(D::hudPosition)),
      repeatBackToMe(*this, K::repeatBackToMe, D::repeatBackToMe),
      insertTranscriptIntoActiveField(*this, K::insertTranscriptIntoActiveField, D::insertTranscriptIntoActiveField),
      enableCoreML(*this, K::enableCoreML, D::enableCoreML),
      enableWhisperPrewarming(*this, K::enableWhisperPrewarming, D::enableWhisperPrewarming),
      enableHistory(*this, K::enableHistory, D::enableHistory),
      automaticallyChecksForUpdates(*this, K::automaticallyChecksForUpdates, D::automaticallyChecksForUpdates),
      automaticallyDownloadsUpdates(*this, K::automaticallyDownloadsUpdates, D::automaticallyDownloadsUpdates),
      readHotkeyKey(*this, K::readHotkeyKey, std::string(D::readHotkeyKey)),
      readHotkeyModifiers(*this, K::readHotkeyModifiers, D::readHotkeyModifiers),
      listenHotkeyKey(*this, K::listenHotkeyKey, std::string(D::listenHotkeyKey)),
      listenHotkeyModifiers(*this, K::listenHotkeyModifiers, D::listenHotkeyModifiers),
      defaults_(std::move(defaults)),
      suiteName_(std::move(suiteName)) {
    isMockModeEnabled = isMockMode;
    resetToDefaults();
}

Config::~Config() = default;

std::shared_ptr<Config> Config::shared() {
    std::lock_guard lock(sharedMutex());
    auto& slot = sharedSlot();
    if (!slot) slot = make(detail::standardStore(), std::nullopt, false);
    return slot;
}

void Config::setShared(std::shared_ptr<Config> config) {
    std::shared_ptr<Config> previous;
    {
        std::lock_guard lock(sharedMutex());
        previous = std::exchange(sharedSlot(), std::move(config));
    }
}

void Config::resetToDefaults() {
    loadModelSettings();
    loadPlaybackSettings();
    loadHotkeySettings();
    loadAudioSettings();
    loadFeatureSettings();
    loadObservabilitySettings();
}

// ---------------------------------------------------------------------------
// Normalisation.

double detail::normalizedPlaySpeed(const double& speed) { return SettingsTable::playSpeed.clamped(speed); }

double detail::normalizedRecordingTimeout(const double& seconds) {
    return SettingsTable::recordingTimeout.clamped(seconds);
}

std::int64_t detail::snappedDiffusionSteps(const std::int64_t& steps) { return SettingsTable::QualitySteps::snapped(steps); }

std::string detail::normalizedTTSLanguage(const std::string& code) { return TTSLanguagePolicy::normalized(code); }

// ---------------------------------------------------------------------------
// Reading.

// A stored value that cannot become its setting's type reads as missing, so
// the default applies (and is written back by the assignment); the warning
// names the key and the value.
void detail::reportUnreadableSetting(std::string_view message) { SettingsStore::reportWarning(message); }

std::string Config::textReading(std::string_view key, std::string_view fallback) const {
    return SettingsTable::loadedText(*defaults_, key, fallback, detail::reportUnreadableSetting);
}

bool Config::presenceReading(std::string_view key, bool fallback) const {
    return SettingsTable::loadedBoolean(*defaults_, key, fallback, detail::reportUnreadableSetting);
}

std::uint64_t Config::unsignedReading(std::string_view key, std::uint64_t fallback) const {
    return SettingsTable::loadedUnsigned(*defaults_, key, fallback, detail::reportUnreadableSetting);
}

void Config::loadModelSettings() {
    selectedVoiceID = textReading(K::selectedVoiceID, D::voice);
    selectedTTSLanguage = detail::normalizedTTSLanguage(textReading(K::selectedTTSLanguage, D::ttsLanguage));
    selectedTranscriptionEngine = textReading(K::selectedTranscriptionEngine, D::transcriptionEngine);

    // Older versions kept the transcription language under another key; a
    // value there moves over unless the current key already has one.
    if (auto legacy = defaults_->string(K::selectedWhisperLanguageLegacy);
        legacy && !defaults_->contains(K::selectedTranscriptionLanguage)) {
        defaults_->set(K::selectedTranscriptionLanguage, *legacy);
        defaults_->remove(K::selectedWhisperLanguageLegacy);
    }
    selectedTranscriptionLanguage = textReading(K::selectedTranscriptionLanguage, D::transcriptionLanguage);
    selectedWhisperModel = textReading(K::selectedWhisperModel, defaultWhisperModel());
    hasCompletedSetup = presenceReading(K::hasCompletedSetup, D::hasCompletedSetup);
}

void Config::loadPlaybackSettings() {
    playSpeed = SettingsTable::playSpeed.loaded(*defaults_, detail::reportUnreadableSetting);
    enableSmartPunctuation = presenceReading(K::enableSmartPunctuation, D::enableSmartPunctuation);
    enableMojibakeFix = presenceReading(K::enableMojibakeFix, D::enableMojibakeFix);
    ignoreMarkdownLinkDestinations = presenceReading(K::ignoreMarkdownLinkDestinations, D::ignoreMarkdownLinkDestinations);
}

void Config::loadHotkeySettings() {
    readHotkeyKey = textReading(K::readHotkeyKey, D::readHotkeyKey);
    readHotkeyModifiers = unsignedReading(K::readHotkeyModifiers, D::readHotkeyModifiers);
    listenHotkeyKey = textReading(K::listenHotkeyKey, D::listenHotkeyKey);
    listenHotkeyModifiers = unsignedReading(K::listenHotkeyModifiers, D::listenHotkeyModifiers);
}

void Config::loadAudioSettings() {
    recordingTimeout = SettingsTable::recordingTimeout.loaded(*defaults_, detail::reportUnreadableSetting);
    diffusionSteps = SettingsTable::diffusionSteps.loaded(*defaults_, detail::reportUnreadableSetting);
    isInterruptionEnabled = presenceReading(K::isInterruptionEnabled, D::isInterruptionEnabled);
}

void Config::loadFeatureSettings() {
    enableSoundFeedback = presenceReading(K::enableSoundFeedback, D::enableSoundFeedback);
    enableVisualAlerts = presenceReading(K::enableVisualAlerts, D::enableVisualAlerts);
    hudPosition = SettingsTable::hudPosition.loaded(*defaults_, detail::reportUnreadableSetting);
    repeatBackToMe = presenceReading(K::repeatBackToMe, D::repeatBackToMe);
    insertTranscriptIntoActiveField = presenceReading(K::insertTranscriptIntoActiveField, D::insertTranscriptIntoActiveField);
    enableCoreML = presenceReading(K::enableCoreML, D::enableCoreML);
    enableWhisperPrewarming = presenceReading(K::enableWhisperPrewarming, D::enableWhisperPrewarming);
    enableHistory = presenceReading(K::enableHistory, D::enableHistory);
    automaticallyChecksForUpdates = presenceReading(K::automaticallyChecksForUpdates, D::automaticallyChecksForUpdates);
    automaticallyDownloadsUpdates = presenceReading(K::automaticallyDownloadsUpdates, D::automaticallyDownloadsUpdates);
}

void Config::loadObservabilitySettings() {
    enableDebugLogging = presenceReading(K::enableDebugLogging, D::enableDebugLogging);
}

// ---------------------------------------------------------------------------
// The move out of a sandboxed install's folders.

void Config::migrateFromSandboxIfNeeded(SettingsStore& defaults, std::optional<std::filesystem::path> legacySandboxDirOverride,
                                        std::optional<std::filesystem::path> targetDirOverride,
                                        std::optional<std::filesystem::path> legacyPreferencesFileOverride) {
    FileManagerProviding& fileManager = DefaultFileManager::shared();
    migrateFromSandbox(defaults, std::move(legacySandboxDirOverride), std::move(targetDirOverride),
                       std::move(legacyPreferencesFileOverride), fileManager, isRunningInsideSandbox(fileManager));
}

void Config::migrateFromSandboxIfNeeded(SettingsStore& defaults, std::optional<std::filesystem::path> legacySandboxDirOverride,
                                        std::optional<std::filesystem::path> targetDirOverride,
                                        std::optional<std::filesystem::path> legacyPreferencesFileOverride,
                                        FileManagerProviding& fileManager, bool runningInsideSandbox) {
    migrateFromSandbox(defaults, std::move(legacySandboxDirOverride), std::move(targetDirOverride),
                       std::move(legacyPreferencesFileOverride), fileManager, runningInsideSandbox);
}

// ---------------------------------------------------------------------------
// Writing and notification.

void Config::write(std::string_view key, SettingsStore::Value value) { defaults_->set(key, std::move(value)); }

} // namespace voxlet
