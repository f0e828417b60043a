// The real `voxlet` program on a private desktop and sound server, started
// as a user starts it, with the fixture models: Super+5, speech, Super+5
// pastes the known transcript into another application's line edit and
// stores it in the history; `voxlet --read-text` hands the running program a
// text, which is heard on the sound server.
// Before any Qt header: Qt's `signals` keyword would rename a parameter there.
#include "VoxletCore/Foundation/Constants.hpp"

#include "RunningProgramFixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

class ProgramJourney : public RunningProgramTest {};

TEST_F(ProgramJourney, DictationFromTheHotKeyIsPastedAndStoredAndAForwardedTextIsHeard) {
    // The other application: a window with a focused, empty line edit.
    TestProcess window({voxlet::test::env("VOXLET_TEST_WINDOW")});
    ASSERT_NE(focusWhenReady(window), std::string::npos) << window.errorOutput();

    // Super+5 starts recording once the models are ready (until then the
    // press is refused with a notice).
    bool recording = false;
    for (int attempt = 0; attempt < 20 && !recording; ++attempt) {
        runTool({"xdotool", "key", "super+5"});
        recording = pump(3s, [&] { return log().find("HUDService: recordingStarted") != std::string::npos; });
    }
    ASSERT_TRUE(recording) << programSaid();
    pump(300ms);
    const auto speech = writeKnownSpeech(folder / "speech.wav");
    TestProcess player({"paplay", "--device=" + std::string(voxlet::test::PulseServer::sinkName), speech.string()});
    ASSERT_TRUE(pump(20s, [&] { return !player.running(); }));
    pump(300ms);
    runTool({"xdotool", "key", "super+5"});

    const std::string pasted = std::string("text: ") + knownTranscript;
    EXPECT_TRUE(pump(60s, [&] { return window.output().find(pasted) != std::string::npos; }))
        << window.output() << programSaid();
    std::vector<TranscriptionRecord> records;
    pump(10s, [&] {
        records = history();
        return !records.empty();
    });
    ASSERT_EQ(records.size(), 1u) << programSaid();
    EXPECT_EQ(records[0].processedText, std::optional<std::string>(knownTranscript));

    // Read: a text handed over from the command line is heard on the main
    // sink's monitor (the fixture synthesiser's samples are all loud).
    runTool({"pactl", "set-default-sink", voxlet::test::PulseServer::sinkName});
    const auto heard = folder / "heard.raw";
    TestProcess recorder({"parec", "--raw", "--format=float32le", "--rate=8000", "--channels=1", "--latency-msec=10",
                          "--device=" + std::string(voxlet::test::PulseServer::sinkMonitorName), heard.string()});
    pump(500ms);
    TestProcess forward({voxletProgram(), "--read-text", "This sentence is read aloud."});
    ASSERT_TRUE(pump(30s, [&] { return !forward.running(); }));
    EXPECT_EQ(forward.wait(1s), voxlet::test::ExitStatus::exited(0)) << forward.errorOutput();
    const auto loudSamples = [&] {
        const auto bytes = readAll(heard);
        std::size_t loud = 0;
        for (std::size_t at = 0; at + sizeof(float) <= bytes.size(); at += sizeof(float)) {
            float sample = 0;
            std::memcpy(&sample, bytes.data() + at, sizeof(float));
            if (std::fabs(sample) > 0.5F) ++loud;
        }
        return loud;
    };
    // At least 0.1 s of the reading.
    EXPECT_TRUE(pump(40s, [&] { return loudSamples() > 800; })) << loudSamples() << " loud samples; " << programSaid();
    recorder.stop(2s);
}

// The media keys asked of the running program over its session bus, as a
// desktop's media-key daemon does: Pause silences the reading and the player
// says "Paused"; PlayPause brings the sound back and says "Playing".
TEST_F(ProgramJourney, MprisPauseAndPlayPauseReachTheReadingOfTheRunningProgram) {
    runTool({"pactl", "set-default-sink", voxlet::test::PulseServer::sinkName});
    const auto heard = folder / "heard.raw";
    TestProcess recorder({"parec", "--raw", "--format=float32le", "--rate=8000", "--channels=1", "--latency-msec=10",
                          "--device=" + std::string(voxlet::test::PulseServer::sinkMonitorName), heard.string()});
    pump(500ms);
    const auto loudSamples = [&] {
        const auto bytes = readAll(heard);
        std::size_t loud = 0;
        for (std::size_t at = 0; at + sizeof(float) <= bytes.size(); at += sizeof(float)) {
            float sample = 0;
            std::memcpy(&sample, bytes.data() + at, sizeof(float));
            if (std::fabs(sample) > 0.5F) ++loud;
        }
        return loud;
    };
    const auto mpris = [&](const std::vector<std::string>& call) {
        std::vector<std::string> argv{"dbus-send", "--session", "--print-reply", "--reply-timeout=5000",
                                      "--dest=org.mpris.MediaPlayer2.voxlet", "/org/mpris/MediaPlayer2"};
        argv.insert(argv.end(), call.begin(), call.end());
        TestProcess sent(argv);
        pump(10s, [&] { return !sent.running(); });
        EXPECT_EQ(sent.wait(1s), voxlet::test::ExitStatus::exited(0)) << call.front() << ": " << sent.errorOutput();
        return sent.output();
    };
    const auto status = [&] {
        return mpris({"org.freedesktop.DBus.Properties.Get", "string:org.mpris.MediaPlayer2.Player",
                      "string:PlaybackStatus"});
    };

    std::string text;
    for (int i = 0; i < 12; ++i) text += "This sentence is one of many that are read aloud in a row. ";
    // The program owns its bus name from its first moment, before its models
    // are checked: a text handed over until then is refused with a notice, so
    // it is handed over again until the program speaks it.
    const auto speakCalls = [&] {
        const auto logged = log();
        std::size_t count = 0;
        for (auto at = logged.find("AudioEngine: Speak called"); at != std::string::npos;
             at = logged.find("AudioEngine: Speak called", at + 1)) {
            ++count;
        }
        return count;
    };
    const auto spokenBefore = speakCalls();
    bool speaking = false;
    for (int attempt = 0; attempt < 20 && !speaking; ++attempt) {
        TestProcess forward({voxletProgram(), "--read-text", text});
        ASSERT_TRUE(pump(30s, [&] { return !forward.running(); }));
        speaking = pump(3s, [&] { return speakCalls() > spokenBefore; });
    }
    ASSERT_TRUE(speaking) << programSaid();
    ASSERT_TRUE(pump(40s, [&] { return loudSamples() > 800; })) << programSaid();
    EXPECT_NE(status().find("\"Playing\""), std::string::npos);

    mpris({"org.mpris.MediaPlayer2.Player.Pause"});
    pump(500ms);
    const auto pausedAt = loudSamples();
    pump(1500ms);
    EXPECT_LT(loudSamples() - pausedAt, 400u) << "the sound went on after Pause; " << programSaid();
    EXPECT_NE(status().find("\"Paused\""), std::string::npos) << programSaid();

    mpris({"org.mpris.MediaPlayer2.Player.PlayPause"});
    EXPECT_TRUE(pump(5s, [&] { return loudSamples() > pausedAt + 800; })) << "no sound after PlayPause; " << programSaid();
    EXPECT_NE(status().find("\"Playing\""), std::string::npos) << programSaid();
    recorder.stop(2s);
}

TEST(ProgramForwarding, withoutARunningInstanceTheForwardingSaysSoAndFails) {
    const auto result = voxlet::test::runProcess({voxletProgram(), "--process-text", "Hello"}, 60s);
    EXPECT_EQ(result.status, voxlet::test::ExitStatus::exited(1)) << result.errorOutput;
    EXPECT_NE(result.errorOutput.find("Voxlet is not running"), std::string::npos) << result.errorOutput;
}

} // namespace
} // namespace voxlet::app::test

// The desktop comes before any thread of the test starts.
int registerProgramJourneyEnvironment = [] {
    ::testing::AddGlobalTestEnvironment(new voxlet::app::test::RunningProgramEnvironment("ProgramJourneyTests"));
    return 0;
}();
