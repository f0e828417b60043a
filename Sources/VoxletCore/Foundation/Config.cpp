#include "VoxletCore/Foundation/Config.hpp"

#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/SandboxMigration.hpp"
#include "VoxletCore/Foundation/detail/ConfigSupport.hpp"
#include "VoxletCore/Platform/DefaultFileManager.hpp"
#include "VoxletCore/Platform/ProcessInfo.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace voxlet {

namespace {

std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Config>& sharedSlot() {
    static std::shared_ptr<Config> slot;
    return slot;
}

} // namespace

std::shared_ptr<SettingsStore> detail::standardStore() {
    // The standard store lives for the whole process; this only lends it.
    return std::shared_ptr<SettingsStore>(&SettingsStore::standard(), [](SettingsStore*) {});
}

std::shared_ptr<Config> Config::make(std::shared_ptr<SettingsStore> defaults, std::optional<std::string> suiteName,
                                     bool isMockMode, bool isRunningTests) {
    auto config =
        std::make_shared<Config>(Token{}, std::move(defaults), std::move(suiteName), isMockMode, isRunningTests);
    // The last step of construction; it needs the object to be shared.
    config->createDirectories();
    return config;
}

// Each setting starts as its default outside tests, until the loading.
#define VOXLET_INITIAL_SETTING(name, ...)                                                                      \
    name(*this, SettingsTable::name.key, SettingsTable::name.defaultFor(false),                                 \
         SettingsTable::correctionOf<SettingsTable::name>()),

Config::Config(Token, std::shared_ptr<SettingsStore> defaults, std::optional<std::string> suiteName, bool isMockMode,
               bool isRunningTests)
    : environmentProvider(ProcessInfo::environment()), isMockModeEnabled(*this, {}, false),
      VOXLET_SETTINGS(VOXLET_INITIAL_SETTING) defaults_(std::move(defaults)), suiteName_(std::move(suiteName)),
      isRunningTests_(isRunningTests) {
    isMockModeEnabled = isMockMode;
    resetToDefaults();
}

#undef VOXLET_INITIAL_SETTING

Config::~Config() = default;

std::shared_ptr<Config> Config::shared() {
    std::shared_ptr<Config> config;
    {
        std::lock_guard lock(sharedMutex());
        config = sharedSlot();
    }
    // Made by no one: whether the process runs under tests is the entry's
    // answer to give, not this one's to guess.
    if (!config) {
        std::fputs("Config::shared: no process-wide Config was put in place; the process entry makes it "
                   "(Config::makeShared) before anything asks for it.\n",
                   stderr);
        std::fflush(stderr);
        std::abort();
    }
    return config;
}

std::shared_ptr<Config> Config::makeShared(bool isRunningTests) {
    auto config = make(detail::standardStore(), std::nullopt, false, isRunningTests);
    setShared(config);
    return config;
}

void Config::setShared(std::shared_ptr<Config> config) {
    std::shared_ptr<Config> previous;
    {
        std::lock_guard lock(sharedMutex());
        previous = std::exchange(sharedSlot(), std::move(config));
    }
}

// A stored value that cannot become its setting's type reads as missing, so
// the default applies (and is written back by the assignment); the warning
// names the key and the value.
void detail::reportUnreadableSetting(std::string_view message) { SettingsStore::reportWarning(message); }

void Config::resetToDefaults() {
    moveLegacyTranscriptionLanguage();
    // Each setting is assigned what the table reads, so it is written back.
#define VOXLET_LOAD_SETTING(name, ...) \
    name = SettingsTable::name.loaded(*defaults_, detail::reportUnreadableSetting, isRunningTests_);
    VOXLET_SETTINGS(VOXLET_LOAD_SETTING)
#undef VOXLET_LOAD_SETTING
}

// Older versions kept the transcription language under another key; a value
// there moves over unless the current key already has one.
void Config::moveLegacyTranscriptionLanguage() {
    const std::string_view current = SettingsTable::selectedTranscriptionLanguage.key;
    if (auto legacy = defaults_->string(Constants::UserDefaults::selectedWhisperLanguageLegacy);
        legacy && !defaults_->contains(current)) {
        defaults_->set(current, *legacy);
        defaults_->remove(Constants::UserDefaults::selectedWhisperLanguageLegacy);
    }
}

SettingsSnapshot Config::snapshot() const {
    SettingsSnapshot snapshot;
#define VOXLET_SNAPSHOT_SETTING(name, ...) snapshot.name = name.get();
    VOXLET_SETTINGS(VOXLET_SNAPSHOT_SETTING)
#undef VOXLET_SNAPSHOT_SETTING
    return snapshot;
}

// ---------------------------------------------------------------------------
// The move out of a sandboxed install's folders.

void Config::migrateFromSandboxIfNeeded(SettingsStore& defaults, bool isRunningTests,
                                        std::optional<std::filesystem::path> legacySandboxDirOverride,
                                        std::optional<std::filesystem::path> targetDirOverride,
                                        std::optional<std::filesystem::path> legacyPreferencesFileOverride) {
    FileManagerProviding& fileManager = DefaultFileManager::shared();
    migrateFromSandbox(defaults, isRunningTests, std::move(legacySandboxDirOverride), std::move(targetDirOverride),
                       std::move(legacyPreferencesFileOverride), fileManager, isRunningInsideSandbox(fileManager));
}

void Config::migrateFromSandboxIfNeeded(SettingsStore& defaults, bool isRunningTests,
                                        std::optional<std::filesystem::path> legacySandboxDirOverride,
                                        std::optional<std::filesystem::path> targetDirOverride,
                                        std::optional<std::filesystem::path> legacyPreferencesFileOverride,
                                        FileManagerProviding& fileManager, bool runningInsideSandbox) {
    migrateFromSandbox(defaults, isRunningTests, std::move(legacySandboxDirOverride), std::move(targetDirOverride),
                       std::move(legacyPreferencesFileOverride), fileManager, runningInsideSandbox);
}

// ---------------------------------------------------------------------------
// Writing and notification.

void Config::write(std::string_view key, SettingsStore::Value value) { defaults_->set(key, std::move(value)); }

} // namespace voxlet
