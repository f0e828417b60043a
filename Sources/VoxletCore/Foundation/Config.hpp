#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Foundation/SettingsTable.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Concurrency/Published.hpp"
#include "Concurrency/Subscription.hpp"
#include "Concurrency/Task.hpp"
#include "Concurrency/WillChangePublisher.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace voxlet {

class FileManagerProviding;

// The one settings object: every setting of the system (one member per line
// of SettingsTable's list), read from the settings store with a fallback to
// its default, corrected on load and on assignment where its rule says so,
// and written back to the store at every assignment. It also resolves the
// support, models and temporary folders (with the redirections of test
// runs). Whether the process runs under tests is handed to it when it is
// made; it never looks itself.
//
// Used on the main actor only.
class VOXLET_CORE_EXPORT Config : public std::enable_shared_from_this<Config> {
    struct Token {};

public:
    using Environment = std::map<std::string, std::string>;

    // One setting: an observable value with its assignment path and its key
    // in the store. Every assignment, also of the current value, announces
    // the change on the object's will-change signal and hands the assigned
    // value to the subscribers before it is stored; then a correction of it
    // is assigned in turn (so a subscriber may see the raw value and then the
    // corrected one), and the value held is written to the store.
    template <typename T>
    class Setting {
    public:
        using Normalizer = T (*)(const T&);

        const T& get() const noexcept { return value_.get(); }
        operator const T&() const noexcept { return value_.get(); }
        const T& operator*() const noexcept { return value_.get(); }
        const T* operator->() const noexcept { return &value_.get(); }

        void set(T value) {
            value_.set(std::move(value));
            if (normalize_) {
                T corrected = normalize_(value_.get());
                if (!sameValue(corrected, value_.get())) {
                    set(std::move(corrected));
                    return;
                }
            }
            if (!key_.empty()) owner_.write(key_, storedForm(value_.get()));
        }
        Setting& operator=(T value) {
            set(std::move(value));
            return *this;
        }
        // A read-modify-write that ends in exactly one assignment.
        template <typename F>
        void modify(F&& change) {
            T copy = value_.get();
            std::forward<F>(change)(copy);
            set(std::move(copy));
        }

        // The change stream: called at once with the current value, then with
        // every value assigned. Reading never notifies.
        concurrency::Subscription subscribe(std::function<void(const T&)> subscriber) {
            return value_.subscribe(std::move(subscriber));
        }

        std::string_view key() const noexcept { return key_; }

    private:
        friend class Config;
        Setting(Config& owner, std::string_view key, T initial, Normalizer normalize = nullptr)
            : owner_(owner), key_(key), normalize_(normalize), value_(std::move(initial), &owner.objectWillChange) {}

        static bool sameValue(const T& a, const T& b) {
            if constexpr (std::is_floating_point_v<T>) {
                return a == b || (std::isnan(a) && std::isnan(b));
            } else {
                return a == b;
            }
        }

        Config& owner_;
        std::string_view key_;
        Normalizer normalize_;
        concurrency::Published<T> value_;
    };

    // Loads every setting from `defaults` (writing back what it settles; the
    // defaults of a test run when `isRunningTests`) and, outside mock mode,
    // has the models folder made soon after.
    static std::shared_ptr<Config> make(std::shared_ptr<SettingsStore> defaults, std::optional<std::string> suiteName,
                                        bool isMockMode, bool isRunningTests);
    Config(Token, std::shared_ptr<SettingsStore> defaults, std::optional<std::string> suiteName, bool isMockMode,
           bool isRunningTests);
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;
    ~Config();

    // The process-wide instance: the one put in place last (makeShared,
    // setShared, a test run's useTestDefaults). Asked before any was, it
    // stops the process with a message saying so.
    static std::shared_ptr<Config> shared();
    static void setShared(std::shared_ptr<Config> config);
    // Makes the process's instance on the standard store, without suite and
    // outside mock mode, and puts it in place of the shared one: the process
    // entry's, with its answer to whether the process runs under tests.
    static std::shared_ptr<Config> makeShared(bool isRunningTests);
    // Puts a new object on the standard store, without suite, for a test
    // run, in place of the shared one.
    static void resetSharedInstanceForTesting(bool isMockMode);

    SettingsStore& defaults() const noexcept { return *defaults_; }
    const std::optional<std::string>& suiteName() const noexcept { return suiteName_; }
    // Whether the process runs under tests, as it was handed in.
    bool isRunningTests() const noexcept { return isRunningTests_; }

    // Sent before any setting changes.
    concurrency::WillChangePublisher objectWillChange;

    // Read by the folder resolution; starts as the process environment.
    Environment environmentProvider;

    // Not stored: mock mode, as it was handed in (tests may change it).
    Setting<bool> isMockModeEnabled;
    // The settings, one per line of SettingsTable's list, in its order.
#define VOXLET_CONFIG_SETTING(name, key, Rule, ...) Setting<SettingsTable::Rule::Value> name;
    VOXLET_SETTINGS(VOXLET_CONFIG_SETTING)
#undef VOXLET_CONFIG_SETTING

    // Every setting's value now.
    SettingsSnapshot snapshot() const;
    // Calls visit(setting, snapshotField, changeField) for every setting, in
    // the table's order: the setting (a Setting<T>&), and its members in
    // SettingsSnapshot and SettingsChange.
    template <class Visit>
    void forEachSetting(Visit&& visit) {
#define VOXLET_VISIT_SETTING(name, ...) visit(name, &SettingsSnapshot::name, &SettingsChange::name);
        VOXLET_SETTINGS(VOXLET_VISIT_SETTING)
#undef VOXLET_VISIT_SETTING
    }

    // When present, the support folder and the temporary folder.
    std::optional<std::filesystem::path> appSupportDirOverride;
    std::optional<std::filesystem::path> temporaryDirectoryOverride;

    // Reads every setting again, corrects it and writes it back. It does not
    // clear the store: removing the keys first gives the defaults. The
    // transcription language of older versions is moved to its key first.
    void resetToDefaults();

    // ---- Folders. Resolved again at every reading; test runs redirect them
    // (environment variables, the test-environment file, the overrides).

    // The support folder: the override; TEST_SUPPORT_DIR; outside tests
    // productionAppSupportDir(); else "VoxletTestAssets" in TEST_ASSETS_DIR
    // or in the temporary folder (made soon after, unless in mock mode).
    std::filesystem::path appSupportDir();
    void setAppSupportDir(std::filesystem::path folder) { appSupportDirOverride = std::move(folder); }

    // The root of the "models" tree: TEST_MODELS_DIR, the installation's
    // "TestModelsDir", else the support folder.
    std::filesystem::path modelsDir();

    // The override; else the base (TEST_TEMP_DIR, or the process's temporary
    // folder), with "VoxletTests_PID_<pid>" appended and made during tests.
    std::filesystem::path temporaryDirectory();
    void setTemporaryDirectory(std::filesystem::path folder) { temporaryDirectoryOverride = std::move(folder); }

    // The user's cache folder with "Voxlet" appended (on disk, unlike the
    // temporary folder, which may be the session's RAM folder); the
    // temporary folder when no cache folder can be named. Large clipboard
    // snapshot items are kept below it.
    std::filesystem::path cacheDirectory();

    // The user's data folder with "Voxlet" appended.
    static std::filesystem::path productionAppSupportDir();

    // An absolute path as it is; a relative one below the project root when
    // there is one.
    static std::filesystem::path resolveTestPath(std::string_view path, std::optional<std::string_view> projectRoot);
    // A test variable as a folder (relative paths below PROJECT_ROOT).
    static std::optional<std::filesystem::path> getTestDirectory(std::string_view key);
    // A non-empty test variable from the environment, else from
    // PROJECT_ROOT/.build/test_env.plist. Read afresh at every call.
    static std::optional<std::string> getTestEnvironmentString(std::string_view name);
    // The loopback model host's port: the map's LOCAL_S3_PORT, the test
    // variable, the installation's value, else "8087". `infoPlistPort` is the
    // "LocalS3Port" value of the installation's information file
    // (MainBundle::infoString).
    static std::string localProxyPort(const Environment& environment, std::optional<std::string> infoPlistPort);

    // Removes the "VoxletTests_PID_<pid>..." folders of processes that no
    // longer exist from the temporary folders.
    static void cleanupOrphanedDirectories();
    // One entry of that scan: removed only when its name carries a process id
    // above zero other than `myPid` whose process is gone, and it is this
    // user's own entry and no link.
    static void cleanupSingleURL(const std::filesystem::path& entry, FileManagerProviding& fileManager, int myPid);

    // Isolates a test run: a private settings suite, a fresh shared object on
    // it, per-run temporary and support folders and (outside mock mode) the
    // logger writing into the run's support folder. Orphans of earlier runs
    // are removed first, outside mock mode. Runs on the main actor.
    static concurrency::Task<void> useTestDefaults(bool isMockMode);
    // Undoes it: removes the suite and, when the temporary folder is a test
    // folder, that folder and the orphans of ended runs. Runs on the main
    // actor; the object must stay alive until it ends.
    concurrency::Task<void> cleanupTestDirectories();

    // The temporary folder of the current isolated test run.
    static std::optional<std::filesystem::path> currentTestTempDir();
    static void setCurrentTestTempDir(std::optional<std::filesystem::path> folder);

    // ---- The one-time move out of the folders of a sandboxed install of
    // earlier versions (data "~/.var/app/com.voxlet.app/data/Voxlet", settings
    // "~/.var/app/com.voxlet.app/config/Voxlet/settings.json") into the live
    // ones (SandboxMigration.hpp has its steps). The process entry runs it
    // first, before anything else; it never fails (a failure is logged and
    // the next start tries again); a marker in the target folder makes later
    // starts return at once. Does nothing inside the sandbox, or when the two
    // data folders are one folder under two names, or in a test run that
    // names no legacy folder.
    static void migrateFromSandboxIfNeeded(SettingsStore& defaults, bool isRunningTests,
                                           std::optional<std::filesystem::path> legacySandboxDirOverride = {},
                                           std::optional<std::filesystem::path> targetDirOverride = {},
                                           std::optional<std::filesystem::path> legacyPreferencesFileOverride = {});
    // The same with the file manager and the sandbox test given.
    static void migrateFromSandboxIfNeeded(SettingsStore& defaults, bool isRunningTests,
                                           std::optional<std::filesystem::path> legacySandboxDirOverride,
                                           std::optional<std::filesystem::path> targetDirOverride,
                                           std::optional<std::filesystem::path> legacyPreferencesFileOverride,
                                           FileManagerProviding& fileManager, bool runningInsideSandbox);

private:
    void write(std::string_view key, SettingsStore::Value value);

    void moveLegacyTranscriptionLanguage();
    void createDirectories();

    std::shared_ptr<SettingsStore> defaults_;
    std::optional<std::string> suiteName_;
    bool isRunningTests_;
};

} // namespace voxlet
