/*
 * Checks which file each feedback operation of the client plays, and that the sound can really be
 * heard. The first tests hand the client a recording player and a folder of made-up files, then
 * compare the files it tried, in order, and the warnings it logged. Others check how a sound name
 * leads to an event and how the environment leads to theme folders. The last group starts a sound
 * server, plays real files and counts the loud samples a recorder takes from its monitor. Tests
 * that run operations install the manual main actor first, since run() drives it.
 */
#include "Voxlet/Logic/Dependencies/SessionFeedbackSoundClient.hpp"

#include "Voxlet/Desktop/SystemSounds.hpp"

#include "Voxlet/Logic/Composable/DependencyValues.hpp"

#include "../Lifecycle/ClientTestSupport.hpp"

#include "VoxletCore/Audio/AudioFile.hpp"
#include "VoxletCore/Audio/FakeAudioSystem.hpp"
#include "VoxletCore/Audio/SystemSoundPlayer.hpp"
#include "VoxletCore/Foundation/Config.hpp"

#include "Support/FaultRecorder.hpp"
#include "Support/MonitorRecorder.hpp"
#include "Support/Polling.hpp"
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

// A player that keeps what it was handed, as paths below `root`; files named
// in `failing` cannot be played.
struct RecordingPlayer {
    // Held through a shared pointer, so the test and the function given to the client work on the
    // same lists. The test fills `root` and `failing` before the client exists; after that the
    // lock guards the access.
    struct Shared {
        std::mutex lock;
        std::filesystem::path root;
        std::vector<std::string> tried;
        std::vector<std::string> failing;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    // The function captures the shared state and not `this`, so it stays valid even if it outlives
    // the RecordingPlayer.
    SessionFeedbackSoundClient::Player player() const {
        auto kept = shared;
        return [kept](const std::filesystem::path& file) {
            std::lock_guard guard(kept->lock);
            // Works on the text of the paths without touching the disk: /tmp/x/theme1/a.oga below
            // the root /tmp/x becomes theme1/a.oga, the form the cases are written in.
            const auto name = file.lexically_relative(kept->root).string();
            // Noted before the outcome is decided, so a file that cannot be played is listed among
            // the tried ones as well.
            kept->tried.push_back(name);
            return std::find(kept->failing.begin(), kept->failing.end(), name) == kept->failing.end();
        };
    }
    std::vector<std::string> tried() const {
        std::lock_guard guard(shared->lock);
        return shared->tried;
    }
};

// Files are named below the case's folder: "resources/..." for the
// program's own, "theme1/..." and "theme2/..." for two sound-theme folders.
struct Case {
    const char* name;
    concurrency::Task<void> (*operation)(const SessionFeedbackSoundClient&);
    // Files created before the operation runs. Those that do not turn up in `tried` show what the
    // client passes over.
    std::vector<std::string> present;
    // Files the player refuses, which makes the client go on to its next candidate.
    std::vector<std::string> failing;
    // The exact attempts in order, with the refused files included.
    std::vector<std::string> tried;
    std::string warning; // empty: none
};

// These wrappers turn the client's operations into plain functions, so a case or a loop can hold
// them as function pointers.
concurrency::Task<void> error(const SessionFeedbackSoundClient& c) { return c.playError(); }
concurrency::Task<void> success(const SessionFeedbackSoundClient& c) { return c.playSuccess(); }
concurrency::Task<void> timeout(const SessionFeedbackSoundClient& c) { return c.playTimeout(); }
concurrency::Task<void> noMicrophone(const SessionFeedbackSoundClient& c) { return c.playNoMicrophone(); }

// The place inside a sound-theme folder where the cases put their sounds: the freedesktop theme's
// stereo directory.
const std::string theme1 = "theme1/freedesktop/stereo/";
const std::string theme2 = "theme2/freedesktop/stereo/";

TEST(SessionFeedbackSounds, EachOperationPlaysItsResourceOrTheSystemSoundOfItsNameOrOfItsFallbackOrWarns) {
    // In the first case the theme's dialog-error.oga is present but not tried, because the bundled
    // file played. Where theme1 has a .wav and theme2 an .oga, the .wav is played: the order of
    // the folders counts before the extension. In the last case three files are refused one after
    // another, and a single warning names Pebble and its fallback Bottle.
    const std::vector<Case> cases = {
        {"error, bundled", error, {"resources/alert_error-01.wav", theme1 + "dialog-error.oga"}, {},
         {"resources/alert_error-01.wav"}, ""},
        {"timeout, the bundled stop chime", timeout, {"resources/state-change_confirm-down.wav"}, {},
         {"resources/state-change_confirm-down.wav"}, ""},
        {"success, not bundled: the theme's event", success,
         {theme1 + "complete.oga", "resources/sounds/complete.wav"}, {}, {theme1 + "complete.oga"}, ""},
        {"success, no theme: our stand-in of the event", success, {"resources/sounds/complete.wav"}, {},
         {"resources/sounds/complete.wav"}, ""},
        {"the first theme folder that has the event", error, {theme2 + "dialog-error.oga", theme1 + "dialog-error.wav"},
         {}, {theme1 + "dialog-error.wav"}, ""},
        {"a theme's .ogg", error, {theme2 + "dialog-error.ogg"}, {}, {theme2 + "dialog-error.ogg"}, ""},
        {"timeout, the chime undecodable: the theme's event", timeout,
         {"resources/state-change_confirm-down.wav", theme1 + "device-removed.oga"},
         {"resources/state-change_confirm-down.wav"},
         {"resources/state-change_confirm-down.wav", theme1 + "device-removed.oga"}, ""},
        {"error, the theme's file undecodable: the stand-in", error,
         {theme1 + "dialog-error.oga", "resources/sounds/dialog-error.wav"}, {theme1 + "dialog-error.oga"},
         {theme1 + "dialog-error.oga", "resources/sounds/dialog-error.wav"}, ""},
        {"success, nothing of its own name: the fallback's event", success, {theme1 + "message.oga"}, {},
         {theme1 + "message.oga"}, ""},
        {"timeout, nothing of its own name: the fallback's stand-in", timeout, {"resources/sounds/bell.wav"}, {},
         {"resources/sounds/bell.wav"}, ""},
        {"error, nothing at all", error, {theme1 + "complete.oga"}, {}, {},
         "WARNING SessionFeedbackSoundClient: No sound to play for alert_error-01 (nor Basso)"},
        {"no microphone: the theme's warning, never the error's sound", noMicrophone,
         {theme1 + "dialog-error.oga", theme1 + "dialog-warning.oga", "resources/sounds/dialog-warning.wav"}, {},
         {theme1 + "dialog-warning.oga"}, ""},
        {"no microphone, no theme: our stand-in of the warning", noMicrophone,
         {"resources/sounds/dialog-error.wav", "resources/sounds/dialog-warning.wav"}, {},
         {"resources/sounds/dialog-warning.wav"}, ""},
        {"success, everything undecodable", success,
         {"resources/Pebble.wav", "resources/sounds/complete.wav", "resources/sounds/message.wav"},
         {"resources/Pebble.wav", "resources/sounds/complete.wav", "resources/sounds/message.wav"},
         {"resources/Pebble.wav", "resources/sounds/complete.wav", "resources/sounds/message.wav"},
         "WARNING SessionFeedbackSoundClient: No sound to play for Pebble (nor Bottle)"},
    };
    // Each round makes its own folder, player, log and client, so no file or warning carries over
    // into the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto main = MainActor::installManual();
        auto config = voxlet::test::makeTestConfig();
        const auto folder = voxlet::test::freshFolder("sounds");
        for (const auto& file : c.present) {
            std::filesystem::create_directories((folder / file).parent_path());
            // The content does not matter to the recording player, which never opens the file;
            // `failing` alone decides whether it plays.
            std::ofstream(folder / file) << "RIFF";
        }
        RecordingPlayer player;
        player.shared->root = folder;
        player.shared->failing = c.failing;
        RecordedLog log;
        auto client = SessionFeedbackSoundClient::live(config, folder / "resources", {folder / "theme1", folder / "theme2"},
                                                       log.client(), player.player());
        run(*main, c.operation(client));
        // Compares order and length, so an extra attempt after a sound has played fails too.
        EXPECT_EQ(player.tried(), c.tried);
        // A refused file that a later candidate replaces logs no warning; one appears when no
        // candidate is left.
        EXPECT_EQ(log.count("WARNING"), c.warning.empty() ? 0u : 1u);
        if (!c.warning.empty()) {
            EXPECT_TRUE(log.contains(c.warning));
        }
    }
}

// The folder is given no sounds, so a search that went ahead would end in a warning. An empty log
// therefore shows that the client stopped before searching, not that it found nothing.
TEST(SessionFeedbackSounds, WithSoundFeedbackOffNothingIsLookedUp) {
    auto main = MainActor::installManual();
    auto config = voxlet::test::makeTestConfig();
    config->enableSoundFeedback = false;
    RecordingPlayer player;
    RecordedLog log;
    const auto folder = voxlet::test::freshFolder("none");
    auto client = SessionFeedbackSoundClient::live(config, folder, {folder}, log.client(), player.player());
    run(*main, client.playError());
    run(*main, client.playSuccess());
    run(*main, client.playTimeout());
    run(*main, client.playNoMicrophone());
    EXPECT_TRUE(player.tried().empty());
    EXPECT_TRUE(log.lines->empty());
}

TEST(SystemSoundNames, EveryNameTheClientPlaysHasAnEventAndOtherNamesNone) {
    for (const char* name : {"alert_error-01", "Basso", "Pebble", "Bottle", "state-change_confirm-down", "Morse"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(SystemSounds::event(name).has_value());
    }
    EXPECT_EQ(SystemSounds::event("Pebble"), "complete");
    EXPECT_EQ(SystemSounds::event("alert_error-01"), "dialog-error");
    // Names are matched exactly: "Pebble" has an event, "pebble" has none. For a name without an
    // event, files() gives an empty list.
    EXPECT_EQ(SystemSounds::event("pebble"), std::nullopt);
    EXPECT_EQ(SystemSounds::event("Glass"), std::nullopt);
    EXPECT_TRUE(SystemSounds::files("Glass", voxlet::test::freshFolder("none"), {}).empty());
}

// The data home comes before the data directories, and each kept entry gets "/sounds" appended.
TEST(SystemSoundNames, TheThemeFoldersFollowTheBaseDirectoryVariables) {
    struct Case {
        const char* name;
        std::optional<std::string> dataHome;
        std::optional<std::string> dataDirs;
        std::vector<std::string> folders;
    };
    // In the last case "share:/usr/share::" splits into "share", "/usr/share" and empty entries,
    // of which /usr/share alone is kept. The relative data home is replaced by the default below
    // HOME.
    const std::vector<Case> cases = {
        {"both set", "/data/home", "/opt/share:/usr/share",
         {"/data/home/sounds", "/opt/share/sounds", "/usr/share/sounds"}},
        {"neither set", std::nullopt, std::nullopt,
         {"/home/someone/.local/share/sounds", "/usr/local/share/sounds", "/usr/share/sounds"}},
        {"relative entries are ignored", "relative/home", "share:/usr/share::",
         {"/home/someone/.local/share/sounds", "/usr/share/sounds"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        using Variable = voxlet::test::ScopedEnvironmentVariable;
        // An empty optional stands for a variable that is not set. The object is returned by
        // pointer so that it lasts until the end of the round, past the call that reads the
        // environment.
        auto scoped = [](const char* name, const std::optional<std::string>& value) {
            return value ? std::make_unique<Variable>(name, *value) : std::make_unique<Variable>(name, std::nullopt);
        };
        // Fixed, so that the default data home is the same whoever runs the test.
        Variable home("HOME", std::string("/home/someone"));
        auto dataHome = scoped("XDG_DATA_HOME", c.dataHome);
        auto dataDirs = scoped("XDG_DATA_DIRS", c.dataDirs);
        std::vector<std::string> folders;
        for (const auto& folder : SystemSounds::themeFolders()) folders.push_back(folder.string());
        EXPECT_EQ(folders, c.folders);
    }
}

TEST(SessionFeedbackSounds, TheTestValueIsSilentAndTheUnsetValueReports) {
    auto main = MainActor::installManual();
    voxlet::testing::FaultRecorder faults;
    auto quiet = testValue<SessionFeedbackSoundClient>();
    run(*main, quiet.playError());
    // Checked before the unset value is used, so a report found here could come from the quiet one
    // alone.
    EXPECT_TRUE(faults.take().empty());
    DependencyValues live(DependencyContext::live);
    auto unset = live.get<SessionFeedbackSoundClient>();
    // Each entry pairs one operation with the message that has to name it, so an operation that
    // reported under another's name would fail.
    expectEachReportsItself(faults, {
        {"Unimplemented: 'SessionFeedbackSoundClient.playError'", [&] { run(*main, unset.playError()); }},
        {"Unimplemented: 'SessionFeedbackSoundClient.playSuccess'", [&] { run(*main, unset.playSuccess()); }},
        {"Unimplemented: 'SessionFeedbackSoundClient.playNoMicrophone'", [&] { run(*main, unset.playNoMicrophone()); }},
        {"Unimplemented: 'SessionFeedbackSoundClient.playTimeout'", [&] { run(*main, unset.playTimeout()); }},
    });
}

// ---- On a sound server

class FeedbackSoundsOnAServer : public ::testing::Test {
protected:
    // The first member, so the server is there before a test creates a player or recorder.
    // GoogleTest builds a new fixture for each test, and with it a new server.
    voxlet::test::PulseServer server;
    // The program's resources as the source tree holds them.
    std::filesystem::path resources = std::filesystem::path(voxlet::test::env("VOXLET_SOURCE_DIR")) / "Resources";
    // The desktop's own sound themes (the sound-theme-freedesktop package).
    std::vector<std::filesystem::path> desktopThemes = {"/usr/share/sounds"};

    // Plays one file and returns how many recorded samples were louder than the threshold. The
    // default, 1500 of 32768, is about 0.046 of full scale or roughly -27 dBFS.
    std::size_t heard(const std::filesystem::path& file, const std::string& label,
                      float threshold = 1500.0f / 32768.0f) {
        SystemSoundPlayer player;
        // Made before the sound is started, so that its beginning is recorded too.
        voxlet::test::MonitorRecorder recorder(voxlet::test::freshFolder("monitor") / (label + ".raw"));
        EXPECT_TRUE(player.playNow(file)) << file;
        // Waits up to 5 s for the sound to end, so the count covers its length; the player is a
        // local and has to stay alive until then.
        voxlet::test::pollUntil(5000ms, [&] { return player.playingCount() == 0; });
        // Generous: a loaded machine delays what the monitor hands on.
        return recorder.loudSamples(1000ms, threshold);
    }
};

TEST_F(FeedbackSoundsOnAServer, EverySystemSoundIsHeardFromTheDesktopsThemeAndFromOurStandIn) {
    for (const auto& entry : SystemSounds::table()) {
        const std::string name(entry.name);
        SCOPED_TRACE(name);
        const auto theme = SystemSounds::files(name, voxlet::test::freshFolder("none"), desktopThemes);
        // An ASSERT, because the lines below read theme[0].
        ASSERT_EQ(theme.size(), 1u) << "the freedesktop theme has no " << entry.event;
        EXPECT_EQ(theme[0].extension(), ".oga");
        // Silence gives none. Some of the theme's sounds are soft ("message",
        // "device-removed" stay under a whisper for most of their length), so
        // they are counted above -60 dBFS: at least 20 ms of them at 48 kHz.
        EXPECT_GT(heard(theme[0], name + "-theme", 0.001f), 960u) << theme[0];
        const auto standIn = SystemSounds::files(name, resources, {});
        ASSERT_EQ(standIn.size(), 1u);
        EXPECT_EQ(standIn[0], resources / "sounds" / (std::string(entry.event) + ".wav"));
        // Ours: at least 20 ms of sound at 48 kHz.
        EXPECT_GT(heard(standIn[0], name + "-own"), 960u) << standIn[0];
    }
}

TEST_F(FeedbackSoundsOnAServer, OurStandInsAreShortAndSmall) {
    for (const auto& entry : SystemSounds::table()) {
        const auto file = resources / "sounds" / (std::string(entry.event) + ".wav");
        SCOPED_TRACE(file.string());
        auto sound = AudioFile::openForReading(file);
        // Length divided by sample rate gives seconds: 2400 frames at 48000 Hz are 0.05 s.
        const double seconds = static_cast<double>(sound->length()) / sound->processingFormat().sampleRate;
        EXPECT_GT(seconds, 0.03);
        EXPECT_LT(seconds, 0.5);
        EXPECT_LT(std::filesystem::file_size(file), 64u * 1024u);
    }
}

TEST_F(FeedbackSoundsOnAServer, TheSuccessSoundIsHeardWithItsOwnLength) {
    auto main = MainActor::installManual();
    auto config = voxlet::test::makeTestConfig();
    RecordedLog log;
    // No theme: our "complete", a 50 ms tick.
    auto client = SessionFeedbackSoundClient::live(config, resources, {}, log.client());
    voxlet::test::MonitorRecorder recorder(voxlet::test::freshFolder("monitor") / "success.raw");
    run(*main, client.playSuccess());
    const auto loud = recorder.loudSamples();
    // A few thousand loud samples at 48 kHz, far fewer than the 300 ms
    // error sound would give.
    EXPECT_GT(loud, 800u);
    // In one channel at 48 kHz, 4800 samples are 100 ms. The 50 ms tick has at most 2400, while a
    // 300 ms sound has 14400, so the limit tells the two apart.
    EXPECT_LT(loud, 4800u);
    EXPECT_EQ(log.count("WARNING"), 0u);
}

TEST_F(FeedbackSoundsOnAServer, EachOperationIsHeardOverTheProgramsResourcesAndTheDesktopsTheme) {
    auto main = MainActor::installManual();
    auto config = voxlet::test::makeTestConfig();
    RecordedLog log;
    auto client = SessionFeedbackSoundClient::live(config, resources, desktopThemes, log.client());
    for (const auto operation : {error, success, timeout}) {
        // A new recorder for each operation, made before it runs, so the count belongs to that
        // operation alone.
        voxlet::test::MonitorRecorder recorder(voxlet::test::freshFolder("monitor") / "operation.raw");
        run(*main, operation(client));
        // 960 samples are 20 ms at 48 kHz (48000 × 0.02).
        EXPECT_GT(recorder.loudSamples(), 960u);
    }
    EXPECT_EQ(log.count("WARNING"), 0u);
}

TEST_F(FeedbackSoundsOnAServer, AnUndecodableResourceFallsBackToTheSystemSoundOfItsName) {
    auto main = MainActor::installManual();
    auto config = voxlet::test::makeTestConfig();
    const auto folder = voxlet::test::freshFolder("generated");
    std::filesystem::create_directories(folder / "sounds");
    // The file exists under the sound's own name, so it is found first; it fails when it is
    // decoded, and the client has to go on to sounds/complete.wav.
    std::ofstream(folder / "Pebble.wav", std::ios::trunc) << "not a sound";
    // The longer error sound in the place of "complete".
    std::filesystem::copy_file(resources / "sounds/dialog-error.wav", folder / "sounds/complete.wav");
    RecordedLog log;
    auto client = SessionFeedbackSoundClient::live(config, folder, {}, log.client());
    voxlet::test::MonitorRecorder recorder(voxlet::test::freshFolder("monitor") / "fallback.raw");
    run(*main, client.playSuccess());
    // The test of the success sound holds the real tick below 4800 loud samples, so a count above
    // that can't come from the tick.
    EXPECT_GT(recorder.loudSamples(), 4800u) << "the longer sound played in the tick's place";
    // The fallback played, so the undecodable file leaves no warning.
    EXPECT_EQ(log.count("WARNING"), 0u);
}

} // namespace
} // namespace voxlet::app::test
