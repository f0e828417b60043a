// The system sound player on a private PulseAudio server: what it plays is
// heard whole, however short.
#include "VoxletCore/Audio/SystemSoundPlayer.hpp"

#include "Support/MonitorRecorder.hpp"
#include "Support/PulseServer.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/TestProcess.hpp"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

using namespace std::chrono_literals;

TEST(SystemSoundPlayer, ShortAndLongSoundsAreHeardWhole) {
    test::PulseServer server;
    SystemSoundPlayer player;
    // 30 ms is below the server's start threshold: without a drain it never
    // starts; longer ones were cut off when the player let go too early.
    for (const double seconds : {0.03, 0.05, 0.3}) {
        SCOPED_TRACE(seconds);
        const auto file = test::freshFolder("tone") / "tone.wav";
        auto made = test::runProcess({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", file.string(), "synth",
                                      std::to_string(seconds), "sine", "440", "vol", "0.5"},
                                     20s);
        ASSERT_EQ(made.status, test::ExitStatus::exited(0)) << made.errorOutput;
        test::MonitorRecorder recorder(test::freshFolder("monitor") / "tone.raw");
        ASSERT_TRUE(player.playNow(file));
        // A sine at half scale is above the whisper threshold 94% of the
        // time; the monitor misses about 10 ms at a stream's start, and more
        // on a busy machine. A sound that never starts or is cut short gives
        // far less (none of the short ones, a tenth of the long one).
        const double expected = seconds * 48000 * 0.94;
        const auto loud = static_cast<double>(recorder.loudSamples());
        EXPECT_GT(loud, expected * 0.75 - 800);
        EXPECT_LT(loud, expected * 1.1);
        EXPECT_EQ(player.playingCount(), 0u) << "played out and let go";
    }
}

} // namespace
} // namespace voxlet
