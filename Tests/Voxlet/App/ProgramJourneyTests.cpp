// The real `voxlet` program on a private desktop and sound server, started
// as a user starts it, with the fixture models: Super+5, speech, Super+5
// pastes the known transcript into another application's line edit and
// stores it in the history; `voxlet --read-text` hands the running program a
// text, which is heard on the sound server.
// Before any Qt header: Qt's `signals` keyword would rename a parameter there.
#include "VoxletCore/Foundation/Constants.hpp"

#include "RunningProgramFixture.hpp"

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

// The samples over half of full scale in a recording of float samples (the
// fixture synthesiser's samples are all loud).
std::size_t loudSamplesIn(const fs::path& recording) {
    const auto bytes = readAll(recording);
    std::size_t loud = 0;
    for (std::size_t at = 0; at + sizeof(float) <= bytes.size(); at += sizeof(float)) {
        float sample = 0;
        std::memcpy(&sample, bytes.data() + at, sizeof(float));
        if (std::fabs(sample) > 0.5F) ++loud;
    }
    return loud;
}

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
    const auto loudSamples = [&] { return loudSamplesIn(heard); };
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
    const auto loudSamples = [&] { return loudSamplesIn(heard); };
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
    bool speaking = false;
    for (int attempt = 0; attempt < 20 && !speaking; ++attempt) {
        TestProcess forward({voxletProgram(), "--read-text", text});
        ASSERT_TRUE(pump(30s, [&] { return !forward.running(); }));
        speaking = pump(3s, [&] { return programLog().find("AudioEngine: Speak called") != std::string::npos; });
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

// The program's own windows as a screen reader and a user's click reach
// them: its accessible elements on the accessibility bus.
class AccessibleProgramJourney : public RunningProgramTest {
protected:
    void SetUp() override {
        programEnvironment = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"};
        RunningProgramTest::SetUp();
        ASSERT_LE(atspi_init(), 1);
    }

    static std::string nameOf(AtspiAccessible* element) {
        GError* error = nullptr;
        gchar* name = atspi_accessible_get_name(element, &error);
        if (error) g_error_free(error);
        std::string text = name ? name : "";
        g_free(name);
        return text;
    }

    // The first element of the program's tree, depth first, whose name is
    // `name` (a new reference), or null.
    AtspiAccessible* find(const std::string& name, std::string* seen = nullptr) {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        AtspiAccessible* found = nullptr;
        int visited = 0;
        std::function<void(AtspiAccessible*, int)> visit = [&](AtspiAccessible* element, int depth) {
            if (found || depth > 40 || ++visited > 20000) return;
            const std::string own = nameOf(element);
            if (seen && !own.empty()) *seen += "[" + own + "@" + std::to_string(depth) + "] ";
            if (own == name) {
                found = static_cast<AtspiAccessible*>(g_object_ref(element));
                return;
            }
            GError* error = nullptr;
            const int children = atspi_accessible_get_child_count(element, &error);
            if (error) {
                if (seen) *seen += std::string("(no children: ") + error->message + ") ";
                g_error_free(error);
                return;
            }
            if (seen) *seen += "(" + std::to_string(children) + ") ";
            for (int i = 0; i < children && !found; ++i) {
                AtspiAccessible* child = atspi_accessible_get_child_at_index(element, i, &error);
                if (error) {
                    g_error_free(error);
                    error = nullptr;
                }
                if (!child) continue;
                visit(child, depth + 1);
                g_object_unref(child);
            }
        };
        GError* error = nullptr;
        const int apps = atspi_accessible_get_child_count(desktop, &error);
        if (error) g_error_free(error);
        for (int i = 0; i < apps && !found; ++i) {
            error = nullptr;
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
            if (error) g_error_free(error);
            if (!app) continue;
            error = nullptr;
            const auto pid = atspi_accessible_get_process_id(app, &error);
            if (error) g_error_free(error);
            if (!error && pid == static_cast<guint>(program->pid())) visit(app, 0);
            g_object_unref(app);
        }
        g_object_unref(desktop);
        return found;
    }

    // Clicks the middle of the element named `name` with the mouse, as a
    // user does, once it is on screen.
    bool click(const std::string& name) {
        AtspiAccessible* element = nullptr;
        AtspiRect* box = nullptr;
        pump(20s, [&] {
            if (element) g_object_unref(element);
            element = find(name);
            if (!element) return false;
            AtspiComponent* component = atspi_accessible_get_component_iface(element);
            if (!component) return false;
            GError* error = nullptr;
            if (box) g_free(box);
            box = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
            g_object_unref(component);
            if (error) {
                g_error_free(error);
                return false;
            }
            return box && box->width > 0 && box->height > 0;
        });
        if (element) g_object_unref(element);
        if (!box) return false;
        const bool placed = box->width > 0 && box->height > 0;
        const int x = box->x + box->width / 2;
        const int y = box->y + box->height / 2;
        g_free(box);
        if (!placed) return false;
        runTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
        return true;
    }
};

// A second start opens the settings window; on its Voices page a click on
// a voice's preview plays the sample on the sound server and the button turns
// into the stop button.
TEST_F(AccessibleProgramJourney, AVoicePreviewClickedOnTheVoicesPagePlaysAndItsButtonTurnsToStop) {
    runTool({"pactl", "set-default-sink", voxlet::test::PulseServer::sinkName});
    const auto heard = folder / "heard.raw";
    TestProcess recorder({"parec", "--raw", "--format=float32le", "--rate=8000", "--channels=1", "--latency-msec=10",
                          "--device=" + std::string(voxlet::test::PulseServer::sinkMonitorName), heard.string()});
    pump(500ms);
    const auto loudSamples = [&] { return loudSamplesIn(heard); };

    ASSERT_TRUE(waitForTheModels()) << programSaid();
    TestProcess second({voxletProgram()});
    ASSERT_TRUE(pump(60s, [&] { return !second.running(); }));
    EXPECT_EQ(second.wait(1s), voxlet::test::ExitStatus::exited(0)) << second.errorOutput();
    ASSERT_TRUE(click("Voices")) << "no Voices entry in the settings window; " << programSaid();
    if (!click("Play sample of Clara")) {
        std::string seen;
        find("\x01", &seen);
        FAIL() << "no preview button among: " << seen << "\n" << programSaid();
    }

    // While it plays the button is the stop button.
    AtspiAccessible* stop = nullptr;
    EXPECT_TRUE(pump(20s, [&] {
        if (stop) g_object_unref(stop);
        stop = find("Stop sample of Clara");
        return stop != nullptr;
    })) << programSaid();
    if (stop) g_object_unref(stop);
    EXPECT_TRUE(pump(40s, [&] { return loudSamples() > 800; })) << loudSamples() << " loud samples; " << programSaid();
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
