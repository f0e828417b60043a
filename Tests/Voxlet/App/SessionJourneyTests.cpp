// The session's journeys end to end on a private desktop: the session
// feature composed with the live clients, the live hot-key registration and
// the real engines, as the program's shell will hold them. xdotool presses
// the hot keys, paplay plays speech into the null sink whose monitor is the
// default source, and a small Qt window (voxlet-test-window) is the
// application the transcript is pasted into.
#include "SessionJourneyHarness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

// One desktop, one sound server and one application object for the whole
// executable, made before any thread starts.
class JourneyEnvironment : public ::testing::Environment {
public:
    void SetUp() override { desktop.setUp("SessionJourneyTests"); }
    void TearDown() override { desktop.tearDown(); }
    JourneyDesktop desktop;
};

// The live object graph of the session, wired by the test as the shell will.
class SessionJourneyTest : public ::testing::Test, protected SessionJourneyHarness {
protected:
    void SetUp() override {
        compose();
        ASSERT_TRUE(pump(20s, [this] { return store->state().modelManager.status == ModelState::ready(); }))
            << log.all();
    }

    void TearDown() override { decompose(); }

    // The other application: a window with a focused, empty line edit.
    std::unique_ptr<TestProcess> testWindow() {
        auto window = std::make_unique<TestProcess>(std::vector<std::string>{voxlet::test::env("VOXLET_TEST_WINDOW")});
        const auto at = focusWhenReady(*window);
        EXPECT_NE(at, std::string::npos) << window->errorOutput();
        return window;
    }

    // The other application with its text selected, readable through AT-SPI.
    std::unique_ptr<TestProcess> selectedTextWindow(const std::string& text) {
        auto window = selectedTextWindowProcess(text);
        const auto at = focusWhenReady(*window);
        EXPECT_NE(at, std::string::npos) << window->errorOutput();
        // The window registers on the accessibility bus shortly after it shows.
        pump(1500ms);
        return window;
    }

    // Super+5, the speech into the null sink, Super+5 again.
    void dictate() {
        const auto speech = writeKnownSpeech(folder / "speech.wav");
        runTool({"xdotool", "key", "super+5"});
        ASSERT_TRUE(pump(10s, [this] { return isRecording(); })) << log.all();
        pump(300ms);
        TestProcess player({"paplay", "--device=" + std::string(voxlet::test::PulseServer::sinkName), speech.string()});
        ASSERT_TRUE(pump(20s, [&] { return !player.running(); }));
        pump(300ms);
        runTool({"xdotool", "key", "super+5"});
    }
};

// What the null sink's monitor hears, 8 kHz mono, from the moment it starts.
class MonitorRecording {
public:
    static constexpr int rate = 8000;

    explicit MonitorRecording(fs::path file)
        : file_(std::move(file)),
          recorder_(std::vector<std::string>{"parec", "--raw", "--format=float32le", "--rate=8000", "--channels=1",
                                             "--latency-msec=10",
                                             "--device=" + std::string(voxlet::test::PulseServer::sinkMonitorName),
                                             file_.string()}),
          started_(std::chrono::steady_clock::now()) {}

    // Seconds since the recording started.
    double now() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count(); }

    // Stops the recorder; the samples it kept.
    std::vector<float> finish() {
        recorder_.stop(2s);
        std::ifstream in(file_, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<float> samples(bytes.size() / sizeof(float));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
        return samples;
    }

private:
    fs::path file_;
    TestProcess recorder_;
    std::chrono::steady_clock::time_point started_;
};

// The stretches of sound (|sample| above 0.05) of a recording, in seconds,
// joining gaps shorter than `join`.
std::vector<std::pair<double, double>> soundSpans(const std::vector<float>& samples, double join = 0.05) {
    std::vector<std::pair<double, double>> spans;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) <= 0.05F) continue;
        const double t = static_cast<double>(i) / MonitorRecording::rate;
        if (!spans.empty() && t - spans.back().second <= join) {
            spans.back().second = t;
        } else {
            spans.emplace_back(t, t);
        }
    }
    return spans;
}

std::string describeSpans(const std::vector<std::pair<double, double>>& spans) {
    std::string text;
    for (const auto& [from, to] : spans) text += "[" + std::to_string(from) + ", " + std::to_string(to) + "] ";
    return text;
}

TEST_F(SessionJourneyTest, ListenPastesTheTranscriptStoresItAndLeavesItOnTheClipboard) {
    auto window = testWindow();
    dictate();
    const std::string pasted = std::string("text: ") + knownTranscript;
    EXPECT_TRUE(pump(30s, [&] { return window->output().find(pasted) != std::string::npos; }))
        << window->output() << log.all();
    const auto records = history();
    ASSERT_EQ(records.size(), 1u) << log.all();
    EXPECT_EQ(records[0].processedText, std::optional<std::string>(knownTranscript));
    EXPECT_EQ(runTool({"xclip", "-o", "-selection", "clipboard"}), knownTranscript);
}

TEST_F(SessionJourneyTest, WithInsertingOffNothingIsPastedAndTheNoticeSaysCopied) {
    config->insertTranscriptIntoActiveField = false;
    auto window = testWindow();
    dictate();
    EXPECT_TRUE(pump(30s, [&] { return log.contains("INFO LoggingHUDService: copiedToClipboard"); })) << log.all();
    pump(500ms);
    EXPECT_EQ(window->output().find("text: "), std::string::npos) << window->output();
    EXPECT_EQ(runTool({"xclip", "-o", "-selection", "clipboard"}), knownTranscript);
    const auto records = history();
    ASSERT_EQ(records.size(), 1u) << log.all();
    EXPECT_EQ(records[0].processedText, std::optional<std::string>(knownTranscript));
}

// Read: the selection of an accessible window, Super+6, and the reading is
// heard in full on the sound server.
TEST_F(SessionJourneyTest, ReadSpeaksTheSelectionAndTheSoundServerHearsAllOfIt) {
    installSynthesisModels();
    const std::string text = "This sentence is read aloud.";
    auto window = selectedTextWindow(text);
    MonitorRecording heard(folder / "heard.raw");
    pump(300ms);
    runTool({"xdotool", "key", "super+6"});
    ASSERT_TRUE(pump(20s, [this] { return isSpeaking(); })) << log.all();
    ASSERT_TRUE(pump(30s, [this] { return !isSpeaking(); })) << log.all();
    pump(500ms);
    const auto spans = soundSpans(heard.finish());

    // One chunk of tokens at 0.05 s each, at the reading speed.
    auto* synthesizer = dynamic_cast<TextToSpeech*>(inside(*engine).tts().get());
    ASSERT_NE(synthesizer, nullptr) << log.all();
    const auto chunks = chunkText(TextNormalizer::normalize(text), 300);
    ASSERT_EQ(chunks.size(), 1u);
    const auto tokens = synthesizer->textProcessor().call({chunks[0]}, {"en"}).textIds[0].size();
    const double expected = static_cast<double>(tokens) * 0.05 / config->playSpeed.get();
    ASSERT_EQ(spans.size(), 1u) << describeSpans(spans) << log.all();
    EXPECT_NEAR(spans[0].second - spans[0].first, expected, 0.1) << describeSpans(spans);
}

// A second Super+6 stops the reading at once.
TEST_F(SessionJourneyTest, ASecondReadPressSilencesTheReadingWithin200Milliseconds) {
    installSynthesisModels();
    auto window = selectedTextWindow(
        "A long sentence that takes several seconds to read, so that a second press of the key comes in the "
        "middle of it and has to stop it.");
    MonitorRecording heard(folder / "heard.raw");
    FirstSoundWatch firstSound(*engine);
    ASSERT_TRUE(firstSound.canWatch());
    pump(300ms);
    runTool({"xdotool", "key", "super+6"});
    ASSERT_TRUE(pump(20s, [this] { return isSpeaking(); })) << log.all();
    ASSERT_TRUE(pump(20s, [&] { return firstSound.seen(); })) << log.all();
    pump(1500ms);
    runTool({"xdotool", "key", "super+6"});
    const double pressed = heard.now();
    ASSERT_TRUE(pump(5s, [this] { return !isSpeaking(); })) << log.all();
    pump(1s);
    const auto spans = soundSpans(heard.finish());
    ASSERT_FALSE(spans.empty()) << log.all();
    EXPECT_LT(spans.back().second - pressed, 0.2) << describeSpans(spans) << "pressed at " << pressed;
    EXPECT_GT(spans.back().second - spans.front().first, 1.0) << describeSpans(spans);
}

// The media keys of the desktop (MPRIS): Pause pauses the reading, PlayPause
// resumes it.
TEST_F(SessionJourneyTest, MprisPauseStopsTheSoundAndPlayPauseBringsItBack) {
    installSynthesisModels();
    auto window = selectedTextWindow(
        "A long sentence that takes several seconds to read, so that the media keys can pause it in the "
        "middle and resume it again.");
    MonitorRecording heard(folder / "heard.raw");
    pump(300ms);
    runTool({"xdotool", "key", "super+6"});
    ASSERT_TRUE(pump(20s, [this] { return isSpeaking(); })) << log.all();
    pump(1s);
    const auto mpris = [](const std::string& method) {
        return std::vector<std::string>{"dbus-send", "--session", "--print-reply",
                                        "--dest=org.mpris.MediaPlayer2.voxlet", "/org/mpris/MediaPlayer2",
                                        "org.mpris.MediaPlayer2.Player." + method};
    };
    std::string calls;
    const auto call = [&](const std::string& method) {
        TestProcess sent(mpris(method));
        pump(10s, [&] { return !sent.running(); });
        calls += method + ": " + sent.output() + sent.errorOutput() + "\n";
    };
    call("Pause");
    const double paused = heard.now();
    pump(1500ms);
    call("PlayPause");
    const double resumed = heard.now();
    ASSERT_TRUE(pump(30s, [this] { return !isSpeaking(); })) << log.all();
    pump(500ms);
    const auto spans = soundSpans(heard.finish(), 0.3);
    ASSERT_EQ(spans.size(), 2u) << describeSpans(spans) << calls << log.all();
    EXPECT_LT(spans[0].second, paused + 0.2) << describeSpans(spans);
    EXPECT_GT(spans[1].first, paused + 1.0) << describeSpans(spans);
    EXPECT_LT(spans[1].first, resumed + 0.3) << describeSpans(spans);
}

} // namespace
} // namespace voxlet::app::test

int registerJourneyEnvironment = [] {
    ::testing::AddGlobalTestEnvironment(new voxlet::app::test::JourneyEnvironment);
    return 0;
}();
