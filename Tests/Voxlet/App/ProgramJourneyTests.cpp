// The real `voxlet` program on a private desktop and sound server, started
// as a user starts it, with the fixture models: Super+5, speech, Super+5
// pastes the known transcript into another application's line edit and
// stores it in the history; `voxlet --read-text` hands the running program a
// text, which is heard on the sound server.
// Before any Qt header: Qt's `signals` keyword would rename a parameter there.
#include "VoxletCore/Foundation/Constants.hpp"

#include "SessionJourneyHarness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

std::string voxletProgram() { return (voxlet::test::buildDir() / "bin" / "voxlet").string(); }

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ProgramJourneyEnvironment : public ::testing::Environment {
public:
    void SetUp() override { desktop.setUp("ProgramJourneyTests"); }
    void TearDown() override { desktop.tearDown(); }
    JourneyDesktop desktop;
};

class ProgramJourney : public ::testing::Test {
protected:
    void SetUp() override {
        folder = voxlet::test::freshFolder("program-journey");
        dataFolder = fs::path(voxlet::test::env("XDG_DATA_HOME")) / "Voxlet";
        modelsRoot = voxlet::test::parakeetModelsRoot({}, "program-models");
        installSynthesisModels();
        // What a user who finished the setup has stored; the log keeps the
        // HUD's notices (the overlay logs each one it shows).
        writeText(fs::path(voxlet::test::env("XDG_CONFIG_HOME")) / "Voxlet/settings.json",
                  R"({"hasCompletedSetup": true, "selectedVoiceID": "F1", "enableDebugLogging": true,
                      "selectedTranscriptionEngine": "parakeet", "enableHistory": true})");
        // Chimes to a sink of their own; the recording hears the main sink.
        runTool({"pactl", "load-module", "module-null-sink", "sink_name=chimes"});
        runTool({"pactl", "set-default-sink", "chimes"});
        runTool({"pactl", "set-default-source", voxlet::test::PulseServer::sinkMonitorName});
        latencyKeeper = std::make_unique<TestProcess>(std::vector<std::string>{
            "parec", "--latency-msec=20", "--raw", "--device=" + std::string(voxlet::test::PulseServer::sinkMonitorName),
            "/dev/null"});
        pump(2200ms);

        TestProcess::Options options;
        // As a user runs it (a test run would leave the bus entries out).
        options.environment = {"IS_RUNNING_TESTS=false", "TEST_MODELS_DIR=" + modelsRoot.string()};
        program = std::make_unique<TestProcess>(std::vector<std::string>{voxletProgram()}, options);
        ASSERT_TRUE(pump(90s, [&] { return isOnTheBus() || !program->running(); })) << programSaid();
        ASSERT_TRUE(program->running()) << programSaid();
    }

    void TearDown() override {
        if (program) {
            program->signal(SIGTERM);
            const auto status = program->wait(60s);
            EXPECT_EQ(status, voxlet::test::ExitStatus::exited(0)) << programSaid();
        }
        latencyKeeper.reset();
    }

    // The synthesiser's tiny models (Tools/fixtures) with the built-in voice F1.
    void installSynthesisModels() {
        voxlet::test::tinySynthesisOnnx(modelsRoot);
        // Every voice of the built-in catalogue, as a style of the catalogue's
        // size (the tiny style, padded with blanks), so the stack is ready.
        const std::string style = voxlet::test::tinyVoiceStyle;
        for (const auto& [voice, size] : Constants::Models::voiceSizes()) {
            std::string padded = style;
            padded.resize(static_cast<std::size_t>(size), ' ');
            writeText(modelsRoot / "models/supertonic/voice_styles" / (voice + ".json"), padded);
        }
    }

    bool isOnTheBus() {
        return runTool({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus.NameHasOwner", "string:com.voxlet.Voxlet"})
                   .find("boolean true") != std::string::npos;
    }

    std::string log() const { return readAll(dataFolder / "logs/app.log"); }
    std::string programSaid() const {
        return "the program said:\n" + program->errorOutput() + "\nits log:\n" + log();
    }

    std::vector<TranscriptionRecord> history() {
        auto database = DatabaseManager::recovering((dataFolder / "history.db").string());
        auto fetch = [database]() -> concurrency::Task<std::vector<TranscriptionRecord>> {
            co_return co_await database->fetchAll();
        };
        auto handle = concurrency::spawn(concurrency::MainActor::executor(), fetch);
        pump(10s, [&] { return handle.isDone(); });
        return handle.get();
    }

    fs::path folder, dataFolder, modelsRoot;
    std::unique_ptr<TestProcess> latencyKeeper;
    std::unique_ptr<TestProcess> program;
};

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
    TestProcess forward({voxletProgram(), "--read-text", text});
    ASSERT_TRUE(pump(30s, [&] { return !forward.running(); }));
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
    ::testing::AddGlobalTestEnvironment(new voxlet::app::test::ProgramJourneyEnvironment);
    return 0;
}();
