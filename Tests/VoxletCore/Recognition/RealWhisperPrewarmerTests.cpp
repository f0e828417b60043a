/*
 * Checks the warm-up of an external transcription program, mostly by running a fake program in its
 * place. Work of the main actor waits in a manual executor and moves while a test pumps it, so a
 * test starts a warm-up, pumps until it is idle or its process is up, and then looks at what it
 * left behind. Each started warm-up and each stop of a running one raises a generation number,
 * which also gives every warm-up a silent file of its own.
 */
#include "VoxletCore/Recognition/RealWhisperPrewarmer.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Support/TestEnvironment.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <thread>

namespace voxlet {
namespace {

using concurrency::MainActor;
using ::testing::ElementsAre;

std::filesystem::path fakeWhisper() { return std::filesystem::path(test::env("VOXLET_TEST_DATA")) / "data" / "fake-whisper"; }

std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Signal 0 sends nothing and only asks whether the process exists. An ended child still exists
// until it has been reaped, so true also means that its exit was collected. Gives up after 3000
// tries with 1 ms between.
bool processGone(int pid) {
    for (int i = 0; i < 3000; ++i) {
        if (::kill(pid, 0) == -1) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A models folder with the ggml files of base and medium, its own settings
// and temporary folder, and a pre-warmer that may run under test.
class RealWhisperPrewarmerTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = test::freshFolder();
        for (const char* size : {"base", "medium"}) {
            std::filesystem::create_directories(folder_ / "models/whisper");
            std::ofstream(folder_ / "models/whisper" / (std::string("ggml-") + size + ".bin")) << "model";
        }
        // Kept in a member, so the variable stays set for the whole test and not only until SetUp
        // ends.
        models_ = std::make_unique<test::ScopedEnvironmentVariable>("TEST_MODELS_DIR", folder_.string());
        config_ =
            Config::make(SettingsStore::open(folder_ / "settings.json"), std::nullopt, true, /*isRunningTests=*/true);
        config_->setTemporaryDirectory(folder_ / "tmp");
        prewarmer_ = RealWhisperPrewarmer::make(config_, [this](bool useCoreML, std::string model) -> concurrency::Task<void> {
            coreMLCalls_.emplace_back(useCoreML, std::move(model));
            co_return;
        }, true);
        // The config says that tests are running, and without this switch prewarm() would then do
        // nothing.
        prewarmer_->allowInTests = true;
        prewarmer_->onPrewarmFinished = [this] { ++finished_; };
    }

    void TearDown() override {
        prewarmer_->stop();
        // Pumps for 50 ms with a condition that is never met, so the clean-up of a stopped warm-up
        // can run while the members its callbacks use still exist.
        main_->runUntil([] { return false; }, std::chrono::milliseconds(50));
        prewarmer_.reset();
        main_->runUntilIdle();
    }

    bool waitUntilIdle() {
        return main_->runUntil([&] { return !prewarmer_->isPrewarming(); }, std::chrono::seconds(30));
    }

    // Declared first, so the executor is in place before the other members are made and is
    // released after them.
    std::shared_ptr<concurrency::ManualExecutor> main_ = MainActor::installManual();
    std::filesystem::path folder_;
    std::unique_ptr<test::ScopedEnvironmentVariable> models_;
    std::shared_ptr<Config> config_;
    std::shared_ptr<RealWhisperPrewarmer> prewarmer_;
    std::vector<std::pair<bool, std::string>> coreMLCalls_;
    int finished_ = 0;
};

TEST_F(RealWhisperPrewarmerTest, runsTheProgramOnceOnItsOwnSilentFileAndCleansUp) {
    prewarmer_->prewarm("base", nullptr, fakeWhisper());
    // Nothing has been pumped yet: prewarm() sets this state and the generation before it returns.
    EXPECT_TRUE(prewarmer_->isPrewarming());
    EXPECT_EQ(prewarmer_->prewarmGeneration(), 1u);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(finished_, 1);
    EXPECT_FALSE(prewarmer_->prewarmTask().has_value());
    const auto silence = RealWhisperPrewarmer::silentFile(folder_ / "tmp", 1);
    EXPECT_THAT(linesOf(silence.string() + ".args"),
                ElementsAre("--model", (folder_ / "models/whisper/ggml-base.bin").string(), "--file", silence.string(),
                            "--no-timestamps", "--threads", "1"));
    EXPECT_TRUE(std::filesystem::exists(silence.string() + ".seen")) << "the program ran before its file was written";
    EXPECT_FALSE(std::filesystem::exists(silence)) << "the silent file is deleted after the warm-up";
    EXPECT_THAT(coreMLCalls_, ElementsAre(std::pair<bool, std::string>{false, "base"}));
}

TEST_F(RealWhisperPrewarmerTest, doesNothingWhenSwitchedOffInTestsUnknownOrMissing) {
    RealWhisperPrewarmer& p = *prewarmer_;
    config_->enableWhisperPrewarming = false;
    p.prewarm("base", nullptr, fakeWhisper());
    config_->enableWhisperPrewarming = true;
    p.prewarm("huge", nullptr, fakeWhisper());
    p.prewarm("tiny", nullptr, fakeWhisper()); // no model file
    p.allowInTests = false;
    p.prewarm("base", nullptr, fakeWhisper());
    // One look at the end covers all four calls, as a warm-up started by any of them would have
    // raised the generation from 0.
    EXPECT_FALSE(p.isPrewarming());
    EXPECT_EQ(p.prewarmGeneration(), 0u);
}

TEST_F(RealWhisperPrewarmerTest, aSecondPrewarmWhileOneRunsDoesNothing) {
    prewarmer_->prewarm("medium", nullptr, fakeWhisper());
    prewarmer_->prewarm("base", nullptr, fakeWhisper());
    EXPECT_EQ(prewarmer_->prewarmGeneration(), 1u);
    ASSERT_TRUE(main_->runUntil([&] { return prewarmer_->activeProcessIdentifier().has_value(); }));
    EXPECT_EQ(coreMLCalls_.size(), 1u);
}

TEST_F(RealWhisperPrewarmerTest, stopEndsTheProgramAndTheStaleFinishChangesNothing) {
    prewarmer_->prewarm("medium", nullptr, fakeWhisper());
    ASSERT_TRUE(main_->runUntil([&] { return prewarmer_->activeProcessIdentifier().has_value(); }));
    const int pid = *prewarmer_->activeProcessIdentifier();
    prewarmer_->stop();
    EXPECT_FALSE(prewarmer_->isPrewarming());
    EXPECT_EQ(prewarmer_->prewarmGeneration(), 2u);
    EXPECT_TRUE(processGone(pid)) << "the warm-up's program outlived stop()";
    // The old task's clean-up runs and is ignored.
    main_->runUntil([] { return false; }, std::chrono::milliseconds(300));
    // A stopped warm-up doesn't report itself as finished, yet its silent file is deleted.
    EXPECT_EQ(finished_, 0);
    EXPECT_FALSE(std::filesystem::exists(RealWhisperPrewarmer::silentFile(folder_ / "tmp", 1)));

    // A new warm-up starts at once, two generations on.
    prewarmer_->prewarm("base", nullptr, fakeWhisper());
    EXPECT_EQ(prewarmer_->prewarmGeneration(), 3u);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(finished_, 1);
}

// With one file name for every warm-up, the clean-up of a stopped one could
// delete the file of the one started right after it.
TEST_F(RealWhisperPrewarmerTest, aWarmUpStartedAfterStopKeepsItsOwnFile) {
    prewarmer_->prewarm("medium", nullptr, fakeWhisper());
    ASSERT_TRUE(main_->runUntil([&] { return prewarmer_->activeProcessIdentifier().has_value(); }));
    prewarmer_->stop();
    // Started without pumping after stop(), so main-actor clean-up of the old warm-up can still be
    // waiting. The generations go 1 for the first, 2 for stop() and 3 for this one, hence the 3 in
    // the second file's name.
    prewarmer_->prewarm("base", nullptr, fakeWhisper());
    ASSERT_TRUE(waitUntilIdle());
    const auto first = RealWhisperPrewarmer::silentFile(folder_ / "tmp", 1);
    const auto second = RealWhisperPrewarmer::silentFile(folder_ / "tmp", 3);
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::filesystem::exists(second.string() + ".seen"));
    // Index 3 is the value after "--model", its path and "--file".
    EXPECT_EQ(linesOf(second.string() + ".args").at(3), second.string());
}

TEST_F(RealWhisperPrewarmerTest, coreMLIsUsedOnlyWhenAskedForAndAnEncoderIsThere) {
    config_->enableCoreML = true;
    prewarmer_->prewarm("base", nullptr, fakeWhisper());
    ASSERT_TRUE(waitUntilIdle());
    // The folder counts as an encoder even with .disabled at its end. The first run found none and
    // went without Core ML, the second uses it, and in the third the folder is still there but the
    // setting is off.
    std::filesystem::create_directories(folder_ / "models/whisper/ggml-base-encoder.mlmodelc.disabled");
    prewarmer_->prewarm("base", nullptr, fakeWhisper());
    ASSERT_TRUE(waitUntilIdle());
    config_->enableCoreML = false;
    prewarmer_->prewarm("base", nullptr, fakeWhisper());
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_THAT(coreMLCalls_, ElementsAre(std::pair<bool, std::string>{false, "base"},
                                          std::pair<bool, std::string>{true, "base"},
                                          std::pair<bool, std::string>{false, "base"}));
}

TEST_F(RealWhisperPrewarmerTest, theSleepProgramGetsOneArgument) {
    prewarmer_->prewarm("base", nullptr, std::filesystem::path("/bin/sleep"));
    ASSERT_TRUE(main_->runUntil([&] { return prewarmer_->activeProcessIdentifier().has_value(); }));
    const int pid = *prewarmer_->activeProcessIdentifier();
    std::string cmdline;
    // An empty read is tried again, up to 1000 times. It must succeed while the program sleeps its
    // one second, as an ended process has no command line left.
    for (int i = 0; i < 1000 && cmdline.empty(); ++i) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (cmdline.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Each argument ends with a NUL: 10 characters, a NUL, "1" and a NUL make 13. The length is
    // given because the text holds NULs, and the literal is split because \01 would be read as one
    // octal escape.
    EXPECT_EQ(cmdline, std::string("/bin/sleep\0" "1\0", 13));
}

} // namespace
} // namespace voxlet
