/*
 * Runs the voxlet-setting-burst tool as a separate process and compares the last value it printed
 * with the one in its settings file. The parameterised test covers the modes in which the process
 * ends by itself, and the last test kills it while it waits. Each run gets its own configuration
 * folder through the environment, so the file read is the one that run wrote.
 */
#include "Support/Polling.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/TestProcess.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using voxlet::test::ExitStatus;
using voxlet::test::TestProcess;

std::string tool() { return (voxlet::test::buildDir() / "bin" / "voxlet-setting-burst").string(); }

// Gives nothing if the file is missing, is not valid JSON or has no numeric playSpeed. A poll can
// therefore call it before the file is ready and simply try again.
std::optional<double> storedPlaySpeed(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    const auto parsed = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object() || !parsed.contains("playSpeed") || !parsed["playSpeed"].is_number()) return std::nullopt;
    return parsed["playSpeed"].get<double>();
}

// The value the burst handed back last, from the tool's "last=" line.
std::optional<double> lastValue(const std::string& output) {
    const auto at = output.find("last=");
    if (at == std::string::npos) return std::nullopt;
    // Skips the five characters of "last="; stod then stops at the first character that is not
    // part of the number, so later output does no harm.
    return std::stod(output.substr(at + 5));
}

struct Run {
    fs::path settings;
    std::unique_ptr<TestProcess> process;
};

Run start(const std::string& mode) {
    const fs::path config = voxlet::test::freshFolder(mode);
    TestProcess::Options options;
    // Points the tool at the fresh folder; the path returned below must match where it puts its
    // settings under that folder.
    options.environment = {"XDG_CONFIG_HOME=" + config.string()};
    return Run{config / "Voxlet" / "settings.json",
               std::make_unique<TestProcess>(std::vector<std::string>{tool(), "60", mode}, options)};
}

class SettingBurstExit : public ::testing::TestWithParam<std::string> {};

// However the process ends, the file holds the last of 60 values.
TEST_P(SettingBurstExit, theLastValueOfTheBurstIsInTheFile) {
    auto run = start(GetParam());
    const auto status = run.process->wait(60s);
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(*status, ExitStatus::exited(0)) << run.process->errorOutput();
    const auto last = lastValue(run.process->output());
    ASSERT_TRUE(last) << run.process->output();
    EXPECT_EQ(*last, 1.975);
    // Both sides are optional, so a missing stored value counts as a mismatch and is never
    // dereferenced.
    EXPECT_EQ(storedPlaySpeed(run.settings), last);
}

INSTANTIATE_TEST_SUITE_P(Ends, SettingBurstExit, ::testing::Values("return", "exit", "quit", "signal"));

// Killed outright, it flushes nothing: the background writer brings the
// file to the last value by itself, while the process still runs.
TEST(SettingBurstKill, theBackgroundWriterPutsTheLastValueOnDiskWithoutAnExitFlush) {
    auto run = start("wait");
    // The printed line shows that the burst is over; only then is there a last value to wait for
    // in the file.
    ASSERT_TRUE(voxlet::test::pollUntil(30s, [&] { return lastValue(run.process->output()).has_value(); }))
        << run.process->errorOutput();
    const auto last = lastValue(run.process->output());
    EXPECT_TRUE(voxlet::test::pollUntil(30s, [&] { return storedPlaySpeed(run.settings) == last; }));
    // Checked after the file is right and before the kill. Had the process already ended, a flush
    // at exit could have written the value.
    EXPECT_TRUE(run.process->running());
    run.process->signal(SIGKILL);
    const auto status = run.process->wait(30s);
    ASSERT_TRUE(status);
    // Confirms that SIGKILL ended the process, which leaves it no chance to run exit code.
    EXPECT_EQ(status->signal, SIGKILL);
    EXPECT_EQ(storedPlaySpeed(run.settings), last);
}

} // namespace
