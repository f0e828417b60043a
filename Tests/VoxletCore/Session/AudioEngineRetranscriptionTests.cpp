/*
 * Checks how a stored recording is sent through recognition again and what its completion
 * receives. Most tests write a small WAV file into the log folder, start a retranscription on the
 * main actor, and run that actor until the outcome arrives. The scripted engine decides the text,
 * the error or the delay, and keeps the requests it got, so a test can also prove that recognition
 * was not reached. After the first outcome the tests often settle for a while, so that a second
 * completion would be noticed. The last test checks the file name rule by itself, without an
 * engine.
 */
#include "AudioEngineRecognitionFixture.hpp"

#include "VoxletCore/Audio/WavFileWriter.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Session/RetranscriptionFiles.hpp"
#include "VoxletCore/Recognition/TranscriptionError.hpp"

#include <filesystem>
#include <fstream>

namespace voxlet {
namespace {

using namespace std::chrono_literals;
using test::AudioEngineRecognitionTest;
using test::RetranscriptionCalls;

// A retained recording of `seconds` of silence at 16 kHz in the log folder.
std::string retainedRecording(const std::string& name, double seconds) {
    const auto folder = VLog::shared()->logDirectory();
    std::filesystem::create_directories(folder);
    // The length is seconds times the rate: 0.5 s gives 8000 samples, 0.1 s gives 1600.
    const std::vector<float> silence(static_cast<std::size_t>(seconds * 16000), 0.0f);
    writeWavFile((folder / name).string(), silence, 16000);
    return name;
}

// One row of the outcome table: what the engine answers, and the kind and text the completion must
// then carry. The name becomes the last part of the test's name.
struct OutcomeCase {
    const char* name;
    std::function<std::string(const TranscriptionRequest&)> respond;
    RetranscriptionOutcome::Kind kind;
    const char* text;
};

class RetranscriptionOutcomeTest : public AudioEngineRecognitionTest,
                                   public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(RetranscriptionOutcomeTest, MapsTheEngineResultOnceAndKeepsTheFile) {
    config->enableDebugLogging = true; // still no copy of a retranscribed file
    scripted->respond = GetParam().respond;
    const auto name = retainedRecording("recording_debug_20261216_070000.wav", 0.5);
    const auto path = VLog::shared()->logDirectory() / name;
    // Counted after the recording was written, so the later comparison fails if the run adds or
    // removes a file.
    const auto logFiles = std::distance(std::filesystem::directory_iterator(path.parent_path()),
                                        std::filesystem::directory_iterator());
    RetranscriptionCalls calls;
    retranscribe(RetranscriptionSource::retained(name), calls);
    runUntil([&] { return calls.calls.size() == 1; });
    // Gives a wrong second completion time to arrive before the count is checked again.
    settle();
    ASSERT_EQ(calls.calls.size(), 1u);
    const auto& outcome = calls.calls[0];
    EXPECT_EQ(outcome.kind, GetParam().kind);
    // The text comes through as the engine gave it: "  two words \n" keeps its spaces and line
    // break. Blank answers and failures carry an empty text.
    EXPECT_EQ(outcome.text, GetParam().text);
    if (outcome.kind == RetranscriptionOutcome::transcribed) {
        ASSERT_TRUE(outcome.metadata);
        EXPECT_FALSE(outcome.metadata->sourceAudioFilename);
        // 8000 samples at 16 kHz last 0.5 s; the -1 makes a missing duration fail the comparison.
        EXPECT_DOUBLE_EQ(outcome.metadata->audioDuration.value_or(-1), 0.5);
        EXPECT_EQ(outcome.metadata->engine, "parakeet");
        ASSERT_TRUE(outcome.audioModifiedAt);
        // Written just now by this test.
        const auto age = std::chrono::system_clock::now() - *outcome.audioModifiedAt;
        EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(1));
    } else {
        EXPECT_FALSE(outcome.metadata);
    }
    ASSERT_EQ(scripted->requests.size(), 1u);
    // The engine reads the retained file itself, not a copy of it.
    EXPECT_EQ(scripted->requests[0].recordingURL, path);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()),
                            std::filesystem::directory_iterator()),
              logFiles)
        << "no debug copy";
    EXPECT_NE(engine->state().kind(), AudioEngineState::transcribing);
}

// Text made up of spaces, tabs and line breaks counts as empty, just like no text at all, while a
// thrown error becomes a failed outcome and does not leave the call.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RetranscriptionOutcomeTest,
    ::testing::Values(
        OutcomeCase{"Text", [](const TranscriptionRequest&) { return std::string("  two words \n"); },
                    RetranscriptionOutcome::transcribed, "  two words \n"},
        OutcomeCase{"Blank", [](const TranscriptionRequest&) { return std::string(" \n\t \r\n"); },
                    RetranscriptionOutcome::empty, ""},
        OutcomeCase{"Nothing", [](const TranscriptionRequest&) { return std::string(); },
                    RetranscriptionOutcome::empty, ""},
        OutcomeCase{"EngineError",
                    [](const TranscriptionRequest&) -> std::string {
                        throw TranscriptionError::modelNotFound("decoder_joint-model.onnx");
                    },
                    RetranscriptionOutcome::failed, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that is not audio: the duration is 0, the engine's failure is the
// outcome, and the file stays.
TEST_F(AudioEngineRecognitionTest, ANonAudioRetainedFileFailsOnceAndStays) {
    scripted->respond = [](const TranscriptionRequest&) -> std::string {
        throw Error("ParakeetOnnxEngine", 2, "not audio");
    };
    const auto folder = VLog::shared()->logDirectory();
    std::filesystem::create_directories(folder);
    const std::string name = "recording_debug_20261216_070001.wav";
    std::ofstream(folder / name) << "RIFF\x10\0\0\0WAVEfmt "; // truncated header
    RetranscriptionCalls calls;
    retranscribe(RetranscriptionSource::retained(name), calls);
    runUntil([&] { return calls.calls.size() == 1; });
    settle();
    EXPECT_EQ(calls.calls.size(), 1u);
    EXPECT_EQ(calls.calls[0].kind, RetranscriptionOutcome::failed);
    ASSERT_EQ(scripted->requests.size(), 1u);
    // An unreadable length is passed on as 0 and does not stop the request; the engine is still
    // asked, and its error decides the outcome.
    EXPECT_EQ(scripted->requests[0].audioDuration, 0.0);
    EXPECT_TRUE(std::filesystem::exists(folder / name));
}

TEST_F(AudioEngineRecognitionTest, UnsafeOrMissingSourcesAreUnavailableAndTouchNothing) {
    const auto folder = VLog::shared()->logDirectory();
    // A real file one level up, which "../" would reach.
    retainedRecording("recording_debug_20261216_070002.wav", 0.1);
    // The path leaves the log folder and comes back into it, so it leads to the file just written.
    // The refusal must therefore come from the form of the name, not from a missing file.
    const std::string parent = "../" + folder.filename().string() + "/recording_debug_20261216_070002.wav";
    // Leaves latest() with no recording to find.
    std::filesystem::remove(engine->recordingURL());
    // The explicit length of 18 keeps the zero byte and what follows it; a plain literal would end
    // at "recording.wav". The 1999 name is well formed but has no file, so it is refused for being
    // absent.
    const std::vector<RetranscriptionSource> sources{
        RetranscriptionSource::retained(""),
        RetranscriptionSource::retained("."),
        RetranscriptionSource::retained(".."),
        RetranscriptionSource::retained(parent),
        RetranscriptionSource::retained("sub/recording.wav"),
        RetranscriptionSource::retained("..\\recording.wav"),
        RetranscriptionSource::retained(std::string("recording.wav\0.txt", 18)),
        RetranscriptionSource::retained("recording_debug_19990101_000000.wav"),
        RetranscriptionSource::latest(),
    };
    for (const auto& source : sources) {
        SCOPED_TRACE(source.fileName);
        // An unchanged generation shows that the refusal came before a new transcription run was
        // begun.
        const auto generation = inside(*engine).transcriptionGeneration();
        RetranscriptionCalls calls;
        retranscribe(source, calls);
        runUntil([&] { return calls.calls.size() == 1; });
        EXPECT_EQ(calls.calls[0].kind, RetranscriptionOutcome::unavailable);
        EXPECT_EQ(inside(*engine).transcriptionGeneration(), generation);
        EXPECT_EQ(engine->state(), AudioEngineState::idle);
    }
    settle();
    EXPECT_EQ(scripted->calls(), 0);
}

TEST_F(AudioEngineRecognitionTest, ABusyEngineRefusesARetranscription) {
    const auto name = retainedRecording("recording_debug_20261216_070003.wav", 0.1);
    for (auto busy : {AudioEngineState::recording, AudioEngineState::transcribing, AudioEngineState::speaking}) {
        inside(*engine).setState(busy);
        RetranscriptionCalls calls;
        retranscribe(RetranscriptionSource::retained(name), calls);
        runUntil([&] { return calls.calls.size() == 1; });
        EXPECT_EQ(calls.calls[0].kind, RetranscriptionOutcome::busy);
        EXPECT_EQ(engine->state(), busy);
    }
    // A failed state is not busy: an earlier error must not block a new attempt.
    inside(*engine).setState(AudioEngineState::makeFailed("Recording file missing"));
    RetranscriptionCalls allowed;
    retranscribe(RetranscriptionSource::retained(name), allowed);
    runUntil([&] { return allowed.calls.size() == 1; });
    EXPECT_EQ(allowed.calls[0].kind, RetranscriptionOutcome::transcribed);
    settle();
    // The three refused calls did not reach the engine, so the one call comes from the attempt
    // after the failure.
    EXPECT_EQ(scripted->calls(), 1);
}

TEST_F(AudioEngineRecognitionTest, StopTranscriptionDuringARetranscriptionFailsItOnce) {
    // The engine sleeps on the test clock, so the run stays open until the test advances that
    // clock or stops it.
    scripted->delay = 5s;
    const auto name = retainedRecording("recording_debug_20261216_070004.wav", 0.1);
    RetranscriptionCalls calls;
    retranscribe(RetranscriptionSource::retained(name), calls);
    runUntil([&] { return scripted->calls() == 1; });
    engine->stopTranscription();
    // Checked without running the main actor in between: stopTranscription delivers the failure
    // before it returns.
    ASSERT_EQ(calls.calls.size(), 1u);
    EXPECT_EQ(calls.calls[0].kind, RetranscriptionOutcome::failed);
    // Moves past the engine's delay, so an answer that still came through would show up as a
    // second completion.
    clock->advance(5s);
    settle();
    EXPECT_EQ(calls.calls.size(), 1u);
}

TEST(RetranscriptionFiles, TheSafeNameRule) {
    // A name is refused when it is empty, is exactly "." or "..", or holds a slash, a backslash or
    // a zero byte. Spaces and leading dots are fine, so "..wav" passes.
    const std::vector<std::pair<std::string, bool>> cases{
        {"recording_debug_20261216_073000.wav", true},
        {"recording_debug_19700101_000000.wav", true},
        {"take two.wav", true},
        {"..wav", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../recording.wav", false},
        {"/etc/passwd", false},
        {"a/", false},
        {"a\\b.wav", false},
        {std::string("a\0b.wav", 7), false},
    };
    const std::filesystem::path folder = "/logs";
    for (const auto& [name, safe] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(RetranscriptionFiles::isSafeFilename(name), safe);
        const auto url = RetranscriptionFiles::retainedRecordingURL(name, folder);
        // The path is built exactly for the safe names, and the file need not exist for that.
        EXPECT_EQ(url.has_value(), safe);
        if (url) {
            EXPECT_EQ(url->parent_path(), folder);
        }
    }
}

} // namespace
} // namespace voxlet
