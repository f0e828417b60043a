// The overlay end to end: the composition root's own HUD service over the
// session feature, the live hot keys and the real engines on the private
// desktop and sound server. xdotool presses the hot keys and clicks the
// overlay's buttons where they are on the screen; the null sink's monitor
// tells what is heard.
#include "SessionJourneyHarness.hpp"

#include "Voxlet/UI/HUD/HUDControls.hpp"
#include "Voxlet/UI/HUD/HUDPanel.hpp"

#include "VoxletCore/Foundation/Constants.hpp"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

// Drives the overlay through real key presses and pointer clicks, then checks the outcome in three
// places: the store's state, the overlay's widgets and the sound or pixels that come out. The
// environment holds the desktop for the whole run, while the fixture composes the program anew
// around each test. The reading tests go through startReading(), which needs a FirstSoundWatch
// made beforehand, and wait with pump() for state to change before they click again. The pause
// test also records the sink: MonitorRecording yields samples, soundSpans() turns them into
// stretches, and offset() brings those onto the clock that timed the clicks.
class HUDJourneyEnvironment : public ::testing::Environment {
public:
    void SetUp() override { desktop.setUp("HUDJourneyTests"); }
    void TearDown() override { desktop.tearDown(); }
    JourneyDesktop desktop;
};

// What the null sink's monitor hears, 8 kHz mono, from the moment it starts.
class MonitorRecording {
public:
    // Must agree with the --rate and --format given to parec below: sample counts are turned into
    // seconds with this number, so a mismatch would stretch or shrink the measured times.
    static constexpr int rate = 8000;

    explicit MonitorRecording(fs::path file)
        : file_(std::move(file)),
          recorder_(std::vector<std::string>{"parec", "--raw", "--format=float32le", "--rate=8000", "--channels=1",
                                             "--latency-msec=10",
                                             "--device=" + std::string(voxlet::test::PulseServer::sinkMonitorName),
                                             file_.string()}),
          started_(std::chrono::steady_clock::now()) {}

    // Seconds since construction, on the steady clock, so a change of the system's time can't
    // disturb the measurement.
    double now() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count(); }

    // The recorder starts a little after this object: what its first
    // sample lags behind now()'s zero, known once finished.
    double offset() const { return offset_; }

    // Stops the recorder and reads back what it wrote. offset() is zero until this has run, so
    // call it first. An incomplete float at the end of the file is dropped by the integer
    // division: 10 bytes give 2 samples.
    std::vector<float> finish() {
        const double stopped = now();
        recorder_.stop(2s);
        std::ifstream in(file_, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<float> samples(bytes.size() / sizeof(float));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
        // Takes the last sample as heard at the moment of stopping and counts back. Stopped at
        // 10.0 s with 78400 samples, which are 9.8 s of sound, the first sample lies at 0.2 s.
        // More sound than elapsed time would give a negative lag, hence the clamp to zero.
        offset_ = std::max(0.0, stopped - static_cast<double>(samples.size()) / rate);
        return samples;
    }

private:
    double offset_ = 0;
    // Declared before recorder_ because members are initialised in this order: the recorder's
    // arguments read file_, and the constructor's parameter has been moved from by then.
    fs::path file_;
    TestProcess recorder_;
    std::chrono::steady_clock::time_point started_;
};

// The stretches of sound (|sample| above 0.05), in seconds, joining gaps
// shorter than `join`.
std::vector<std::pair<double, double>> soundSpans(const std::vector<float>& samples, double join) {
    // Times count from the first sample, so add offset() before comparing them with now(). Silence
    // gives an empty list, and a lone loud sample gives a span of zero length.
    std::vector<std::pair<double, double>> spans;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) <= 0.05F) continue;
        const double t = static_cast<double>(i) / MonitorRecording::rate;
        // Measured from the last loud sample, so the zero crossings within a tone don't split it.
        // With join 0.3, sound ending at 2.0 s and starting again at 2.2 s stays one span;
        // starting again at 2.5 s it opens a second.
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

// A real click of the first button at the centre of `widget` on the screen.
void clickOnScreen(const QWidget& widget) {
    const QPoint centre = widget.mapToGlobal(widget.rect().center());
    // --sync waits until the pointer has moved; without it the click could land at the old
    // position.
    runTool({"xdotool", "mousemove", "--sync", std::to_string(centre.x()), std::to_string(centre.y())});
    runTool({"xdotool", "click", "1"});
}

// Three seconds of a 440 Hz tone whose loudness steps between 0.05 and 0.8
// every 0.25 s, so the levels the recording hears keep changing.
fs::path writeSteppedTone(const fs::path& path) {
    constexpr int rate = 16000;
    std::vector<float> samples(static_cast<std::size_t>(rate * 3));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        // The step's number picks the loudness, even steps being loud: t = 0.3 s is step 1 and
        // gives 0.05, t = 0.5 s is step 2 and gives 0.8.
        const double loudness = static_cast<int>(t / 0.25) % 2 == 0 ? 0.8 : 0.05;
        samples[i] = static_cast<float>(loudness * std::sin(2 * M_PI * 440 * t));
    }
    voxlet::test::writeSoundFile(path, samples, rate, 1);
    return path;
}

class HUDJourneyTest : public ::testing::Test, protected SessionJourneyHarness {
protected:
    void SetUp() override {
        // The overlay is made of widgets, which need a QApplication; a plain QCoreApplication
        // would not do.
        ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
        // The pointer picks the overlay's screen; keep it in the middle.
        runTool({"xdotool", "mousemove", "--sync", "640", "400"});
        // This and rewire are set before compose(), so that they are in place when the program is
        // put together.
        realOverlay = true;
        rewire = [this](DependencyValues& values) {
            // The engine's voice changes as the features ask for them, then
            // on to the real engine.
            auto engineClient = values.get<AudioEngineClient>();
            // Kept before the member is replaced, so the wrapper has the former function to call.
            auto forward = engineClient.setSpeakVoice;
            // Captures the shared list by value, so the wrapper doesn't depend on the fixture's
            // lifetime. The voice is noted before it is moved on to the engine.
            engineClient.setSpeakVoice = [calls = voiceCalls, forward](std::string voiceID) {
                calls->push_back(voiceID);
                forward(std::move(voiceID));
            };
            // The client was fetched into a local variable, so the changed one has to be put back.
            values.set<AudioEngineClient>(engineClient);
        };
        compose();
        ASSERT_NE(overlay, nullptr) << "the composition root made no overlay on this desktop";
        ASSERT_TRUE(pump(20s, [this] { return isModelReady(); })) << log.all();
    }

    // GoogleTest also runs this when an assertion in SetUp() has failed, so it can follow a setup
    // that stopped halfway.
    void TearDown() override { decompose(); }

    // isVisible() only tells that Qt was asked to show the panel. A click or screen capture needs
    // the window on the screen, which isExposed() reports; the window handle is null until the
    // native window exists.
    bool panelMapped() const {
        auto* panel = overlay->panel();
        return panel && panel->isVisible() && panel->windowHandle() && panel->windowHandle()->isExposed();
    }

    // Null when there is no panel, no content, or no descendant with this object name and type.
    // Tests look a control up again after the overlay changes instead of keeping an old pointer.
    template <class W = QWidget>
    W* control(const char* name) const {
        auto* panel = overlay->panel();
        return panel && panel->content() ? panel->content()->findChild<W*>(QString::fromLatin1(name)) : nullptr;
    }

    // The other application with `text` selected, focused and readable
    // through AT-SPI, then Super+6 and the first real sample heard.
    std::unique_ptr<TestProcess> startReading(const std::string& text, FirstSoundWatch& firstSound) {
        // The checks in this function are EXPECTs because ASSERT can't be used where a value is
        // returned. A failure therefore doesn't end the test, and callers check the pointers they
        // need themselves. They also keep the returned process in a local, so the window's owner
        // lives through the test.
        installSynthesisModels();
        auto window = selectedTextWindowProcess(text);
        EXPECT_NE(focusWhenReady(*window), std::string::npos) << window->errorOutput();
        pump(1500ms);
        runTool({"xdotool", "key", "super+6"});
        EXPECT_TRUE(pump(20s, [this] { return isSpeaking(); })) << log.all();
        EXPECT_TRUE(pump(20s, [&] { return firstSound.seen(); })) << log.all();
        EXPECT_TRUE(pump(5s, [this] { return panelMapped() && control<QAbstractButton>("hud_reading_pause"); }))
            << "the reading overlay shows its controls";
        return window;
    }

    std::shared_ptr<std::vector<std::string>> voiceCalls = std::make_shared<std::vector<std::string>>();
};

// Returned as a plain QWidget; the recording test casts it to HUDWaveform unchecked, so this
// object name must stay with a widget of that type.
const QWidget* waveformOf(const HUDService& hud) {
    auto* panel = hud.panel();
    if (!panel || !panel->content()) return nullptr;
    return panel->content()->findChild<QWidget*>(QStringLiteral("hud_recording_waveform"));
}

// The waveform's rectangle as the X server shows it.
QImage captureOnScreen(const QWidget& widget) {
    const QPoint origin = widget.mapToGlobal(QPoint(0, 0));
    // Window 0 means the whole screen, so the picture holds what is really displayed there, not
    // what the widget would paint. One fixed format keeps later comparisons down to the pixels.
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, origin.x(), origin.y(), widget.width(), widget.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

TEST_F(HUDJourneyTest, SuperFiveShowsTheRecordingOverlayAndItsBarsFollowTheSound) {
    runTool({"xdotool", "key", "super+5"});
    ASSERT_TRUE(pump(10s, [this] { return isRecording(); })) << log.all();
    ASSERT_TRUE(pump(5s, [this] { return panelMapped() && waveformOf(*overlay); })) << log.all();
    EXPECT_TRUE(overlay->isPresentingStatus());
    EXPECT_EQ(overlay->overlayModel()->kind(), HUDStatusKind::recording);

    // The bars while the microphone hears nothing.
    pump(800ms);
    const auto* waveform = waveformOf(*overlay);
    ASSERT_NE(waveform, nullptr);
    const QImage quiet = captureOnScreen(*waveform);
    double quietTallest = 0;
    for (double h : static_cast<const HUDWaveform*>(waveform)->displayedHeights()) quietTallest = std::max(quietTallest, h);

    // Then a tone that grows loud and soft by turns.
    const auto tone = writeSteppedTone(folder / "tone.wav");
    TestProcess player({"paplay", "--device=" + std::string(voxlet::test::PulseServer::sinkName), tone.string()});
    std::vector<QImage> captures;
    // Heights rounded to whole units, so tiny fractions don't count as a new shape, and a shape
    // seen twice counts once.
    std::set<std::vector<long>> shownHeights;
    double loudTallest = 0;
    // The predicate serves as a sampler: it returns true only when the player has ended, and 20 s
    // is the upper limit for the three-second tone.
    pump(20s, [&] {
        if (!player.running()) return true;
        const auto* now = waveformOf(*overlay);
        if (!now) return false;
        std::vector<long> heights;
        for (double h : static_cast<const HUDWaveform*>(now)->displayedHeights()) {
            heights.push_back(std::lround(h));
            loudTallest = std::max(loudTallest, h);
        }
        shownHeights.insert(heights);
        // Takes one capture for each new shape, up to 12: an already known shape leaves the set no
        // larger than the list of captures.
        if (captures.size() < 12 && shownHeights.size() > captures.size()) captures.push_back(captureOnScreen(*now));
        return false;
    });
    EXPECT_TRUE(isRecording()) << log.all();
    EXPECT_GT(shownHeights.size(), 3u) << "the bars change while the tone plays";
    // The margin of 4 keeps slight movement in the quiet bars from passing as a response to the
    // tone.
    EXPECT_GT(loudTallest, quietTallest + 4) << "quiet " << quietTallest << ", loud " << loudTallest;
    int differing = 0;
    // Compares pixels with the quiet picture, which shows that the changes reached the screen and
    // not just the widget's numbers.
    for (const auto& capture : captures) differing += capture != quiet ? 1 : 0;
    EXPECT_GE(differing, 2) << "of " << captures.size() << " screen captures of the waveform";

    runTool({"xdotool", "key", "super+5"});
    EXPECT_TRUE(pump(30s, [this] { return !isRecording(); })) << log.all();
}

TEST_F(HUDJourneyTest, PauseInTheOverlaySilencesTheReadingAndResumeBringsItBack) {
    FirstSoundWatch firstSound(*engine);
    ASSERT_TRUE(firstSound.canWatch());
    // Started before the reading, so the recording includes its beginning and both button presses
    // fall on its clock.
    MonitorRecording heard(folder / "heard.raw");
    auto window = startReading(
        "A long sentence that takes several seconds to read, so that the overlay's pause button can stop it in the "
        "middle and its resume button start it again.",
        firstSound);
    // Lets some of the sentence sound first, so there is a stretch to be heard before the pause.
    pump(800ms);

    auto* pauseButton = control<QAbstractButton>("hud_reading_pause");
    ASSERT_NE(pauseButton, nullptr);
    // Taken before xdotool runs, so the printed delays include moving the pointer and clicking.
    const double pausePressed = heard.now();
    clickOnScreen(*pauseButton);
    ASSERT_TRUE(pump(5s, [this] { return store->state().audioEngine.isPlaybackPaused; })) << log.all();
    ASSERT_TRUE(pump(3s, [this] { return control<QAbstractButton>("hud_reading_resume") != nullptr; }))
        << "the button becomes Resume";
    EXPECT_TRUE(overlay->overlayModel()->isPaused());
    // Holds the pause well beyond the 1.0 s gap demanded below.
    pump(1500ms);

    auto* resumeButton = control<QAbstractButton>("hud_reading_resume");
    ASSERT_NE(resumeButton, nullptr);
    const double resumePressed = heard.now();
    clickOnScreen(*resumeButton);
    ASSERT_TRUE(pump(5s, [this] { return !store->state().audioEngine.isPlaybackPaused; })) << log.all();
    EXPECT_TRUE(pump(3s, [this] { return control<QAbstractButton>("hud_reading_pause") != nullptr; }));
    ASSERT_TRUE(pump(30s, [this] { return !isSpeaking(); })) << log.all();
    // Gives the recorder time to catch the tail of the sound after the state says the reading is
    // over.
    pump(500ms);

    // Joining gaps up to 0.3 s bridges short breaks between words, so exactly two spans are left:
    // before the pause and after the resume. finish() also sets the offset used below.
    const auto spans = soundSpans(heard.finish(), 0.3);
    ASSERT_EQ(spans.size(), 2u) << describeSpans(spans) << log.all();
    // Silent from the pause until the resume, heard again after it.
    EXPECT_LT(spans[0].second + heard.offset(), resumePressed) << describeSpans(spans);
    EXPECT_GT(spans[1].first - spans[0].second, 1.0) << describeSpans(spans);
    EXPECT_GT(spans[1].second - spans[1].first, 0.5) << describeSpans(spans);
    // Against the recorder's own start (the monitor's delay included).
    const double offset = heard.offset();
    std::printf("overlay pause: click to silence %.0f ms; resume: click to sound %.0f ms\n",
                (spans[0].second + offset - pausePressed) * 1000, (spans[1].first + offset - resumePressed) * 1000);
}

TEST_F(HUDJourneyTest, PickingM3InTheVoiceMenuReachesTheEngineAndTheOverlayShowsLiam) {
    FirstSoundWatch firstSound(*engine);
    ASSERT_TRUE(firstSound.canWatch());
    // The tiny voice as M3, padded to the size a real M3 file has (the engine
    // checks the built-in voices' sizes).
    {
        std::string style = voxlet::test::tinyVoiceStyle;
        const auto expected = Constants::Models::voiceSizes().find(std::string_view("M3"));
        ASSERT_NE(expected, Constants::Models::voiceSizes().end());
        // Trailing spaces are legal in JSON, so the padding changes the file's size but not its
        // content.
        style.resize(static_cast<std::size_t>(expected->second), ' ');
        std::ofstream(modelsRoot / "models/supertonic/voice_styles/M3.json", std::ios::binary) << style;
    }
    auto window = startReading(
        "A long sentence that takes several seconds to read, so that a voice can be picked in the overlay's menu "
        "while it is still being read.",
        firstSound);

    auto* cluster = control<QAbstractButton>("hud_reading_voice");
    ASSERT_NE(cluster, nullptr);
    clickOnScreen(*cluster);
    ASSERT_TRUE(pump(3s, [this] {
        auto* menu = overlay->voiceMenuPanel();
        return menu && menu->isVisible() && menu->windowHandle() && menu->windowHandle()->isExposed();
    })) << "the voice menu opens";
    pump(300ms);
    auto* menu = overlay->voiceMenuPanel();
    // The menu is a panel of its own, so control(), which searches the overlay's panel, wouldn't
    // find this row.
    auto* row = menu->content()->findChild<QAbstractButton*>(QStringLiteral("hud_reading_voice_M3"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->accessibleName(), QStringLiteral("Liam"));
    clickOnScreen(*row);

    ASSERT_TRUE(pump(5s, [this] { return !voiceCalls->empty(); })) << log.all();
    // Comparing the whole list also catches a second request or a different voice asked for first.
    EXPECT_EQ(*voiceCalls, std::vector<std::string>{"M3"});
    // The recorded call shows only that the voice was requested; this waits until the engine's
    // reader has taken it up.
    EXPECT_TRUE(pump(5s, [this] { return inside(*engine).reader().activeSpeakVoiceID() == "M3"; }))
        << inside(*engine).reader().activeSpeakVoiceID() << "\n"
        << log.all();
    EXPECT_EQ(store->state().audioEngine.currentSpeechVoiceID, std::optional<std::string>("M3"));
    EXPECT_TRUE(pump(3s, [this] { return overlay->overlayModel()->voiceName() == "Liam"; }))
        << overlay->overlayModel()->voiceName();
    auto* shown = control<QAbstractButton>("hud_reading_voice");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->accessibleName(), QStringLiteral("Voice Liam"));
    EXPECT_TRUE(isSpeaking()) << "the reading goes on in the new voice";
}

} // namespace
} // namespace voxlet::app::test

// The variable exists so that its initialiser runs before main(). That only registers the
// environment, which GoogleTest then owns and deletes; the desktop is set up later, when the tests
// are run.
int registerHUDJourneyEnvironment = [] {
    ::testing::AddGlobalTestEnvironment(new voxlet::app::test::HUDJourneyEnvironment);
    return 0;
}();
