#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/Dependencies/HUDClient.hpp"
#include "Voxlet/Logic/HUD/AppHUDServicing.hpp"
#include "Voxlet/Logic/HUD/LoggingHUDService.hpp"

#include "../Lifecycle/ClientTestSupport.hpp"

#include "Support/FaultRecorder.hpp"

#include "Concurrency/MainActor.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace voxlet::app::test {
namespace {

using concurrency::MainActor;

// A HUD that writes down each call, and hands out streams it can feed.
class RecordingHUD final : public AppHUDServicing {
public:
    std::vector<std::string> calls;
    std::vector<concurrency::AsyncStream<HUDReadingCommand>::Continuation> handedOut;

    using AppHUDServicing::show;
    void show(HUDEvent event, const std::optional<std::string>& detail) override {
        calls.push_back(fmt::format("show {} {}", event.rawValue(), detail.value_or("-")));
    }
    void hide() override { calls.push_back("hide"); }
    void updateAudioLevels(const std::vector<float>& levels) override {
        calls.push_back(fmt::format("levels {}", levels.size()));
    }
    void setReadingPaused(bool paused) override { calls.push_back(fmt::format("paused {}", paused)); }
    void setReadingPlaySpeed(double speed) override { calls.push_back(fmt::format("speed {}", speed)); }
    void setReadingVoiceName(const std::string& name) override { calls.push_back("voice " + name); }
    concurrency::AsyncStream<HUDReadingCommand> readingCommandStream() override {
        calls.push_back("stream");
        auto [stream, continuation] = concurrency::AsyncStream<HUDReadingCommand>::makeStream();
        handedOut.push_back(continuation);
        return std::move(stream);
    }
};

template <class T>
std::optional<T> nextOf(concurrency::ManualExecutor& main, concurrency::AsyncStream<T>& stream) {
    auto next = [&stream]() -> concurrency::Task<std::optional<T>> { co_return co_await stream.next(); };
    return run(main, next());
}

TEST(HUDClient, EveryLiveOperationReachesTheServiceWithItsArguments) {
    auto main = MainActor::installManual();
    auto hud = std::make_shared<RecordingHUD>();
    auto client = HUDClient::live(hud);
    client.show(HUDEvent::recordingStarted, std::nullopt);
    client.show(HUDEvent::reading, "Maya");
    client.updateAudioLevels(std::vector<float>(16, 0.5f));
    client.setReadingPaused(true);
    client.setReadingPlaySpeed(1.25);
    client.setReadingVoiceName("Maya");
    client.hide();
    auto commands = client.readingCommands();
    EXPECT_EQ(hud->calls, (std::vector<std::string>{"show recordingStarted -", "show reading Maya", "levels 16",
                                                    "paused true", "speed 1.25", "voice Maya", "hide", "stream"}));
    hud->handedOut.back().yield(HUDReadingCommand::selectVoice("F4"));
    hud->handedOut.back().yield(HUDReadingCommand::speedUp);
    EXPECT_EQ(nextOf(*main, commands), HUDReadingCommand::selectVoice("F4"));
    EXPECT_EQ(nextOf(*main, commands), HUDReadingCommand(HUDReadingCommand::speedUp));
}

TEST(HUDClient, OnlyTheNewestReadingCommandStreamStaysOpen) {
    auto main = MainActor::installManual();
    RecordedLog log;
    auto client = HUDClient::live(std::make_shared<LoggingHUDService>(log.client()));
    auto first = client.readingCommands();
    auto second = client.readingCommands();
    EXPECT_EQ(nextOf(*main, first), std::nullopt) << "ended by the second call";
    // The stand-in produces no command: the newest stream waits, open.
    bool answered = false;
    auto wait = [&second, &answered]() -> concurrency::Task<void> {
        co_await second.next();
        answered = true;
    };
    auto handle = concurrency::spawn(MainActor::executor(), wait);
    main->runUntilIdle();
    EXPECT_FALSE(answered);
    handle.cancel();
    main->runUntilIdle();
    EXPECT_TRUE(handle.isDone());
}

TEST(HUDClient, TheLoggingStandInLogsEveryNotice) {
    auto main = MainActor::installManual();
    RecordedLog log;
    LoggingHUDService hud(log.client());
    hud.show(HUDEvent::recordingStarted);
    hud.show(HUDEvent::deviceChanged, std::string("USB Microphone"));
    hud.updateAudioLevels({0.1f, 0.2f});
    hud.setReadingPaused(true);
    hud.setReadingPaused(false);
    hud.setReadingPlaySpeed(1.5);
    hud.setReadingVoiceName("Clara");
    hud.hide();
    EXPECT_EQ(*log.lines, (std::vector<std::string>{
                              "INFO LoggingHUDService: recordingStarted",
                              "INFO LoggingHUDService: deviceChanged (USB Microphone)",
                              "INFO LoggingHUDService: reading paused",
                              "INFO LoggingHUDService: reading resumed",
                              "INFO LoggingHUDService: reading speed 1.5",
                              "INFO LoggingHUDService: reading voice Clara",
                              "INFO LoggingHUDService: hide",
                          }));
}

TEST(HUDClient, TheTestValueDoesNothingAndItsStreamIsFinished) {
    auto main = MainActor::installManual();
    voxlet::testing::FailOnFaults failOnFaults;
    DependencyValues values(DependencyContext::test);
    auto client = values.get<HUDClient>();
    client.show(HUDEvent::error, "x");
    client.hide();
    client.updateAudioLevels({1.0f});
    client.setReadingPaused(false);
    client.setReadingPlaySpeed(2.0);
    client.setReadingVoiceName("Liam");
    auto commands = client.readingCommands();
    EXPECT_EQ(nextOf(*main, commands), std::nullopt);
}

TEST(HUDClient, AClientWithOnlyTheFourRequiredOperationsReportsTheOthers) {
    auto main = MainActor::installManual();
    voxlet::testing::FaultRecorder faults;
    HUDClient client;
    client.show = [](HUDEvent, std::optional<std::string>) {};
    client.hide = [] {};
    client.updateAudioLevels = [](std::vector<float>) {};
    client.setReadingPaused = [](bool) {};
    expectEachReportsItself(faults, {
        {"Unimplemented: 'HUDClient.setReadingPlaySpeed'", [&] { client.setReadingPlaySpeed(1.0); }},
        {"Unimplemented: 'HUDClient.setReadingVoiceName'", [&] { client.setReadingVoiceName("Nora"); }},
        {"Unimplemented: 'HUDClient.readingCommands'",
         [&] {
             auto commands = client.readingCommands();
             EXPECT_EQ(nextOf(*main, commands), std::nullopt);
         }},
    });
}

TEST(HUDReadingCommand, PrintsItsCaseAndVoice) {
    EXPECT_EQ(describe(HUDReadingCommand::selectVoice("F4")), "HUDReadingCommand.voiceSelected(\"F4\")");
    EXPECT_EQ(describe(HUDReadingCommand(HUDReadingCommand::speedDown)), "HUDReadingCommand.speedDown");
    EXPECT_NE(HUDReadingCommand::selectVoice("F4"), HUDReadingCommand::selectVoice("M1"));
    EXPECT_NE(HUDReadingCommand(HUDReadingCommand::pause), HUDReadingCommand(HUDReadingCommand::resume));
}

} // namespace
} // namespace voxlet::app::test
