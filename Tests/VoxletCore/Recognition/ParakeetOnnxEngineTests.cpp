/*
 * Checks a speech recognition engine from whole recordings down to its single helpers. The
 * end-to-end tests build a models folder, write a recording from a list of class numbers, and
 * compare the text or error that comes back once the task has ended. The step tests skip audio:
 * they hand the engine a made-up decoder context or made-up joint outputs and look at the tokens,
 * targets and states it returns, or at the error code.
 */
#include "VoxletCore/Recognition/ParakeetOnnxEngine.hpp"

#include "Base/Error.hpp"
#include "Concurrency/CancellationError.hpp"
#include "VoxletCore/Models/TaskTesting.hpp"
#include "VoxletCore/Recognition/ParakeetFixtures.hpp"
#include "VoxletCore/Recognition/TranscriptionError.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

namespace voxlet {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The closure is a named local because a coroutine lambda reads its captures through the closure
// object, which has to live until the coroutine ends; finish() gives the result or throws before
// body leaves its scope.
std::string transcribe(ParakeetOnnxEngine& engine, const std::filesystem::path& recording) {
    TranscriptionRequest request;
    request.recordingURL = recording;
    request.languageCode = "auto";
    auto body = [&engine, request]() -> concurrency::Task<std::string> { co_return co_await engine.transcribe(request); };
    return test::finish(test::startTask(body));
}

// The error a transcription fails with (domain, code, description).
Error transcribeFailure(ParakeetOnnxEngine& engine, const std::filesystem::path& recording) {
    try {
        transcribe(engine, recording);
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "the transcription succeeded";
    return Error("", 0, "");
}

struct Transcript {
    const char* name;
    std::vector<int> classes;
    const char* text;
};

class ParakeetTranscripts : public ::testing::TestWithParam<Transcript> {};

// Greedy TDT decoding on the plain models: every class is one token and a
// duration (Tools/fixtures/make_onnx_fixture.py, PARAKEET_TABLE).
TEST_P(ParakeetTranscripts, decodeToTheKnownText) {
    const auto root = test::parakeetModelsRoot();
    ParakeetOnnxEngine engine(root);
    const auto recording = test::writeRecording(root / "recording.wav", GetParam().classes);
    EXPECT_EQ(transcribe(engine, recording), GetParam().text);
}

// Read together, the rows show the pieces: 1 gives "Hel", 2 "lo", 3 "world", 4 the full stop, 5
// "again", and 0 adds nothing. In the first row 1 2 0 3 4 thus becomes "Hello world.", the 0
// leaving no trace.
INSTANTIATE_TEST_SUITE_P(
    Frames, ParakeetTranscripts,
    ::testing::Values(Transcript{"wordsAndStop", {1, 2, 0, 3, 4}, "Hello world."},
                      // Duration 2 skips the next frame (its "Hel" is never heard).
                      Transcript{"durationTwoSkipsAFrame", {1, 2, 5, 1, 3}, "Hello again world"},
                      // A token on duration 0 stays on its frame: ten symbols, then the frame advances.
                      Transcript{"tenSymbolsPerFrameAtMost", {6, 3}, "!!!!!!!!!! world"},
                      // A jump of 4 frames (class 7) past the end ends the window.
                      Transcript{"jumpPastTheEnd", {1, 2, 7}, "Hello"},
                      Transcript{"onlyBlanks", {0, 0, 0}, ""},
                      // A leading full stop and the space after it are dropped.
                      Transcript{"leadingFullStopDropped", {4, 1, 2}, "Hello"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParakeetOnnxEngine, longRecordingsAreDecodedInWindowsAndStitchedAtTheirSeams) {
    const auto root = test::parakeetModelsRoot();
    ParakeetOnnxEngine engine(root);
    // 40 s: windows [0, 30 s) and [29 s, 40 s). "Hello world" at 10 s is in
    // the first only; the one at 29.2 s is heard by both and kept once.
    std::vector<int> classes(396, 0); // after the 4 lead frames: frame f is classes[f - 4]
    // Turns a frame number of the whole recording into an index behind the 4 lead frames, so frame
    // must be at least 4: put(100, ...) writes classes[96] to classes[98]. With 396 + 4 = 400
    // frames for 40 s, one frame is 0.1 s.
    const auto put = [&](int frame, std::vector<int> run) {
        for (std::size_t i = 0; i < run.size(); ++i) classes[static_cast<std::size_t>(frame - 4) + i] = run[i];
    };
    put(100, {1, 2, 3});
    // The second window starts at 29 s, which is frame 290, and the first ends before frame 300.
    // Frames 292 to 294 lie in both, so without the stitching this "Hello world" would appear
    // twice.
    put(292, {1, 2, 3});
    put(350, {5});
    const auto recording = test::writeRecording(root / "long.wav", classes);
    EXPECT_EQ(transcribe(engine, recording), "Hello world Hello world again");
}

TEST(ParakeetOnnxEngine, resampledStereoIsReadFromItsFirstChannel) {
    const auto root = test::parakeetModelsRoot();
    ParakeetOnnxEngine engine(root);
    const auto recording = test::writeRecording(root / "stereo48k.wav", {1, 2, 0, 3, 4}, 48000, 2);
    EXPECT_EQ(transcribe(engine, recording), "Hello world.");
}

// The dependent joint picks 200 + (p + class + s1 + s2) mod 10, p being the
// fed-back target (0 at the start), and advances s1 by 1 and s2 by 2 on
// every emitted token. Worked by hand for classes 7 | 0 0 0 1 0 2 3 0 1:
// 207, 201, 209, 201, 204. Feeding a wrong target, advancing the states on a
// blank, or dropping them between steps gives other words.
TEST(ParakeetOnnxEngine, targetsAndStatesAreFedBackAsTheDecoderExpects) {
    const auto root = test::parakeetModelsRoot({.decoderJoint = "parakeet-decoder-joint-dependent.onnx"});
    ParakeetOnnxEngine engine(root);
    // Only the six classes after the lead frames are passed. The first token is 200 + 7 = 207.
    // Class 1 then sums to 207 + 1 + 1 + 2 = 211, so 201; class 2 to 201 + 2 + 2 + 4 = 209, so
    // 209; class 3 to 209 + 3 + 3 + 6 = 221, so 201; the last 1 to 201 + 1 + 4 + 8 = 214, so 204.
    const auto recording = test::writeRecording(root / "recording.wav", {1, 0, 2, 3, 0, 1});
    EXPECT_EQ(transcribe(engine, recording), "w7 w1 w9 w1 w4");
}

TEST(ParakeetOnnxEngine, brokenModelsFailWithTheirCodes) {
    struct Broken {
        test::ParakeetModelFiles files;
        int code;
        const char* description;
    };
    const Broken cases[] = {
        {{.encoder = "parakeet-encoder-rank2.onnx"}, 6, "Unexpected encoder rank [8, "},
        {{.decoderJoint = "parakeet-decoder-joint-short.onnx"}, 10, "Logits size mismatch"},
    };
    for (const auto& broken : cases) {
        const auto root = test::parakeetModelsRoot(broken.files, std::to_string(broken.code));
        ParakeetOnnxEngine engine(root);
        const auto error = transcribeFailure(engine, test::writeRecording(root / "r.wav", {1, 2, 3}));
        EXPECT_EQ(error.domain(), "ParakeetOnnxEngine") << broken.description;
        EXPECT_EQ(error.code(), broken.code) << broken.description;
        EXPECT_THAT(error.description(), StartsWith(broken.description));
    }
}

// The same engine is used before and after the file appears, so a failed load must not be
// remembered: the second call has to try again and succeed.
TEST(ParakeetOnnxEngine, aMissingModelFileLoadsNothingUntilItIsThere) {
    const auto root = test::parakeetModelsRoot({.withEncoder = false});
    ParakeetOnnxEngine engine(root);
    const auto recording = test::writeRecording(root / "r.wav", {1, 2});
    try {
        transcribe(engine, recording);
        FAIL() << "transcribed without an encoder";
    } catch (const TranscriptionError& error) {
        EXPECT_EQ(error.kind(), TranscriptionError::Kind::modelNotFound);
        EXPECT_EQ(error.message(), "encoder-model.int8.onnx missing");
    }
    // Not even the feature session may exist while the encoder is missing, so a failed load leaves
    // no half-built state.
    EXPECT_FALSE(engine.hasEncoderSession());
    EXPECT_FALSE(engine.hasFeatureSession());
    std::filesystem::copy_file(test::fixture("parakeet-encoder.onnx"),
                               root / "models/parakeet/encoder-model.int8.onnx");
    EXPECT_EQ(transcribe(engine, recording), "Hello");
    EXPECT_TRUE(engine.hasEncoderSession());
}

TEST(ParakeetOnnxEngine, badRecordingsFailOrGiveNoTextAndEmptyOnesAreNoFailure) {
    const auto root = test::parakeetModelsRoot();
    ParakeetOnnxEngine engine(root);
    test::writeSoundFile(root / "empty.wav", {}, 16000, 1);
    EXPECT_EQ(transcribe(engine, root / "empty.wav"), "");
    std::ofstream(root / "noise.wav") << "this is not audio at all, just some text";
    EXPECT_EQ(transcribeFailure(engine, root / "noise.wav").domain(), "AudioFile");
    EXPECT_EQ(transcribeFailure(engine, root / "absent.wav").domain(), "FileManager");
}

TEST(ParakeetOnnxEngine, vocabularyLinesAreReadAsTheFileFormatSays) {
    const auto root = test::parakeetModelsRoot();
    std::ofstream(root / "models/parakeet/vocab.txt")
        << "a 1\n\nnospace\nb x\nc +2\r\nd -3 extra\n<|en|> 7\n<|bad 8\n\u2581e 9\u2028f 10\n";
    ParakeetOnnxEngine engine(root);
    auto body = [&engine]() -> concurrency::Task<void> { co_await engine.ensureSessionsLoaded(); };
    test::finish(test::startTask(body));
    EXPECT_EQ(engine.vocab(), (std::map<std::int64_t, std::string>{
                                  {1, "a"}, {2, "c"}, {-3, "d"}, {7, "<|en|>"}, {8, "<|bad"}, {9, "\u2581e"}, {10, "f"}}));
    // A special token needs both "<|" and "|>": "<|bad" stays in the vocabulary but isn't listed
    // here.
    EXPECT_EQ(engine.specialTokens(), (std::map<std::string, std::int64_t>{{"<|en|>", 7}}));
}

TEST(ParakeetOnnxEngine, aCancelledTranscriptionFailsWithCancellation) {
    const auto root = test::parakeetModelsRoot();
    ParakeetOnnxEngine engine(root);
    const auto recording = test::writeRecording(root / "r.wav", std::vector<int>(3000, 1));
    TranscriptionRequest request;
    request.recordingURL = recording;
    auto body = [&engine, request]() -> concurrency::Task<std::string> { co_return co_await engine.transcribe(request); };
    // Cancelled at once, and again in the middle of decoding (3000 steps
    // over ten windows): both end with the cancellation error, not a text.
    auto atOnce = test::startTask(body);
    atOnce.cancel();
    EXPECT_THROW(test::finish(atOnce), concurrency::CancellationError);

    auto midway = test::startTask(body);
    // Polls for the encoder session, up to 10000 times with 1 ms between, then leaves decoding 50
    // ms to get going, so that the cancel comes after the load.
    for (int i = 0; i < 10000 && !engine.hasEncoderSession(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(midway.isDone()) << "the decoding ended before the cancel";
    midway.cancel();
    EXPECT_THROW(test::finish(midway), concurrency::CancellationError);
}

// A valid context: 3 time steps of 2 values need exactly 6 floats. The states hold 1 and 2 while
// jointOutputs() fills its own with 7 and 8, so a result shows which of them it was taken from.
DecoderStepContext stepContext() {
    DecoderStepContext context;
    context.encOutFloats = {0, 1, 2, 3, 4, 5};
    context.timeSteps = 3;
    context.hiddenSize = 2;
    context.decodedTokens = {42};
    context.currentTargets = {42};
    context.state1.assign(ParakeetOnnxEngine::stateSize, 1.0F);
    context.state2.assign(ParakeetOnnxEngine::stateSize, 2.0F);
    return context;
}

// Makes the given token and duration the only maximum in their parts of the logits. Durations
// start at index 8193, so token 17 with duration 3 sets logits 17 and 8196; a token of 8193 or
// more would land among the durations.
JointOutputs jointOutputs(std::int64_t token, std::int64_t duration) {
    std::vector<float> logits(ParakeetOnnxEngine::jointWidth, 0.0F);
    logits[static_cast<std::size_t>(token)] = 5;
    logits[static_cast<std::size_t>(8193 + duration)] = 5;
    return {{"outputs", logits},
            {"output_states_1", std::vector<float>(ParakeetOnnxEngine::stateSize, 7.0F)},
            {"output_states_2", std::vector<float>(ParakeetOnnxEngine::stateSize, 8.0F)}};
}

TEST(ParakeetJointOutputs, aBlankKeepsTheStatesAndTargetAndAdvancesByItsDuration) {
    ParakeetOnnxEngine engine;
    const auto context = stepContext();
    // The outputs carry new states, 7 and 8, but a blank must not take them over: the next step
    // goes on from the old states and target.
    const auto blank = engine.processJointOutputs(jointOutputs(ParakeetOnnxEngine::blankId, 0), context);
    EXPECT_FALSE(blank.stepDecoded);
    EXPECT_EQ(blank.duration, 0);
    EXPECT_THAT(blank.decodedTokens, ElementsAre(42));
    EXPECT_THAT(blank.currentTargets, ElementsAre(42));
    EXPECT_EQ(blank.state1, context.state1);
    EXPECT_EQ(blank.state2, context.state2);

    const auto token = engine.processJointOutputs(jointOutputs(17, 3), context);
    EXPECT_TRUE(token.stepDecoded);
    EXPECT_EQ(token.duration, 3);
    // The token is appended to the history but replaces the target, as only the last emitted token
    // is fed back.
    EXPECT_THAT(token.decodedTokens, ElementsAre(42, 17));
    EXPECT_THAT(token.currentTargets, ElementsAre(17));
    EXPECT_EQ(token.state1, std::vector<float>(ParakeetOnnxEngine::stateSize, 7.0F));
    EXPECT_EQ(token.state2, std::vector<float>(ParakeetOnnxEngine::stateSize, 8.0F));
}

TEST(ParakeetJointOutputs, missingOrShortOutputsFail) {
    ParakeetOnnxEngine engine;
    const auto context = stepContext();
    auto missing = jointOutputs(1, 1);
    missing.erase("output_states_2");
    auto shortLogits = jointOutputs(1, 1);
    shortLogits["outputs"].pop_back();
    const std::pair<JointOutputs, int> cases[] = {{missing, 7}, {shortLogits, 10}};
    for (const auto& [outputs, code] : cases) {
        try {
            engine.processJointOutputs(outputs, context);
            ADD_FAILURE() << code;
        } catch (const Error& error) {
            EXPECT_EQ(error.domain(), "ParakeetOnnxEngine");
            EXPECT_EQ(error.code(), code);
        }
    }
}

TEST(ParakeetDecoderStep, checksItsContextBeforeRunning) {
    const auto root = test::parakeetModelsRoot();
    ParakeetOnnxEngine unloaded(root);
    try {
        unloaded.performDecoderStep(stepContext());
        ADD_FAILURE() << "ran without a session";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), 4);
        EXPECT_EQ(error.description(), "Decoder session missing");
    }
    ParakeetOnnxEngine engine(root);
    auto body = [&engine]() -> concurrency::Task<void> { co_await engine.ensureSessionsLoaded(); };
    test::finish(test::startTask(body));
    struct Bad {
        const char* name;
        void (*spoil)(DecoderStepContext&);
        int code;
    };
    // Time index and sizes are checked before the float count: with hiddenSize 0 the 6 floats
    // don't fit either, yet the code is 15. Valid indexes are 0 to 2, so 3 is the first one
    // outside. In hugeShape 3 * (INT64_MAX / 2) doesn't fit in 64 bits; it must end as a size
    // mismatch and not wrap around.
    const Bad cases[] = {
        {"pastTheEnd", [](DecoderStepContext& c) { c.timeIndex = 3; }, 15},
        {"negative", [](DecoderStepContext& c) { c.timeIndex = -1; }, 15},
        {"noHidden", [](DecoderStepContext& c) { c.hiddenSize = 0; }, 15},
        {"truncated", [](DecoderStepContext& c) { c.encOutFloats.pop_back(); }, 9},
        {"hugeShape", [](DecoderStepContext& c) { c.hiddenSize = INT64_MAX / 2; }, 9},
        {"noTargets", [](DecoderStepContext& c) { c.currentTargets.clear(); }, 13},
        {"shortState", [](DecoderStepContext& c) { c.state2.pop_back(); }, 14},
    };
    for (const auto& bad : cases) {
        auto context = stepContext();
        bad.spoil(context);
        try {
            engine.performDecoderStep(context);
            ADD_FAILURE() << bad.name;
        } catch (const Error& error) {
            EXPECT_EQ(error.code(), bad.code) << bad.name << ": " << error.description();
        }
    }
}

TEST(ParakeetArgmax, firstMaximumWinsAndNaNsAreNeverChosen) {
    const float nan = std::nanf("");
    const std::vector<float> values{1, 3, 3, nan, 2};
    EXPECT_EQ(ParakeetOnnxEngine::argmax(values, 0, 5), 1);
    // The arguments are start and length, and the result counts from the start: the window from
    // index 2 holds 3, NaN, 2, so its maximum is at 0.
    EXPECT_EQ(ParakeetOnnxEngine::argmax(values, 2, 3), 0);
    EXPECT_EQ(ParakeetOnnxEngine::argmax(values, 3, 2), 1) << "a NaN first value counts as -infinity";
    EXPECT_EQ(ParakeetOnnxEngine::argmax(std::vector<float>{nan, nan}, 0, 2), 0);
    // Start 4 with length 2 would need index 5 of a 5-value vector. Such windows give 0, as do a
    // negative start and a zero length, so a 0 alone doesn't prove that a maximum was found.
    EXPECT_EQ(ParakeetOnnxEngine::argmax(values, 4, 2), 0) << "a window past the end";
    EXPECT_EQ(ParakeetOnnxEngine::argmax(values, -1, 2), 0);
    EXPECT_EQ(ParakeetOnnxEngine::argmax(values, 0, 0), 0);
}

TEST(ParakeetTokens, joinWordPiecesAndSkipUnknownIds) {
    const std::map<std::int64_t, std::string> vocab{{1, "\u2581Hel"}, {2, "lo"}, {3, "\u2581world"}, {4, "."}};
    const std::int64_t tokens[] = {1, 2, 99, 3, 4, ParakeetOnnxEngine::blankId};
    // 99 and the blank have no entry in the vocabulary and are left out. U+2581 opens a word and
    // becomes a space, and the space at the very front is dropped.
    EXPECT_EQ(ParakeetOnnxEngine::tokensToString(tokens, vocab), "Hello world.");
    EXPECT_THAT(ParakeetOnnxEngine::buildInitialTargets({{"<|x|>", 3}}), ElementsAre(8192));
}

TEST(ParakeetLanguages, autoAndTheCatalogueLanguagesWithoutAnyModelFile) {
    ParakeetOnnxEngine engine(test::freshFolder());
    const auto languages = engine.getAvailableLanguages();
    // ASSERT and not EXPECT, because the lines below index the list. 26 is "auto" plus 25
    // languages.
    ASSERT_EQ(languages.size(), 26u);
    EXPECT_EQ(languages[0], (TranscriptionLanguage{"auto", "Auto-Detect"}));
    EXPECT_EQ(languages[1], (TranscriptionLanguage{"en", "English"}));
    EXPECT_EQ(languages[2], (TranscriptionLanguage{"bg", "Bulgarian"}));
    EXPECT_NE(std::find(languages.begin(), languages.end(), TranscriptionLanguage{"de", "German"}), languages.end());
}

TEST(ParakeetThreads, performanceCoresWhenKnownElseEveryActiveProcessor) {
    EXPECT_EQ(ParakeetOnnxEngine::recommendedThreadCount(6, 16), 6);
    EXPECT_EQ(ParakeetOnnxEngine::recommendedThreadCount(std::nullopt, 8), 8);
    // An unknown core count and 0 processors still have to give one thread.
    EXPECT_EQ(ParakeetOnnxEngine::recommendedThreadCount(std::nullopt, 0), 1);
    EXPECT_GE(ParakeetOnnxEngine::getRecommendedThreadCount(), 1);
}

} // namespace
} // namespace voxlet
