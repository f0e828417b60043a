// Now Playing and the media keys on a private session bus, asked from
// outside with dbus-send as a desktop's media-key daemon would.
#include "Voxlet/Logic/Lifecycle/AudioSessionClient.hpp"

#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/HUDClient.hpp"
#include "Voxlet/Logic/HUD/AppHUDServicing.hpp"

#include "StreamCollector.hpp"
#include "../Lifecycle/ClientTestSupport.hpp"

#include "Support/BusSuite.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/TestProcess.hpp"

#include "Concurrency/MainActor.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;
using concurrency::MainActor;
using voxlet::test::TestProcess;

// One bus and one Qt application for the whole program: the player is
// published once per process.
class MediaKeysOnABus : public voxlet::test::BusSuite {
protected:
    // Runs once before the first test of this suite, so the tests share one bus, and a player that
    // one test leaves published is still there when the next begins.
    static void SetUpTestSuite() { startBus("AudioSessionClientTests"); }

    // Declared before `client` because members are initialised in this order: the manual executor
    // is already installed when live() runs. Main-actor work then waits until a test drives it
    // through pump() or runUntilIdle().
    std::shared_ptr<concurrency::ManualExecutor> main = MainActor::installManual();
    AudioSessionClient client = AudioSessionClient::live();

    // Lets the consumers the test ended finish.
    void TearDown() override { main->runUntilIdle(); }

    // Runs the main actor and Qt's events (the bus is served there) until `done`.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            main->runUntilIdle();
            // The 5 ms limit keeps a steady flow of events from holding up the check of `done`.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (done()) return true;
            std::this_thread::sleep_for(1ms);
        }
        // One last look, for a condition that came true during the final sleep. A `done` that
        // always answers false makes pump() run for its whole timeout, which the tests use to give
        // unwanted events time to arrive.
        return done();
    }
    void runOnMain(concurrency::Task<void> task) {
        // The lambda refers to the parameter, which lives until this function returns, and moves
        // the task out of it, so it can hand the task over once.
        auto handle = concurrency::spawn(MainActor::executor(), [&task]() { return std::move(task); });
        // The ASSERT leaves this helper alone; after a timeout the calling test goes on with its
        // next line.
        ASSERT_TRUE(pump([&] { return handle.isDone(); }));
    }

    // A call made from outside, answered while the test serves the bus.
    std::string send(std::vector<std::string> arguments) {
        // Puts the fixed part of the command in front, so callers pass just the method and its
        // arguments. The reply timeout of 5000 ms is shorter than pump()'s 10 s: dbus-send gives
        // up first, and its own error text reaches the failure message.
        arguments.insert(arguments.begin(), {"dbus-send", "--session", "--print-reply", "--reply-timeout=5000",
                                             "--dest=org.mpris.MediaPlayer2.voxlet", "/org/mpris/MediaPlayer2"});
        TestProcess process(arguments);
        // The reply is produced by Qt events on this same thread, so a blocking wait here would
        // keep dbus-send from ever being answered. wait() is called once the process has ended.
        EXPECT_TRUE(pump([&] { return !process.running(); }));
        const auto status = process.wait(1s);
        EXPECT_EQ(status, voxlet::test::ExitStatus::exited(0)) << process.errorOutput();
        return process.output();
    }
    // The reply with each run of blanks made one space.
    std::string property(const std::string& name) {
        const auto reply =
            send({"org.freedesktop.DBus.Properties.Get", "string:org.mpris.MediaPlayer2.Player", "string:" + name});
        std::string flat;
        // dbus-send spreads a reply over indented lines. Flattened, a line break followed by six
        // blanks counts as one space, and leading blanks are dropped, so the tests can search for
        // text such as `variant string "Chapter one"` across lines. One trailing space may remain.
        for (const char c : reply) {
            const bool blank = c == ' ' || c == '\n';
            if (blank && (flat.empty() || flat.back() == ' ')) continue;
            flat += blank ? ' ' : c;
        }
        return flat;
    }
    // Returns after the call was answered, so consecutive presses reach the player one after the
    // other.
    void press(const std::string& method) { send({"org.mpris.MediaPlayer2.Player." + method}); }
    // Whether anyone owns the player's name, as a desktop's player list asks.
    bool nameIsOnTheBus() {
        // The bus itself answers this question, so it succeeds with "boolean false" when there is
        // no player. send() would not do here: it addresses the player's name and expects exit
        // status 0.
        TestProcess process({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                             "string:org.mpris.MediaPlayer2.voxlet"});
        EXPECT_TRUE(pump([&] { return !process.running(); }));
        EXPECT_EQ(process.wait(1s), voxlet::test::ExitStatus::exited(0)) << process.errorOutput();
        return process.output().find("boolean true") != std::string::npos;
    }
};

// The counts add up over one collector: 2 from the buffered presses, 3 after Play, Stop and
// PlayPause, and 5 once a second set-up makes a single Pause count twice.
TEST_F(MediaKeysOnABus, PauseAndPlayPauseYieldOneEventEachAndPlayNone) {
    runOnMain(client.setupRemoteCommands());
    runOnMain(client.updateNowPlaying("Chapter zero", AudioSessionClient::PlaybackState::playing));
    // Pressed before anyone listens: buffered.
    press("Pause");
    press("PlayPause");
    StreamCollector<MediaPauseEvent> events(client.mediaPauseEvents());
    ASSERT_TRUE(pump([&] { return events.count() == 2; }));

    press("Play");
    press("Stop");
    // Serves as a marker after Play and Stop: once its event is in, the two earlier presses have
    // been answered too.
    press("PlayPause");
    // Waits for "at least", so a surplus event does not run the wait to its deadline; the exact
    // count is checked after another 100 ms in which late events could still arrive.
    ASSERT_TRUE(pump([&] { return events.count() >= 3; }));
    pump([] { return false; }, 100ms);
    EXPECT_EQ(events.count(), 3u) << "Play and Stop yield nothing";

    // Each set-up adds a handler: a press is then yielded once per set-up.
    runOnMain(client.setupRemoteCommands());
    press("Pause");
    ASSERT_TRUE(pump([&] { return events.count() >= 5; }));
    pump([] { return false; }, 100ms);
    EXPECT_EQ(events.count(), 5u);
}

TEST_F(MediaKeysOnABus, TheReadingIsTheTrackAndItsStateThePlaybackStatus) {
    runOnMain(client.updateNowPlaying("Chapter one", AudioSessionClient::PlaybackState::playing));
    EXPECT_NE(property("PlaybackStatus").find("\"Playing\""), std::string::npos);
    const auto metadata = property("Metadata");
    EXPECT_NE(metadata.find("string \"xesam:title\" variant string \"Chapter one\""), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("string \"xesam:artist\" variant array [ string \"Voxlet\" ]"), std::string::npos)
        << metadata;
    // Checks the path up to its last part, since that part differs from reading to reading.
    EXPECT_NE(metadata.find("string \"mpris:trackid\" variant object path \"/com/voxlet/Voxlet/track/"),
              std::string::npos)
        << metadata;
    std::size_t entries = 0;
    // Counts the keys of the metadata by searching again from one past each hit, so a key added
    // beside the three expected ones fails the test.
    for (auto at = metadata.find("dict entry("); at != std::string::npos; at = metadata.find("dict entry(", at + 1)) {
        ++entries;
    }
    EXPECT_EQ(entries, 3u) << "the track, its title and its artist: " << metadata;
    // Agrees with the events: Pause yields one, Play none.
    EXPECT_NE(property("CanPlay").find("boolean false"), std::string::npos);
    EXPECT_NE(property("CanPause").find("boolean true"), std::string::npos);

    // Without a title only the state changes; the core's hook is the same operation.
    runOnMain(AudioSessionClient::nowPlayingHandling(client).updateNowPlaying(std::nullopt,
                                                                               AudioSessionClient::PlaybackState::paused));
    EXPECT_NE(property("PlaybackStatus").find("\"Paused\""), std::string::npos);
    EXPECT_NE(property("Metadata").find("\"Chapter one\""), std::string::npos);
    // Identity and DesktopEntry belong to the root interface, not to the Player interface that
    // property() asks. The reply is not flattened, so the checks look for the quoted value alone.
    const auto identity = send({"org.freedesktop.DBus.Properties.Get", "string:org.mpris.MediaPlayer2", "string:Identity"});
    EXPECT_NE(identity.find("\"Voxlet\""), std::string::npos);
    // The application entry the desktop finds the player's name and icon in.
    const auto entry = send({"org.freedesktop.DBus.Properties.Get", "string:org.mpris.MediaPlayer2", "string:DesktopEntry"});
    EXPECT_NE(entry.find("\"com.voxlet.Voxlet\""), std::string::npos) << entry;
}

TEST_F(MediaKeysOnABus, ThePlayerIsOnTheBusOnlyWhileAReadingPlaysOrIsPaused) {
    // Earlier tests may have left a player on the shared bus, so this one first takes it away. The
    // set-up that follows shows that installing the commands does not publish the name by itself.
    runOnMain(client.updateNowPlaying(std::nullopt, AudioSessionClient::PlaybackState::stopped));
    runOnMain(client.setupRemoteCommands());
    EXPECT_FALSE(nameIsOnTheBus()) << "an idle program lists no player";
    runOnMain(client.updateNowPlaying("Chapter three", AudioSessionClient::PlaybackState::playing));
    EXPECT_TRUE(nameIsOnTheBus());
    // Read while the name is owned, since property() needs a player to answer. It is compared with
    // the next reading's metadata below.
    const auto first = property("Metadata");
    runOnMain(client.updateNowPlaying(std::nullopt, AudioSessionClient::PlaybackState::paused));
    EXPECT_TRUE(nameIsOnTheBus()) << "a paused reading keeps its player";
    runOnMain(client.updateNowPlaying(std::nullopt, AudioSessionClient::PlaybackState::stopped));
    EXPECT_FALSE(nameIsOnTheBus()) << "a finished reading takes its player away";

    runOnMain(client.updateNowPlaying("Chapter four", AudioSessionClient::PlaybackState::playing));
    EXPECT_TRUE(nameIsOnTheBus());
    const auto second = property("Metadata");
    // Cuts the track's path out of the flattened reply, from its fixed prefix up to the closing
    // quote: `"/com/voxlet/Voxlet/track/7"` gives /com/voxlet/Voxlet/track/7. Gives an empty
    // string when there is no such path.
    const auto trackOf = [](const std::string& metadata) {
        const auto at = metadata.find("/com/voxlet/Voxlet/track/");
        return at == std::string::npos ? std::string() : metadata.substr(at, metadata.find('"', at) - at);
    };
    // Without this check, a first reading with no track path would still pass as different from
    // the second.
    EXPECT_FALSE(trackOf(first).empty()) << first;
    EXPECT_NE(trackOf(first), trackOf(second)) << "each reading is its own track";
    runOnMain(client.updateNowPlaying(std::nullopt, AudioSessionClient::PlaybackState::stopped));
}

TEST_F(MediaKeysOnABus, ListenersAreToldWhatChanged) {
    TestProcess monitor({"dbus-monitor", "--session",
                         "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'"});
    // The monitor has subscribed once it has printed its own connection's name.
    ASSERT_TRUE(pump([&] { return monitor.output().find("NameAcquired") != std::string::npos; }));
    runOnMain(client.updateNowPlaying("Chapter two", AudioSessionClient::PlaybackState::playing));
    runOnMain(client.updateNowPlaying(std::nullopt, AudioSessionClient::PlaybackState::paused));
    ASSERT_TRUE(pump([&] { return monitor.output().find("\"Paused\"") != std::string::npos; }));
    // The output is read after the monitor has stopped, so the checks below look at one finished
    // text.
    monitor.stop();
    const auto output = monitor.output();
    EXPECT_NE(output.find("\"Chapter two\""), std::string::npos) << output;
    EXPECT_NE(output.find("\"org.mpris.MediaPlayer2.Player\""), std::string::npos) << output;
    // Compares where each text first appears: the title has to be announced before the pause.
    EXPECT_LT(output.find("\"Chapter two\""), output.find("\"Paused\""));
}

// An overlay that only remembers the speed it shows.
class SpeedOnlyHUD final : public AppHUDServicing {
public:
    // Starts at 0, which is none of the speeds the test sets, so a speed that was not passed on
    // shows up.
    double shown = 0;
    using AppHUDServicing::show;
    void show(HUDEvent, const std::optional<std::string>&) override {}
    void hide() override {}
    void updateAudioLevels(const std::vector<float>&) override {}
    void setReadingPaused(bool) override {}
    void setReadingPlaySpeed(double speed) override { shown = speed; }
    void setReadingVoiceName(const std::string&) override {}
    concurrency::AsyncStream<HUDReadingCommand> readingCommandStream() override {
        return concurrency::AsyncStream<HUDReadingCommand>::makeStream().first;
    }
};

// The desktop's player widget and the overlay show one speed: each speed the
// overlay is given (a reading's start, a step of − or +) is the player's
// Rate, and listeners are told of it.
TEST_F(MediaKeysOnABus, TheRateIsTheSpeedTheOverlayShows) {
    TestProcess monitor({"dbus-monitor", "--session",
                         "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'"});
    ASSERT_TRUE(pump([&] { return monitor.output().find("NameAcquired") != std::string::npos; }));
    auto overlay = std::make_shared<SpeedOnlyHUD>();
    const HUDClient hud = HUDClient::live(overlay);
    // Given before the player is shown as playing; the first Rate read below has to be this speed
    // already.
    hud.setReadingPlaySpeed(1.0);
    runOnMain(client.updateNowPlaying("Chapter five", AudioSessionClient::PlaybackState::playing));
    // The number of a reply's "variant double N".
    const auto number = [this](const std::string& name) {
        const auto reply = property(name);
        const auto at = reply.find("double ");
        return at == std::string::npos ? -1.0 : std::stod(reply.substr(at + 7));
    };
    EXPECT_EQ(number("Rate"), 1.0);
    // These speeds, like the bounds below, are exact in binary, so comparing doubles with
    // EXPECT_EQ is sound. 0.75 comes last because the monitor's wait below looks for it as the
    // sign that the earlier changes were printed.
    for (const double speed : {1.25, 1.5, 0.75}) {
        SCOPED_TRACE(speed);
        hud.setReadingPlaySpeed(speed);
        // Nothing is pumped between the call and this check, so the overlay must have the speed by
        // the time the call returns.
        EXPECT_EQ(overlay->shown, speed);
        EXPECT_EQ(number("Rate"), speed);
    }
    EXPECT_EQ(number("MinimumRate"), 0.5);
    EXPECT_EQ(number("MaximumRate"), 2.0);
    ASSERT_TRUE(pump([&] { return monitor.output().find("double 0.75") != std::string::npos; }));
    monitor.stop();
    const auto output = monitor.output();
    EXPECT_NE(output.find("string \"Rate\""), std::string::npos) << output;
    EXPECT_LT(output.find("double 1.25"), output.find("double 1.5")) << output;
    runOnMain(client.updateNowPlaying(std::nullopt, AudioSessionClient::PlaybackState::stopped));
}

// Needs no bus. The last check passes when the stream ends without an event; a stream left open
// would keep the task waiting.
TEST(AudioSessionClientValues, TheTestValueDoesNothingAndItsStreamIsFinished) {
    auto main = MainActor::installManual();
    DependencyValues values(DependencyContext::test);
    auto client = values.get<AudioSessionClient>();
    run(*main, client.setupRemoteCommands());
    run(*main, client.updateNowPlaying("x", AudioSessionClient::PlaybackState::playing));
    auto stream = client.mediaPauseEvents();
    // The coroutine reaches `stream` through the closure, so the closure is a named variable that
    // outlives the run below.
    auto next = [&stream]() -> concurrency::Task<bool> { co_return !(co_await stream.next()); };
    EXPECT_TRUE(run(*main, next()));
}

} // namespace
} // namespace voxlet::app::test
