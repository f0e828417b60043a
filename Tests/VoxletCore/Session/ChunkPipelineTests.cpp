/*
 * Runs readings through the speaking fixture and checks what comes out at its ends: the texts
 * asked of the synthesiser, the buffers the player has heard and the debug WAV files on disk. A
 * typical test sets up config, system and synth before calling speak, waits for the first chunk to
 * be scheduled, moves playback on with play and then waits for the reading to be done. The debug
 * file may appear later than that, so the tests that look for it wait again. Files left from an
 * earlier run would spoil their counts, so SetUp removes them before each test.
 */
#include "SpeakingFixture.hpp"

#include "VoxletCore/Foundation/VLog.hpp"

#include <ctime>
#include <filesystem>
#include <set>

namespace voxlet::test {
namespace {

const char* const fourParagraphs = "One.\n\nTwo;\n\nThree,\n\nFour.";

// A missing folder counts as no files; without that check directory_iterator would throw.
// Searching with rfind from position 0 can match only at the front, so it is a prefix test. The
// result is a finished snapshot, which lets SetUp delete the files while looping over it.
std::set<std::filesystem::path> debugFiles() {
    std::set<std::filesystem::path> files;
    const auto folder = VLog::shared()->logDirectory();
    if (!std::filesystem::exists(folder)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("tts_debug_", 0) == 0) files.insert(entry.path());
    }
    return files;
}

// Uses the real wall clock in local time, not the fixture's clock. The text has to match the stamp
// in an exported file's name, or the test of name collisions would occupy names that are never
// asked for.
std::string stampIn(int seconds) {
    const std::time_t when = std::time(nullptr) + seconds;
    std::tm local{};
    localtime_r(&when, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
    return text;
}

class ChunkPipelineTest : public SpeakingTest {
protected:
    void SetUp() override {
        SpeakingTest::SetUp();
        for (const auto& file : debugFiles()) std::filesystem::remove(file);
    }
    // Samples of a debug WAV file (16-bit, 44-byte header).
    static std::size_t samplesIn(const std::filesystem::path& file) {
        const auto size = std::filesystem::file_size(file);
        // A file shorter than the header counts as empty, because the unsigned subtraction would
        // otherwise wrap round to a huge number. A file of 1974 bytes gives (1974 - 44) / 2 = 965
        // samples.
        return size < 44 ? 0 : (size - 44) / 2;
    }
};

TEST_F(ChunkPipelineTest, AOneChunkReadingStartsNoPrefetch) {
    auto reading = speak("Just one.");
    untilFirstChunkScheduled();
    play(1s);
    runUntil([&] { return reading.isDone(); });
    EXPECT_EQ(synth->calls.size(), 1u);
    EXPECT_EQ(engine->state(), AudioEngineState::idle);
    EXPECT_FALSE(inside(*engine).reader().currentPrefetchTask());
}

TEST_F(ChunkPipelineTest, AtFortyFourKilohertzThePausesAndThePrerollHaveTheirSampleCounts) {
    synth->rate = 44100;
    synth->respond = [](const std::string&) { return std::vector<float>(1000, 1.0f); };
    auto reading = speak(fourParagraphs);
    untilFirstChunkScheduled();
    play(1s);
    runUntil([&] { return reading.isDone(); });
    // Five buffers are the preroll and four chunks. At 44100 Hz the preroll of 3528 samples lasts
    // 80 ms, and the pauses of 4410, 2205 and 661 samples last 100, 50 and 15 ms (661.5 cut down).
    // A pause follows from the mark that ends the chunk before, but is part of the later buffer:
    // "Two;" carries the 100 ms due after "One.", and the first chunk carries none.
    ASSERT_EQ(player->heard.size(), 5u);
    EXPECT_EQ(player->heard[0].samples, std::vector<float>(3528, 0.0f));
    EXPECT_EQ(player->heard[1].samples, shapedOnes(1000, 132, 0));
    EXPECT_EQ(player->heard[2].samples, shapedOnes(1000, 132, 4410));
    EXPECT_EQ(player->heard[3].samples, shapedOnes(1000, 132, 2205));
    EXPECT_EQ(player->heard[4].samples, shapedOnes(1000, 132, 661));
}

TEST_F(ChunkPipelineTest, ARunningEngineGetsNoPrerollAndWithoutInterruptionNothingIsDucked) {
    config->isInterruptionEnabled = false;
    system->running = true;
    auto reading = speak("Just one.");
    untilFirstChunkScheduled();
    play(1s);
    runUntil([&] { return reading.isDone(); });
    // A cold start would give two buffers, the preroll and the chunk.
    ASSERT_EQ(player->heard.size(), 1u);
    EXPECT_EQ(player->heard[0].samples, shapedOnes(200, 3, 0));
    EXPECT_EQ(system->count("reset"), 0); // the running engine was reused
    EXPECT_EQ(system->count("voiceProcessing(on,output)"), 0);
    EXPECT_TRUE(nowPlaying.updates.empty());
}

TEST_F(ChunkPipelineTest, APrefetchNotReadyInTimeIsAwaitedWhenItsChunkIsDue) {
    // Synthesis slower than playback: each chunk waits for its prefetch.
    synth->delay = 300ms;
    auto reading = speak(fourParagraphs);
    runUntil([&] { return synth->calls.size() == 1; });
    play(3s);
    runUntil([&] { return reading.isDone(); });
    // Exactly four calls show that the late prefetch is waited for and its result used;
    // synthesising a due chunk afresh would add a second entry for its text.
    EXPECT_EQ(synth->texts(), (std::vector<std::string>{"One.", "Two;", "Three,", "Four."}));
    EXPECT_EQ(player->heard.size(), 5u);
    EXPECT_EQ(engine->state(), AudioEngineState::idle);
}

TEST_F(ChunkPipelineTest, AFailedPrefetchIsSynthesisedAgainWhenDue) {
    int twos = 0;
    synth->respond = [&twos](const std::string& text) -> std::vector<float> {
        // The counter moves only for "Two;", since && skips the increment for other texts. The
        // prefetch finds 0 and throws, the second attempt finds 1 and gets samples, so the count
        // ends at 2.
        if (text == "Two;" && twos++ == 0) throw Error("TTS", 5, "Vector estimator failed");
        return std::vector<float>(200, 1.0f);
    };
    auto reading = speak(fourParagraphs);
    untilFirstChunkScheduled();
    play(3s);
    runUntil([&] { return reading.isDone(); });
    EXPECT_EQ(engine->state(), AudioEngineState::idle);
    EXPECT_EQ(twos, 2);
    EXPECT_EQ(player->heard.size(), 5u);
}

TEST_F(ChunkPipelineTest, StopDuringSynthesisPlaysNothingMore) {
    synth->delay = 100ms;
    auto reading = speak(fourParagraphs);
    runUntil([&] { return synth->calls.size() == 1; });
    engine->stop();
    runUntil([&] { return reading.isDone(); });
    play(500ms);
    // At 1000 samples a second the 80 ms preroll is 80 samples, while a chunk has at least 200, so
    // size alone tells them apart. The 500 ms played before give a late chunk time to show up.
    for (const auto& buffer : player->scheduled) EXPECT_LE(buffer.size(), 80u); // the preroll at most
    EXPECT_EQ(engine->state(), AudioEngineState::idle);
}

TEST_F(ChunkPipelineTest, WithDebugLoggingTheReadingIsWrittenOnce) {
    config->enableDebugLogging = true;
    auto reading = speak(fourParagraphs);
    untilFirstChunkScheduled();
    play(3s);
    runUntil([&] { return reading.isDone(); });
    // Every sample handed to the player, without the separate preroll.
    runUntil([&] { return debugFiles().size() == 1 && samplesIn(*debugFiles().begin()) == 200u + 300u + 250u + 215u; });
    // The sum above is 965: four chunks of 200 samples with pauses of 0, 100, 50 and 15. Remaining
    // work is run out before the last count, so that a second export would be noticed.
    drain();
    EXPECT_EQ(debugFiles().size(), 1u);
}

TEST_F(ChunkPipelineTest, TheKeptReadingIsReadableOnlyByItsOwner) {
    const auto logs = freshFolder("private-logs") / "logs";
    // Must come before the reading starts, as debugFiles looks in whatever folder the logger
    // currently names.
    VLog::updateDirectory(logs);
    // A folder an older version made open to all is closed up again.
    std::filesystem::create_directories(logs);
    std::filesystem::permissions(logs, std::filesystem::perms(0755));
    config->enableDebugLogging = true;
    auto reading = speak("Hello.");
    untilFirstChunkScheduled();
    play(1s);
    runUntil([&] { return reading.isDone(); });
    runUntil([&] { return debugFiles().size() == 1; });
    drain();
    const auto mode = [](const std::filesystem::path& path) {
        // The comparison is exact: 0700 for the folder and 0600 for the file, so a single bit for
        // group or others fails the test.
        return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
    };
    EXPECT_EQ(mode(logs), std::filesystem::perms::owner_all);
    EXPECT_EQ(mode(*debugFiles().begin()), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ChunkPipelineTest, WithoutDebugLoggingNoFileIsWritten) {
    auto reading = speak("Hello.");
    untilFirstChunkScheduled();
    play(1s);
    runUntil([&] { return reading.isDone(); });
    // The absence of a file proves something only after pending work has had its chance to write
    // one.
    drain();
    EXPECT_TRUE(debugFiles().empty());
}

TEST_F(ChunkPipelineTest, TheDebugRecordingKeepsAtMostThirtyMinutes) {
    config->enableDebugLogging = true;
    // Seconds times the fake synthesiser's 1000 samples a second. The chunk below is 5000 samples,
    // or 5 s, longer than this.
    const std::size_t limit = AudioEngineTesting::debugAudioMaximumSeconds * 1000;
    synth->respond = [limit](const std::string&) { return std::vector<float>(limit + 5000, 0.5f); };
    auto reading = speak("A very long chunk.");
    untilFirstChunkScheduled();
    // Checked before anything is played: samples are recorded when a chunk is scheduled, and the
    // surplus is already cut off here.
    EXPECT_EQ(inside(*engine).reader().debugAudioAccumulator().size(), limit);
    // One jump past the whole chunk; the 10 s extra cover its 5 s surplus and the preroll.
    clock->advance(std::chrono::seconds(AudioEngineTesting::debugAudioMaximumSeconds + 10));
    main->runUntilIdle();
    runUntil([&] { return reading.isDone(); });
    runUntil([&] { return debugFiles().size() == 1 && samplesIn(*debugFiles().begin()) == limit; });
}

TEST_F(ChunkPipelineTest, ASecondDebugFileInTheSameSecondIsNotOverwritten) {
    // The plain names of this second and the next are taken already.
    const auto folder = VLog::shared()->logDirectory();
    std::filesystem::create_directories(folder);
    // Occupies the names of the current second and the two after it, so the export still collides
    // if the clock ticks over in between. Each stream is a temporary, closed at the end of its
    // statement, which leaves 5 bytes on disk.
    for (int s = 0; s < 3; ++s) std::ofstream(folder / ("tts_debug_" + stampIn(s) + ".wav")) << "taken";
    // A coroutine lambda keeps its captures in the closure, not in the coroutine frame, so the
    // closure has to exist until the task has finished.
    auto write = [this]() -> concurrency::Task<void> {
        co_await inside(*engine).exportDebugAudioAsync(std::vector<float>(10, 0.25f), inside(*engine).tts()->sampleRate());
    };
    auto handle = spawn(concurrency::MainActor::executor(), write);
    runUntil([&] { return handle.isDone(); });
    std::size_t suffixed = 0;
    for (const auto& file : debugFiles()) {
        const auto name = file.filename().string();
        if (name.size() > 7 && name.compare(name.size() - 6, 6, "-1.wav") == 0) {
            ++suffixed;
            EXPECT_EQ(samplesIn(file), 10u);
        } else {
            EXPECT_EQ(std::filesystem::file_size(file), 5u) << name; // untouched
        }
    }
    EXPECT_EQ(suffixed, 1u);
}

} // namespace
} // namespace voxlet::test
