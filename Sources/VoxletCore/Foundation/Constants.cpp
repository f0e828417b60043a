/*
 * Answers whether the process runs under tests, gives the build's version, limits numbers to their
 * ranges and holds the model catalogue's tables. The test-run answer is computed from a
 * TestSignals value, so the same decision works on the running process or on signals a caller
 * makes up. The play speed and time-out limits are delegated to SettingsTable, which keeps them
 * equal to the settings' own corrections. The catalogue tables are function-local statics, built
 * at the first call and handed out by const reference, so callers share one copy.
 */
#include "VoxletCore/Foundation/Constants.hpp"

#include "VoxletCore/Platform/ProcessInfo.hpp"

#include <algorithm>
#include <dlfcn.h>

namespace voxlet::Constants {

namespace App {

// Only the arguments are taken at the time of this call. The two functions look at the process
// whenever they are called, so a variable changed later is still seen through them.
TestSignals TestSignals::current() {
    return TestSignals{
        [](std::string_view name) { return ProcessInfo::environmentValue(name); },
        ProcessInfo::arguments(),
        [](std::string_view symbol) {
            // dlsym needs a null-terminated name, which a string_view does not promise, hence the
            // copy.
            const std::string name(symbol);
            return ::dlsym(RTLD_DEFAULT, name.c_str()) != nullptr;
        },
    };
}

bool isTestRunVariableSet(const std::function<std::optional<std::string>(std::string_view)>& environmentValue) {
    // An empty function counts as not set. A missing variable compares unequal to "true", and so
    // do "1" and "TRUE".
    return environmentValue && environmentValue(runningTestsVariable) == std::optional<std::string>("true");
}

bool isTestRunVariableSet() {
    return ProcessInfo::environmentValue(runningTestsVariable) == std::optional<std::string>("true");
}

bool isRunningTests(const TestSignals& signals) {
    const auto hasArgument = [&](std::string_view argument) {
        return std::find(signals.arguments.begin(), signals.arguments.end(), argument) != signals.arguments.end();
    };
    if (isTestRunVariableSet(signals.environmentValue)) return true;
    // Presence alone decides here, whatever the value. Either function in the signals may be
    // empty; its checks are then skipped and the arguments can still give the answer.
    if (signals.environmentValue && signals.environmentValue(testConfigurationVariable).has_value()) return true;
    if (signals.isSymbolLoaded &&
        (signals.isSymbolLoaded(testCaseClassName) || signals.isSymbolLoaded(testHarnessSymbol))) {
        return true;
    }
    return hasArgument(uiTestArgument) || hasArgument(testModeArgument);
}

bool isRunningTests() { return isRunningTests(TestSignals::current()); }

// These three each look for one argument and ignore the other signals, so isRunningTests can be
// true while all of them are false.
bool isUITest() { return ProcessInfo::hasArgument(uiTestArgument); }
bool isMockingModels() { return ProcessInfo::hasArgument(mockModelsArgument); }
bool isMockingHistory() { return ProcessInfo::hasArgument(mockHistoryArgument); }

std::string version() {
#ifdef VOXLET_VERSION
    const std::string value = VOXLET_VERSION;
    // A macro defined as an empty string is treated like an undefined one, so the result is never
    // empty.
    if (!value.empty()) return value;
#endif
    return "0.0.0";
}

std::string buildNumber() {
#ifdef VOXLET_BUILD_NUMBER
    const std::string value = VOXLET_BUILD_NUMBER;
    if (!value.empty()) return value;
#endif
    return "1";
}

} // namespace App

namespace Audio {

double clampPlaySpeed(double speed) { return SettingsTable::playSpeed.clamped(speed); }

double clampRecordingTimeout(double seconds) { return SettingsTable::recordingTimeout.clamped(seconds); }

std::int64_t clampDiffusionSteps(std::int64_t steps) {
    // Both bounds are allowed values: 1 becomes 2, 7 stays 7 and 40 becomes 12.
    return std::clamp(steps, minDiffusionSteps, maxDiffusionSteps);
}

} // namespace Audio

namespace Models {

const SizeTable& whisperBinarySizes() {
    // The less<> comparison of SizeTable lets find take a string_view without building a string.
    // The names match those of whisperCoreMLSizes, so a size added to one table needs its entry in
    // the other to keep them paired.
    static const SizeTable sizes{
        {"tiny", 77691713},          {"base", 147951465},       {"small", 487601967},
        {"medium", 1533763059},      {"large-v2", 3094623691},  {"large-v3", 3095033483},
        {"large-v3-turbo", 1624555275},
    };
    return sizes;
}

const SizeTable& whisperCoreMLSizes() {
    static const SizeTable sizes{
        {"tiny", 14906854},          {"base", 37721637},        {"small", 162711884},
        {"medium", 567271161},       {"large-v2", 1274753256},  {"large-v3", 1275121903},
        {"large-v3-turbo", 1275122005},
    };
    return sizes;
}

const SizeTable& voiceSizes() {
    // The ten files together take 2915542 bytes.
    static const SizeTable sizes{
        {"F1", 292046}, {"F2", 292423}, {"F3", 290794}, {"F4", 291808}, {"F5", 291479},
        {"M1", 291748}, {"M2", 292055}, {"M3", 290198}, {"M4", 291522}, {"M5", 291469},
    };
    return sizes;
}

const std::vector<std::string>& requiredParakeetFiles() {
    // Each path already begins with "models/", so it is joined to the folder that contains the
    // models tree, not to the tree itself. The vector keeps the order written here, which is the
    // download order.
    static const std::vector<std::string> files{
        "models/parakeet/vocab.txt",
        "models/parakeet/nemo128.onnx",
        "models/parakeet/encoder-model.int8.onnx",
        "models/parakeet/decoder_joint-model.int8.onnx",
    };
    return files;
}

const std::vector<std::string>& requiredSupertonicFiles() {
    static const std::vector<std::string> files{
        "models/supertonic/onnx/text_encoder.onnx",
        "models/supertonic/onnx/duration_predictor.onnx",
        "models/supertonic/onnx/vector_estimator.onnx",
        "models/supertonic/onnx/vocoder.onnx",
        "models/supertonic/onnx/tts.json",
        "models/supertonic/onnx/unicode_indexer.json",
    };
    return files;
}

} // namespace Models

} // namespace voxlet::Constants
