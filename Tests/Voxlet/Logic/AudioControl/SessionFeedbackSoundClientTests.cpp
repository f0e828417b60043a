#include "Voxlet/Logic/Dependencies/SessionFeedbackSoundClient.hpp"

#include "Voxlet/Logic/Composable/DependencyValues.hpp"

#include "../Lifecycle/ClientTestSupport.hpp"

#include "VoxletCore/Audio/FakeAudioSystem.hpp"
#include "VoxletCore/Audio/SystemSoundPlayer.hpp"
#include "VoxletCore/Foundation/Config.hpp"

#include "Support/FaultRecorder.hpp"
#include "Support/MonitorRecorder.hpp"
#include "Support/PulseServer.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/TestProcess.hpp"

#include "Concurrency/MainActor.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;
using concurrency::MainActor;
using Operation = concurrency::Task<void> (*)(const SessionFeedbackSoundClient&);

// A player that keeps what it was handed; files named in `failing` cannot be played.
struct RecordingPlayer {
    struct Shared {
        std::mutex lock;
        std::vector<std::string> tried;
        std::vector<std::string> failing;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    SessionFeedbackSoundClient::Player player() const {
        auto kept = shared;
        return [kept](const std::filesystem::path& file) {
            std::lock_guard guard(kept->lock);
            const auto name = file.filename().string();
            kept->tried.push_back(name);
            return std::find(kept->failing.begin(), kept->failing.end(), name) == kept->failing.end();
        };
    }
    std::vector<std::string> tried() const {
        std::lock_guard guard(shared->lock);
        return shared->tried;
    }
};

struct Case {
    const char* name;
    concurrency::Task<void> (*operation)(const SessionFeedbackSoundClient&);
    std::vector<std::string> present;
    std::vector<std::string> failing;
    std::vector<std::string> tried;
    std::string warning; // empty: none
};

concurrency::Task<void> error(const SessionFeedbackSoundClient& c) { return c.playError(); }
concurrency::Task<void> success(const SessionFeedbackSoundClient& c) { return c.playSuccess(); }
concurrency::Task<void> timeout(const SessionFeedbackSoundClient& c) { return c.playTimeout(); }

TEST(SessionFeedbackSounds, EachOperationPlaysItsResourceOrItsFallbackOrWarns) {
    const std::vector<Case> cases = {
        {"error", error, {"alert_error-01.wav"}, {}, {"alert_error-01.wav"}, ""},
        {"success", success, {"Pebble.wav", "Bottle.wav"}, {}, {"Pebble.wav"}, ""},
        {"timeout", timeout, {"state-change_confirm-down.wav"}, {}, {"state-change_confirm-down.wav"}, ""},
        {"success, resource missing", success, {"Bottle.wav"}, {}, {"Bottle.wav"}, ""},
        {"timeout, resource undecodable", timeout, {"state-change_confirm-down.wav", "Morse.wav"},
         {"state-change_confirm-down.wav"}, {"state-change_confirm-down.wav", "Morse.wav"}, ""},
        {"error, nothing bundled", error, {}, {}, {},
         "WARNING SessionFeedbackSoundClient: No sound to play for alert_error-01 (nor Basso)"},
        {"success, both undecodable", success, {"Pebble.wav", "Bottle.wav"}, {"Pebble.wav", "Bottle.wav"},
         {"Pebble.wav", "Bottle.wav"}, "WARNING SessionFeedbackSoundClient: No sound to play for Pebble (nor Bottle)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto main = MainActor::installManual();
        auto config = voxlet::test::makeTestConfig();
        const auto folder = voxlet::test::freshFolder("sounds");
        for (const auto& file : c.present) std::ofstream(folder / file) << "RIFF";
        RecordingPlayer player;
        player.shared->failing = c.failing;
        RecordedLog log;
        auto client = SessionFeedbackSoundClient::live(config, folder, log.client(), player.player());
        run(*main, c.operation(client));
        EXPECT_EQ(player.tried(), c.tried);
        EXPECT_EQ(log.count("WARNING"), c.warning.empty() ? 0u : 1u);
        if (!c.warning.empty()) {
            EXPECT_TRUE(log.contains(c.warning));
        }
    }
}

TEST(SessionFeedbackSounds, WithSoundFeedbackOffNothingIsLookedUp) {
    auto main = MainActor::installManual();
    auto config = voxlet::test::makeTestConfig();
    config->enableSoundFeedback = false;
    RecordingPlayer player;
    RecordedLog log;
    auto client = SessionFeedbackSoundClient::live(config, voxlet::test::freshFolder("none"), log.client(), player.player());
    run(*main, client.playError());
    run(*main, client.playSuccess());
    run(*main, client.playTimeout());
    EXPECT_TRUE(player.tried().empty());
    EXPECT_TRUE(log.lines->empty());
}

TEST(SessionFeedbackSounds, TheTestValueIsSilentAndTheUnsetValueReports) {
    auto main = MainActor::installManual();
    voxlet::testing::FaultRecorder faults;
    auto quiet = testValue<SessionFeedbackSoundClient>();
    run(*main, quiet.playError());
    EXPECT_TRUE(faults.take().empty());
    DependencyValues live(DependencyContext::live);
    auto unset = live.get<SessionFeedbackSoundClient>();
    expectEachReportsItself(faults, {
        {"Unimplemented: 'SessionFeedbackSoundClient.playError'", [&] { run(*main, unset.playError()); }},
        {"Unimplemented: 'SessionFeedbackSoundClient.playSuccess'", [&] { run(*main, unset.playSuccess()); }},
        {"Unimplemented: 'SessionFeedbackSoundClient.playTimeout'", [&] { run(*main, unset.playTimeout()); }},
    });
}

// ---- On a sound server

class FeedbackSoundsOnAServer : public ::testing::Test {
protected:
    voxlet::test::PulseServer server;
    std::filesystem::path sounds = voxlet::test::freshFolder("generated");

    void SetUp() override {
        // The sounds the program ships, made by its own generator.
        const auto script = std::filesystem::path(voxlet::test::env("VOXLET_SOURCE_DIR")) / "Tools/voxlet-sounds/make-sounds.sh";
        auto made = voxlet::test::runProcess({"bash", script.string(), sounds.string()}, 60s);
        ASSERT_EQ(made.status, voxlet::test::ExitStatus::exited(0)) << made.errorOutput;
    }
};

TEST_F(FeedbackSoundsOnAServer, TheSuccessSoundIsHeardWithItsOwnLength) {
    auto main = MainActor::installManual();
    auto config = voxlet::test::makeTestConfig();
    RecordedLog log;
    auto client = SessionFeedbackSoundClient::live(config, sounds, log.client());
    voxlet::test::MonitorRecorder recorder(voxlet::test::freshFolder("monitor") / "success.raw");
    run(*main, client.playSuccess());
    const auto loud = recorder.loudSamples();
    // "Pebble" is a 50 ms tick: a few thousand loud samples at 48 kHz, far
    // fewer than the 300 ms error alert would give.
    EXPECT_GT(loud, 800u);
    EXPECT_LT(loud, 4800u);
    EXPECT_EQ(log.count("WARNING"), 0u);
}

TEST_F(FeedbackSoundsOnAServer, AnUndecodableResourceFallsBackToTheBundledSoundOfTheFallbackName) {
    auto main = MainActor::installManual();
    auto config = voxlet::test::makeTestConfig();
    std::ofstream(sounds / "Pebble.wav", std::ios::trunc) << "not a sound";
    std::filesystem::copy_file(sounds / "alert_error-01.wav", sounds / "Bottle.wav");
    RecordedLog log;
    auto client = SessionFeedbackSoundClient::live(config, sounds, log.client());
    voxlet::test::MonitorRecorder recorder(voxlet::test::freshFolder("monitor") / "fallback.raw");
    run(*main, client.playSuccess());
    EXPECT_GT(recorder.loudSamples(), 4800u) << "the longer alert played in the tick's place";
    EXPECT_EQ(log.count("WARNING"), 0u);
}

} // namespace
} // namespace voxlet::app::test
