#pragma once
// The real `voxlet` program on the harness's private desktop and sound
// server, started as a user starts it, with the fixture models and what a
// user who finished the setup has stored: the fixture the program's own
// tests share.
// Before any Qt header: Qt's `signals` keyword would rename a parameter there.
#include "VoxletCore/Foundation/Constants.hpp"

#include "SessionJourneyHarness.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace voxlet::app::test {

inline std::string voxletProgram() { return (voxlet::test::buildDir() / "bin" / "voxlet").string(); }

inline std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class RunningProgramEnvironment : public ::testing::Environment {
public:
    // With `activatable` the session bus starts the program for its name,
    // as an installed service file has it do.
    explicit RunningProgramEnvironment(std::string name, bool activatable = false)
        : name_(std::move(name)), activatable_(activatable) {}
    void SetUp() override {
        std::vector<fs::path> services;
        if (activatable_) {
            services.push_back(voxlet::test::freshFolder("services"));
            writeText(services.back() / "com.voxlet.Voxlet.service",
                      "[D-BUS Service]\nName=com.voxlet.Voxlet\nExec=" + voxletProgram() + "\n");
        }
        desktop.setUp(name_.c_str(), true, std::move(services));
    }
    void TearDown() override { desktop.tearDown(); }
    JourneyDesktop desktop;

private:
    std::string name_;
    bool activatable_ = false;
};

class RunningProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = voxlet::test::freshFolder("program");
        dataFolder = fs::path(voxlet::test::env("XDG_DATA_HOME")) / "Voxlet";
        modelsRoot = voxlet::test::parakeetModelsRoot({}, "program-models");
        installSynthesisModels();
        writeText(fs::path(voxlet::test::env("XDG_CONFIG_HOME")) / "Voxlet/settings.json", storedSettings);
        // Chimes to a sink of their own; the recording hears the main sink.
        runTool({"pactl", "load-module", "module-null-sink", "sink_name=chimes"});
        runTool({"pactl", "set-default-sink", "chimes"});
        voxlet::test::PulseServer::useWhatIsPlayedAsMicrophone();
        latencyKeeper = std::make_unique<TestProcess>(std::vector<std::string>{
            "parec", "--latency-msec=20", "--raw", "--device=" + std::string(voxlet::test::PulseServer::sinkMonitorName),
            "/dev/null"});
        pump(2200ms);
        // The log folder outlives a test: this program's lines start here.
        logOffset = log().size();
        if (startsProgram) startProgram();
    }

    // The program as a user starts it, once it owns its name and launched.
    void startProgram() {
        TestProcess::Options options;
        // As a user runs it (a test run would leave the bus entries out).
        options.environment = {"IS_RUNNING_TESTS=false", "TEST_MODELS_DIR=" + modelsRoot.string()};
        options.environment.insert(options.environment.end(), programEnvironment.begin(), programEnvironment.end());
        program = std::make_unique<TestProcess>(std::vector<std::string>{voxletProgram()}, options);
        ASSERT_TRUE(pump(90s, [&] { return isOnTheBus() || !program->running(); })) << programSaid();
        ASSERT_TRUE(program->running()) << programSaid();
        // The bus name is the program's from its first moment, before its hot
        // keys are grabbed: a key pressed until then goes to the focused
        // window. The grab follows the launch's log line at once.
        ASSERT_TRUE(pump(90s, [&] {
            return log().find("AppLifecycleFeature: Application did finish launching", logOffset) != std::string::npos ||
                   !program->running();
        })) << programSaid();
        pump(300ms);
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
    // What this test's program has logged.
    std::string programLog() const {
        const auto all = log();
        return all.size() > logOffset ? all.substr(logOffset) : std::string();
    }
    // Once the models are ready (and a moment for the session to hear it);
    // a text handed over before is refused with a notice.
    bool waitForTheModels() {
        const bool ready = pump(60s, [&] { return programLog().find("ModelManager: All models ready.") != std::string::npos; });
        pump(1s);
        return ready;
    }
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

    // What a test adds to the program's environment, set before SetUp.
    std::vector<std::string> programEnvironment;
    // What a user who finished the setup has stored; the log keeps the
    // HUD's notices (the overlay logs each one it shows). Set before SetUp.
    std::string storedSettings = R"({"hasCompletedSetup": true, "selectedVoiceID": "F1", "enableDebugLogging": true,
                      "selectedTranscriptionEngine": "parakeet", "enableHistory": true})";
    // Whether SetUp starts the program (else a test starts it its own way).
    bool startsProgram = true;
    std::size_t logOffset = 0;
    fs::path folder, dataFolder, modelsRoot;
    std::unique_ptr<TestProcess> latencyKeeper;
    std::unique_ptr<TestProcess> program;
};

} // namespace voxlet::app::test
