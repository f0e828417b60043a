#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Foundation/SettingsTable.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The named values of the system, grouped by area: settings keys and their
// defaults (from SettingsTable's list), tuning numbers, file and folder names, identifiers and sounds.
// Everything is fixed at build time except the few members of App that look
// at the running process, and the catalogue tables of Models, built once on
// first use.
namespace voxlet::Constants {

template <typename T>
struct ClosedRange {
    T lowerBound;
    T upperBound;
    constexpr bool contains(T value) const { return value >= lowerBound && value <= upperBound; }
};

namespace App {
inline constexpr std::string_view supportFolderName = "Voxlet";
inline constexpr double minDiskSpaceGB = 0.1;

// The launch arguments that mark test runs and test modes.
inline constexpr std::string_view uiTestArgument = "-UITest";
inline constexpr std::string_view testModeArgument = "-com.voxlet.testMode";
inline constexpr std::string_view mockModelsArgument = "-MockModels";
inline constexpr std::string_view mockHistoryArgument = "-MockHistory";

// The test environment's markers: our test harness (CTest) sets the first;
// the second and third are the names other test runners set and are still
// honoured; the last is exported by our test harness.
inline constexpr std::string_view runningTestsVariable = "IS_RUNNING_TESTS";
inline constexpr std::string_view testConfigurationVariable = "XCTestConfigurationFilePath";
inline constexpr std::string_view testCaseClassName = "XCTestCase";
inline constexpr std::string_view testHarnessSymbol = "voxlet_test_harness_loaded";

// What the test-run detection looks at; `current()` reads the running process.
struct VOXLET_CORE_EXPORT TestSignals {
    std::function<std::optional<std::string>(std::string_view)> environmentValue;
    std::vector<std::string> arguments;
    std::function<bool(std::string_view)> isSymbolLoaded;

    static TestSignals current();
};

// Whether the process runs under tests. True as soon as one holds, in this
// order: IS_RUNNING_TESTS is exactly "true"; XCTestConfigurationFilePath is
// set; a test harness is loaded; the arguments hold "-UITest"; they hold
// "-com.voxlet.testMode". Evaluated at every call. The process entry asks
// once and hands the answer down; nothing else asks.
VOXLET_CORE_EXPORT bool isRunningTests();
VOXLET_CORE_EXPORT bool isRunningTests(const TestSignals& testSignals);

// The first of those signals alone: IS_RUNNING_TESTS is exactly "true" in
// the environment `environmentValue` reads (the process's: read afresh at
// every call). The microphone requesters grant a test run at once by it.
VOXLET_CORE_EXPORT bool isTestRunVariableSet(
    const std::function<std::optional<std::string>(std::string_view)>& environmentValue);
VOXLET_CORE_EXPORT bool isTestRunVariableSet();

VOXLET_CORE_EXPORT bool isUITest();
VOXLET_CORE_EXPORT bool isMockingModels();
VOXLET_CORE_EXPORT bool isMockingHistory();

// The version and build of this build ("0.0.0" and "1" when the build did
// not say).
VOXLET_CORE_EXPORT std::string version();
VOXLET_CORE_EXPORT std::string buildNumber();
} // namespace App

// The product's web pages the Help and Maintenance pages open in the browser.
namespace Support {
inline constexpr std::string_view pageURL = "https://voxlet.app/support.html";
inline constexpr std::string_view userGuideURL = "https://voxlet.app/guide.html";
} // namespace Support

// The settings keys, one per setting of SettingsTable's list (the key equals
// the setting's name, except the update framework's two keys), and the keys
// outside it: the transcription language's key of older versions, which
// Config moves over, and launch at login, which the autostart entry holds.
namespace UserDefaults {
#define VOXLET_SETTING_KEY(name, ...) inline constexpr std::string_view name = SettingsTable::name.key;
VOXLET_SETTINGS(VOXLET_SETTING_KEY)
#undef VOXLET_SETTING_KEY
inline constexpr std::string_view selectedWhisperLanguageLegacy = "selectedWhisperLanguage";
inline constexpr std::string_view launchAtLogin = "launchAtLogin";
} // namespace UserDefaults

// The default of every setting (outside tests), from SettingsTable's list.
namespace Defaults {
#define VOXLET_SETTING_DEFAULT(name, ...) inline constexpr auto name = SettingsTable::name.defaultValue;
VOXLET_SETTINGS(VOXLET_SETTING_DEFAULT)
#undef VOXLET_SETTING_DEFAULT
inline constexpr bool launchAtLogin = true;
} // namespace Defaults

namespace Timeouts {
inline constexpr std::int64_t clipboardMaxRetries = 200;
inline constexpr std::uint64_t clipboardPollIntervalNs = 50000000;
} // namespace Timeouts

namespace Clipboard {
inline constexpr std::int64_t swapThresholdBytes = 1048576;
inline constexpr std::string_view tempDirectoryName = "ClipboardSnapshots";
inline constexpr std::int64_t insertPasteDelayMilliseconds = 50;
} // namespace Clipboard

namespace Audio {
inline constexpr double sampleRate = 16000.0;
inline constexpr std::int64_t channels = 1;
inline constexpr std::string_view recordingFile = "recording.wav";
inline constexpr std::int64_t captureAECSettleMilliseconds = 80;
inline constexpr std::int64_t captureFirstBufferTimeoutMilliseconds = 250;
inline constexpr std::int64_t playbackPrerollMilliseconds = 80;
inline constexpr float silenceDuration = 0.3f;
inline constexpr bool enableSilencePadding = true;
inline constexpr float sentenceSilenceDuration = 0.1f;
inline constexpr float clauseSilenceDuration = 0.05f;
inline constexpr float commaSilenceDuration = 0.015f;
inline constexpr float intraSentenceSilenceDuration = 0.0f;
inline constexpr std::int64_t edgeFadeMilliseconds = 3;
inline constexpr std::int64_t ttsTargetChunkLength = 120;
inline constexpr std::int64_t ttsMinChunkLength = 35;
inline constexpr std::int64_t ttsCJKTargetChunkLength = 60;
inline constexpr std::int64_t ttsCJKMinChunkLength = 15;
inline constexpr std::int64_t ttsCJKMaxChunkLength = 120;
inline constexpr std::int64_t minDiffusionSteps = 2;
inline constexpr std::int64_t maxDiffusionSteps = 12;
inline constexpr double minPlaySpeed = SettingsTable::playSpeed.lowerBound;
inline constexpr double maxPlaySpeed = SettingsTable::playSpeed.upperBound;
inline constexpr double minRecordingTimeout = SettingsTable::recordingTimeout.lowerBound;
inline constexpr double maxRecordingTimeout = SettingsTable::recordingTimeout.upperBound;
inline constexpr ClosedRange<float> modelRecommendedSpeedRange{0.9f, 1.2f};
inline constexpr double parakeetMaxChunkSeconds = 30.0;
inline constexpr double parakeetChunkOverlapSeconds = 1.0;
inline constexpr std::int64_t parakeetMaxStitchWords = 8;
inline constexpr std::string_view liveClientStreamYieldQueueLabel = "com.voxlet.audio-engine.stream-yield";

// The settings' own corrections (SettingsTable::playSpeed and
// recordingTimeout): not finite: the default 1.05; at most 0.5: 0.5; above
// 2.0: 2.0; and not finite: the default 300; at most 10: 10; above 600: 600.
VOXLET_CORE_EXPORT double clampPlaySpeed(double speed);
VOXLET_CORE_EXPORT double clampRecordingTimeout(double seconds);
// Below 3: 2; above 12: 12.
VOXLET_CORE_EXPORT std::int64_t clampDiffusionSteps(std::int64_t steps);
} // namespace Audio

namespace Sounds {
inline constexpr std::string_view startRecording = "state-change_confirm-up";
inline constexpr std::string_view stopRecording = "state-change_confirm-down";
inline constexpr std::string_view timeout = stopRecording;
inline constexpr std::string_view error = "alert_error-01";
inline constexpr std::string_view success = "Pebble";
} // namespace Sounds

// Geometry and styling of the overlay capsule and its voice menu, in points.
namespace HUD {
inline constexpr double contentHeight = 44;
inline constexpr double capsuleCornerRadius = 22;
inline constexpr double minWidth = 176;
inline constexpr double horizontalPadding = 14;
inline constexpr double contentSpacing = 8;
inline constexpr double recordingCancelSpacing = 18;
inline constexpr double edgeInset = 16;
inline constexpr double shadowBleed = 24;
inline constexpr double dismissDuration = 0.28;
inline constexpr double labelSize = 13;
inline constexpr double iconSize = 17;
inline constexpr double statusDotSize = 7;
inline constexpr double controlButtonSize = 26;
inline constexpr double speedClusterHeight = 26;
inline constexpr double speedClusterSpacing = 2;
inline constexpr double speedValueMinWidth = 40;
inline constexpr double voiceClusterHeight = 26;
inline constexpr double voiceNameMinWidth = 52;
inline constexpr double voiceMenuRowHeight = 26;
inline constexpr double voiceMenuMaxHeight = 320;
inline constexpr double voiceMenuMinWidth = 148;
inline constexpr double voiceMenuCornerRadius = 14;
inline constexpr double voiceMenuBottomInset = 12;
inline constexpr double voiceMenuGap = 8;
inline constexpr double spinnerSize = 14;
inline constexpr double outlineWidth = 1;
inline constexpr double hairlineOpacity = 0.62;
inline constexpr double shadowOpacity = 0.18;
inline constexpr double shadowRadius = 12;
inline constexpr double shadowYOffset = 5;
} // namespace HUD

namespace RecordingOverlay {
inline constexpr std::int64_t barCount = 9;
inline constexpr std::int64_t fftBuckets = 16;
inline constexpr std::uint64_t emitIntervalMilliseconds = 33;
inline constexpr float vocalMinHz = 400;
inline constexpr float vocalMaxHz = 4000;
inline constexpr double barWidth = 4;
inline constexpr double barSpacing = 3;
inline constexpr double barMinHeight = 3;
inline constexpr double barMaxHeight = 20;
inline constexpr float smoothingPrevious = 0.7f;
inline constexpr float smoothingIncoming = 0.3f;
} // namespace RecordingOverlay

// Accessibility identifiers of rows and cards of the setup window and the
// settings pages.
namespace Accessibility {
inline constexpr std::string_view quickStartIdentityHeader = "quick_start_identity_header";
inline constexpr std::string_view quickStartListenCard = "quick_start_listen_card";
inline constexpr std::string_view quickStartReadCard = "quick_start_read_card";
inline constexpr std::string_view setupPermissionMicRow = "setup_permission_mic_row";
inline constexpr std::string_view setupPermissionAccessibilityRow = "setup_permission_accessibility_row";
inline constexpr std::string_view setupAccessibilityListedCallout = "setup_accessibility_listed_callout";
inline constexpr std::string_view settingsPermissionMicRow = "settings_permission_mic_row";
inline constexpr std::string_view settingsPermissionAccessibilityRow = "settings_permission_accessibility_row";
inline constexpr std::string_view settingsAccessibilityListedCallout = "settings_accessibility_listed_callout";
inline constexpr std::string_view settingsHelpListenRow = "settings_help_listen_row";
inline constexpr std::string_view settingsHelpReadRow = "settings_help_read_row";
inline constexpr std::string_view settingsHelpUserGuideRow = "settings_help_user_guide_row";
inline constexpr std::string_view settingsHelpSupportRow = "settings_help_support_row";
inline constexpr std::string_view settingsHelpPermissionsRow = "settings_help_permissions_row";
} // namespace Accessibility

namespace Permissions {
inline constexpr std::int64_t statusPollIntervalSeconds = 2;
} // namespace Permissions

namespace Session {
inline constexpr std::int64_t commandDebounceMs = 500;
inline constexpr std::int64_t languageDetectionSampleLimit = 2000;
} // namespace Session

namespace Models {
inline constexpr std::string_view modelsDatasetBaseURL = "https://models.voxlet.app/datasets/voxlet/models/resolve/main/";
inline constexpr double downloadRequestTimeoutSeconds = 300.0;
inline constexpr double downloadResourceTimeoutSeconds = 3600.0;
// The time-out every download request carries itself (shorter than the
// session's request time-out above, so it is the one that acts).
inline constexpr double downloadPerRequestTimeoutSeconds = 60.0;
inline constexpr std::int64_t bytesPerGigabyte = 1073741824;
inline constexpr std::int64_t downloadReserveBytes = 536870912;
inline constexpr double extractionOverheadMultiplier = 2.0;
inline constexpr std::string_view coreMLStagingPrefix = ".coreml-staging-";
inline constexpr std::string_view sandboxMigrationMarkerName = ".sandbox-migration-v1.complete";
inline constexpr std::string_view legacyConflictSuffix = ".legacy-sandbox";
inline constexpr std::string_view unresolvableModelRequirementPath = "__unresolvable_model_requirement__";
inline constexpr std::string_view liveClientStreamYieldQueueLabel = "com.voxlet.model-manager.stream-yield";

inline constexpr std::int64_t parakeetDownloadBytes = 670619706;
inline constexpr std::string_view expectedSupertonicTtsVersion = "v1.7.3";
inline constexpr std::string_view expectedSupertonicSplit = "opensource-multilingual";

using SizeTable = std::map<std::string, std::int64_t, std::less<>>;
// Bytes of each Whisper size's model file, and of its encoder archive.
VOXLET_CORE_EXPORT const SizeTable& whisperBinarySizes();
VOXLET_CORE_EXPORT const SizeTable& whisperCoreMLSizes();
// Bytes of each voice's style file.
VOXLET_CORE_EXPORT const SizeTable& voiceSizes();
// Catalogue paths, below the models folder, in download order.
VOXLET_CORE_EXPORT const std::vector<std::string>& requiredParakeetFiles();
VOXLET_CORE_EXPORT const std::vector<std::string>& requiredSupertonicFiles();
} // namespace Models

// Window geometry of the setup and settings windows, in points.
namespace Layout {
inline constexpr double setupWindowWidth = 520;
inline constexpr double setupWindowHeight = 620;
inline constexpr double setupWindowPadding = 28;
inline constexpr double settingsMinWidth = 750;
inline constexpr double settingsMinHeight = 500;
inline constexpr double settingsDetailMinWidth = 500;
inline constexpr double settingsSidebarWidth = 180;
inline constexpr double launchTransitionDelay = 0.8;
} // namespace Layout

// The two global hot keys, with the shortcut used while the user has stored
// none. Key codes and modifier flags are in the stored form; the hot-key
// layer maps them to the desktop's keys.
struct VOXLET_CORE_EXPORT GlobalHotKeyName {
    std::string_view identifier;
    std::uint16_t defaultKeyCode;
    std::uint64_t defaultModifiers;
};

namespace HotKeys {
inline constexpr std::uint64_t commandModifierFlag = 1048576; // bit 20
inline constexpr GlobalHotKeyName readSelection{"readSelection", 22, commandModifierFlag};
inline constexpr GlobalHotKeyName listen{"listen", 23, commandModifierFlag};
} // namespace HotKeys

} // namespace voxlet::Constants
