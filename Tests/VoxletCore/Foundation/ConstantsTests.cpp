/*
 * Checks the rules that decide whether the process is a test run, the process's own command line,
 * and the limits for the audio settings. Detection takes its signals as a bundle of functions and
 * a list, so a table of made-up environments, arguments and symbols can stand in for the real
 * process. A second test then starts from the real signals and takes them away one by one. The
 * limits are plain functions from input to result, checked on both sides of each border.
 */
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Platform/ProcessInfo.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>

namespace C = voxlet::Constants;

namespace {

// One pretended process. The name appears in the failure message, as the loop has no other way to
// tell which case failed.
struct SignalCase {
    const char* name;
    std::map<std::string, std::string> environment;
    std::vector<std::string> arguments;
    std::vector<std::string> loadedSymbols;
    bool expected;
};

// The lambdas capture copies of the map and the symbol list, so the signals do not depend on the
// case staying alive.
C::App::TestSignals signalsOf(const SignalCase& c) {
    return C::App::TestSignals{
        [env = c.environment](std::string_view name) -> std::optional<std::string> {
            // A variable set to nothing must differ from one that is not set, hence an optional
            // and not an empty string.
            auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        },
        c.arguments,
        [symbols = c.loadedSymbols](std::string_view name) {
            return std::find(symbols.begin(), symbols.end(), name) != symbols.end();
        },
    };
}

} // namespace

TEST(ConstantsApp, testRunDetectionLooksAtEachSignalExactly) {
    // IS_RUNNING_TESTS counts only as exactly "true", while XCTestConfigurationFilePath counts by
    // being present, even when empty. Arguments must match whole: "-UITest" counts,
    // "-UITestDarkAppearance" and "--flag=-UITest" do not.
    const std::vector<SignalCase> cases{
        {"nothing", {}, {"/usr/bin/voxlet"}, {}, false},
        {"variable true", {{"IS_RUNNING_TESTS", "true"}}, {}, {}, true},
        {"variable TRUE", {{"IS_RUNNING_TESTS", "TRUE"}}, {}, {}, false},
        {"variable 1", {{"IS_RUNNING_TESTS", "1"}}, {}, {}, false},
        {"variable with blank", {{"IS_RUNNING_TESTS", "true "}}, {}, {}, false},
        {"test configuration, empty value", {{"XCTestConfigurationFilePath", ""}}, {}, {}, true},
        {"harness marker", {}, {}, {"voxlet_test_harness_loaded"}, true},
        {"test case class", {}, {}, {"XCTestCase"}, true},
        {"other symbol", {}, {}, {"main"}, false},
        {"ui test argument", {}, {"voxlet", "-UITest"}, {}, true},
        {"test mode argument", {}, {"voxlet", "-com.voxlet.testMode"}, {}, true},
        {"argument with a suffix", {}, {"voxlet", "-UITestDarkAppearance"}, {}, false},
        {"argument as a value", {}, {"voxlet", "--flag=-UITest"}, {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(C::App::isRunningTests(signalsOf(c)), c.expected) << c.name;
    }
}

TEST(ConstantsApp, thisTestProcessIsDetectedByItsVariableAndByItsHarness) {
    EXPECT_TRUE(C::App::isRunningTests());
    const auto current = C::App::TestSignals::current();
    EXPECT_TRUE(current.isSymbolLoaded("voxlet_test_harness_loaded"));
    EXPECT_FALSE(current.isSymbolLoaded("XCTestCase"));

    // Without the variable the harness alone is enough.
    auto withoutVariable = current;
    // Altering a copy leaves the real environment alone. Once the symbol lookup is blanked too,
    // the answer turns false, which shows that the command line gave no signal of its own.
    withoutVariable.environmentValue = [](std::string_view) { return std::optional<std::string>(); };
    EXPECT_TRUE(C::App::isRunningTests(withoutVariable));
    withoutVariable.isSymbolLoaded = [](std::string_view) { return false; };
    EXPECT_FALSE(C::App::isRunningTests(withoutVariable));
}

TEST(ConstantsApp, launchArgumentsAreTheProcessCommandLine) {
    const auto& arguments = voxlet::ProcessInfo::arguments();
    ASSERT_FALSE(arguments.empty());
    // Tied to the name of the test binary, so renaming that program means changing this line and
    // the one below that looks for the bare name.
    EXPECT_EQ(std::filesystem::path(arguments.front()).filename(), "SettingsTests");
    EXPECT_FALSE(C::App::isUITest());
    EXPECT_FALSE(C::App::isMockingModels());
    // Arguments are compared whole: the file name alone does not match a first argument that holds
    // a path, while the full first argument does.
    EXPECT_FALSE(voxlet::ProcessInfo::hasArgument("SettingsTests"));
    EXPECT_TRUE(voxlet::ProcessInfo::hasArgument(arguments.front()));
}

TEST(ConstantsAudio, clampsBoundTheSettingsAndFallBackOnNonFiniteInput) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Zero is simply below the range here and gives 0.5. Infinities and NaN give the default 1.05,
    // not a limit.
    const std::vector<std::pair<double, double>> speeds{
        {0.5, 0.5}, {0.2, 0.5}, {-3, 0.5}, {0.0, 0.5}, {0.51, 0.51}, {1.3, 1.3},
        {2.0, 2.0}, {2.5, 2.0}, {inf, 1.05}, {-inf, 1.05}, {nan, 1.05},
    };
    for (auto [in, out] : speeds) EXPECT_EQ(C::Audio::clampPlaySpeed(in), out) << in;

    const std::vector<std::pair<double, double>> timeouts{
        {0, 10}, {10, 10}, {10.5, 10.5}, {600, 600}, {601, 600}, {nan, 300}, {inf, 300},
    };
    for (auto [in, out] : timeouts) EXPECT_EQ(C::Audio::clampRecordingTimeout(in), out) << in;

    // Bounds the count to 2 through 12 and leaves values between alone, so 3 stays 3. Config is
    // stricter and settles on 2, 8 or 10.
    const std::vector<std::pair<std::int64_t, std::int64_t>> steps{
        {0, 2}, {1, 2}, {2, 2}, {3, 3}, {12, 12}, {13, 12}, {-5, 2},
    };
    for (auto [in, out] : steps) EXPECT_EQ(C::Audio::clampDiffusionSteps(in), out) << in;
}
