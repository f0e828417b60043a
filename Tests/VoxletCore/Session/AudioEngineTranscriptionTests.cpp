/*
 * Follows a recording from its stop to the one answer its caller gets, through plain runs,
 * overlapping and replaced runs, the stop chime, engine errors and an engine destroyed half-way. A
 * typical test records, stops with a collector as completion, pumps the main executor to a known
 * point, then advances the test clock or steps in. Many settle afterwards and count again, because
 * a second completion is as wrong as a missing one. With sound feedback on, the chime and a short
 * pause come before the engine call, and holding the player's completions keeps that stage open.
 * The later tests cover what surrounds a run: the choice of the Whisper call, file permissions,
 * the in-progress marker and the metadata.
 */
#include "AudioEngineRecognitionFixture.hpp"

#include "Concurrency/Fault.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/MainBundle.hpp"
#include "VoxletCore/Recognition/ParakeetOnnxEngine.hpp"
#include "VoxletCore/Recognition/TranscriptionError.hpp"

#include <filesystem>
#include <fstream>

namespace voxlet {
namespace {

using namespace std::chrono_literals;
using test::AudioEngineRecognitionTest;
using test::ListenCalls;
using test::RetranscriptionCalls;

TEST_F(AudioEngineRecognitionTest, AStopHandsBackTextAndMetadataOnceAndKeepsTheRecording) {
    record(1600);
    ListenCalls listen;
    stopAndTranscribe(listen);
    runUntil([&] { return !listen.calls.empty(); });
    // The first completion has already arrived; settling gives a second one the chance to show up
    // before the count is checked.
    settle();
    ASSERT_EQ(listen.calls.size(), 1u);
    EXPECT_EQ(listen.calls[0].first, "hello world");
    ASSERT_TRUE(listen.calls[0].second);
    const auto& metadata = *listen.calls[0].second;
    EXPECT_EQ(metadata.modelIdentifier, "Parakeet");
    EXPECT_EQ(metadata.engine, "parakeet");
    EXPECT_EQ(metadata.isCoreML, false);
    // A missing duration turns into -1 and fails the comparison instead of throwing. The 1600
    // recorded samples last 0.1 s at 16 kHz.
    EXPECT_DOUBLE_EQ(metadata.audioDuration.value_or(-1), 0.1);
    EXPECT_EQ(metadata.languageCode, "de");
    EXPECT_FALSE(metadata.sourceAudioFilename);
    EXPECT_FALSE(metadata.traceID);
    EXPECT_FALSE(metadata.processingDuration);
    ASSERT_EQ(scripted->requests.size(), 1u);
    const auto& request = scripted->requests[0];
    EXPECT_EQ(request.recordingURL, engine->recordingURL());
    EXPECT_EQ(request.languageCode, "de");
    EXPECT_EQ(request.modelsDir, config->modelsDir());
    EXPECT_EQ(request.selectedTranscriptionEngine, "parakeet");
    EXPECT_EQ(engine->state(), AudioEngineState::idle);
    EXPECT_TRUE(std::filesystem::exists(engine->recordingURL()));
    EXPECT_EQ(inside(*engine).transcriptionEngineCreationCount(), 0) << "the explicit engine stays";
}

TEST_F(AudioEngineRecognitionTest, ASecondStopWhileTranscribingIsRefusedAndTheFirstStillDelivers) {
    scripted->delay = 5s;
    record();
    ListenCalls first;
    ListenCalls second;
    stopAndTranscribe(first);
    runUntil([&] { return scripted->calls() == 1; });
    stopAndTranscribe(second);
    // The refusal arrives while the clock stands still, so the second caller does not wait for the
    // first run, whose 5 s have not begun to pass.
    runUntil([&] { return second.calls.size() == 1; });
    EXPECT_FALSE(second.calls[0].first);
    EXPECT_TRUE(first.calls.empty());
    clock->advance(5s);
    runUntil([&] { return first.calls.size() == 1; });
    settle();
    EXPECT_EQ(first.calls[0].first, "hello world");
    EXPECT_EQ(second.calls.size(), 1u);
}

TEST_F(AudioEngineRecognitionTest, StopTranscriptionDuringTheRunCompletesOnceAndDropsTheLateText) {
    scripted->delay = 5s;
    record();
    ListenCalls listen;
    stopAndTranscribe(listen);
    runUntil([&] { return scripted->calls() == 1; });
    engine->stopTranscription();
    // Checked without pumping in between: once a run is under way its completion is pending, and
    // stopTranscription calls it before returning.
    ASSERT_EQ(listen.calls.size(), 1u);
    EXPECT_FALSE(listen.calls[0].first);
    // Passes the engine's delay, so that a text still on its way would surface in the counts
    // below.
    clock->advance(5s);
    settle();
    EXPECT_EQ(listen.calls.size(), 1u);
    EXPECT_EQ(scripted->stops, 1) << "the running engine is stopped";
    EXPECT_EQ(engine->state(), AudioEngineState::idle);
}

// A pending completion replaced by a newer run is told at once that its run
// produced nothing, and never hears again.
TEST_F(AudioEngineRecognitionTest, AReplacedPendingCompletionIsCalledOnceWithNothing) {
    scripted->delay = 5s;
    record();
    ListenCalls listen;
    stopAndTranscribe(listen);
    runUntil([&] { return scripted->calls() == 1; });
    // Another journey left the transcribing state while the run still waits.
    inside(*engine).setState(AudioEngineState::idle);
    RetranscriptionCalls first;
    retranscribe(RetranscriptionSource::latest(), first);
    runUntil([&] { return listen.calls.size() == 1; });
    EXPECT_FALSE(listen.calls[0].first);
    EXPECT_FALSE(listen.calls[0].second);
    runUntil([&] { return scripted->calls() == 2; });
    // The same step again, now with the first retranscription pending. Its caller is told failed,
    // where the replaced Listen got an empty text and no metadata.
    inside(*engine).setState(AudioEngineState::idle);
    RetranscriptionCalls second;
    retranscribe(RetranscriptionSource::latest(), second);
    runUntil([&] { return first.calls.size() == 1; });
    EXPECT_EQ(first.calls[0].kind, RetranscriptionOutcome::failed);
    runUntil([&] { return scripted->calls() == 3; });
    // One advance covers the 5 s delay of all three runs, yet only the newest may deliver; the
    // final counts show that the two replaced callers heard nothing more.
    clock->advance(5s);
    runUntil([&] { return second.calls.size() == 1; });
    settle();
    EXPECT_EQ(second.calls[0].kind, RetranscriptionOutcome::transcribed);
    EXPECT_EQ(listen.calls.size(), 1u);
    EXPECT_EQ(first.calls.size(), 1u);
    EXPECT_EQ(second.calls.size(), 1u);
}

// Takes the length from the sound file itself, so the expected bound follows the resource if it is
// exchanged. The result is frames over sample rate: 24000 frames at 48 kHz would give 0.5 s. The
// cast keeps the fraction of a second.
double stopChimeSeconds() {
    auto file = AudioFile::openForReading(MainBundle::resourceDirectory() / "state-change_confirm-down.wav");
    return static_cast<double>(file->length()) / file->processingFormat().sampleRate;
}

// A sound server that never reports the chime's end holds the words back
// for no longer than the chime plus one second.
TEST_F(AudioEngineRecognitionTest, TheStopChimeWaitEndsAtTheChimeLengthPlusOneSecond) {
    config->enableSoundFeedback = true;
    std::vector<std::string> events;
    engine->setOnEvent([&](const std::string& event) { events.push_back(event); });
    record();
    // Set after record(), so the start chime is not held back. The count taken next already
    // includes what the start scheduled, which makes the one extra entry the stop chime.
    player->holdCompletions = true;
    const std::size_t before = player->scheduled.size();
    ListenCalls listen;
    stopAndTranscribe(listen);
    runUntil([&] { return player->scheduled.size() == before + 1; });
    main->runUntilIdle(); // the bound's timer starts sleeping
    EXPECT_EQ(events.back(), "sound_stop");
    // For a chime of 0.5 s the bound is 1.5 s. The steps below then stand at 1.499 s, still
    // waiting, at 1.501 s, with the wait over but the pause running, and at 1.601 s, when the
    // engine may start.
    const auto bound = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(stopChimeSeconds() + 1.0));
    clock->advance(bound - 1ms);
    settle();
    EXPECT_EQ(scripted->calls(), 0) << "still waiting for the chime";
    // The completion is kept for as long as the wait lasts and is gone once the text has been
    // delivered, which the last line checks.
    EXPECT_TRUE(inside(*engine).recordingFeedbackCompletion());
    clock->advance(2ms);
    settle();
    EXPECT_EQ(scripted->calls(), 0) << "the 100 ms pause follows the chime";
    clock->advance(100ms);
    runUntil([&] { return listen.calls.size() == 1; });
    EXPECT_EQ(listen.calls[0].first, "hello world");
    EXPECT_FALSE(inside(*engine).recordingFeedbackCompletion());
}

TEST_F(AudioEngineRecognitionTest, AChimeThatEndsOnTimeNeedsOnlyThePause) {
    config->enableSoundFeedback = true;
    record();
    player->holdCompletions = true;
    const std::size_t before = player->scheduled.size();
    ListenCalls listen;
    stopAndTranscribe(listen);
    runUntil([&] { return player->held.size() == 1 && player->scheduled.size() == before + 1; });
    // The callback is taken out and the list emptied before the call, so whatever it sets off
    // cannot disturb the entry being run.
    auto finished = std::move(player->held[0]);
    player->held.clear();
    finished();
    // The clock has not moved since the chime was reported as ended, so the engine must still be
    // idle here; the 100 ms below are all that is left to wait for.
    settle();
    EXPECT_EQ(scripted->calls(), 0);
    clock->advance(100ms);
    runUntil([&] { return listen.calls.size() == 1; });
    EXPECT_EQ(listen.calls[0].first, "hello world");
}

// Both chimes are played on the feedback route, whose short queue at the
// server has the stop chime's end heard, and reported, soon after its last
// sample; the words wait for that report.
TEST_F(AudioEngineRecognitionTest, BothChimesPlayOnTheFeedbackRoute) {
    config->enableSoundFeedback = true;
    record();
    ASSERT_FALSE(system->connectedRoutes.empty());
    EXPECT_EQ(system->connectedRoutes.back(), PlaybackRoute::feedback) << "the start chime";
    // Counted after the start chime. Without the check for growth further down, back() could still
    // be showing the start chime's route and the test would pass without a second connection.
    const std::size_t connections = system->connectedRoutes.size();
    player->holdCompletions = true;
    ListenCalls listen;
    stopAndTranscribe(listen);
    runUntil([&] { return player->held.size() == 1; });
    ASSERT_GT(system->connectedRoutes.size(), connections);
    EXPECT_EQ(system->connectedRoutes.back(), PlaybackRoute::feedback) << "the stop chime";
    auto finished = std::move(player->held[0]);
    player->held.clear();
    finished();
    settle();
    clock->advance(100ms);
    runUntil([&] { return listen.calls.size() == 1; });
    EXPECT_EQ(listen.calls[0].first, "hello world");
}

TEST_F(AudioEngineRecognitionTest, ARecordingDeletedDuringTheChimeFailsOnceAndRunsNoEngine) {
    config->enableSoundFeedback = true;
    record();
    player->holdCompletions = true;
    const std::size_t before = player->scheduled.size();
    ListenCalls listen;
    stopAndTranscribe(listen);
    runUntil([&] { return player->scheduled.size() == before + 1; });
    // The file is still there when the stop begins and gone when the run would read it. The wait
    // for the chime is what opens this gap, so the check for the file has to come after it.
    std::filesystem::remove(engine->recordingURL());
    passTheChime();
    runUntil([&] { return listen.calls.size() == 1; });
    settle();
    EXPECT_FALSE(listen.calls[0].first);
    EXPECT_EQ(engine->state(), AudioEngineState::makeFailed("Recording file missing"));
    EXPECT_EQ(scripted->calls(), 0);
    EXPECT_EQ(listen.calls.size(), 1u);
}

TEST_F(AudioEngineRecognitionTest, StopTranscriptionDuringTheChimeLeavesTheStopToCompleteOnce) {
    config->enableSoundFeedback = true;
    record();
    player->holdCompletions = true;
    const std::size_t before = player->scheduled.size();
    ListenCalls listen;
    stopAndTranscribe(listen);
    runUntil([&] { return player->scheduled.size() == before + 1; });
    // Unlike a stop during the run, this one finds no pending completion to call. The stop under
    // way notices after the chime and answers its caller itself, with no text and without calling
    // the engine.
    engine->stopTranscription();
    EXPECT_TRUE(listen.calls.empty()) << "nothing is pending yet";
    passTheChime();
    runUntil([&] { return listen.calls.size() == 1; });
    settle();
    EXPECT_FALSE(listen.calls[0].first);
    EXPECT_EQ(scripted->calls(), 0);
}

// An engine destroyed while a Listen or a retranscription is under way:
// its caller hears once, with nothing, and no task of the engine touches it
// again (AddressSanitizer reports any such touch).
class FaultLog {
public:
    // The handler goes live in the initialiser of previous_, and faults is declared before it, so
    // the list already exists by then. The handler captures this, so the object must stay where it
    // was built. Each fault is stored as a string of its own, since a view need not outlive the
    // call.
    FaultLog() : previous_(concurrency::setFaultHandler([this](std::string_view f) { faults.emplace_back(f); })) {}
    // The body runs before the members are destroyed, so the earlier handler is back before the
    // list goes away.
    ~FaultLog() { concurrency::setFaultHandler(previous_); }
    std::vector<std::string> faults;

private:
    concurrency::FaultHandler previous_;
};

TEST_F(AudioEngineRecognitionTest, AnEngineDestroyedMidTranscriptionReleasesItsCallerOnce) {
    FaultLog log;
    scripted->delay = 5s;
    record();
    ListenCalls listen;
    stopAndTranscribe(listen);
    runUntil([&] { return scripted->calls() == 1; });
    // The caller must be answered by the destruction itself: the count is asserted with nothing
    // pumped. The advance that follows wakes whatever still sleeps, which is when a leftover task
    // would touch the dead engine.
    engine.reset();
    ASSERT_EQ(listen.calls.size(), 1u);
    EXPECT_FALSE(listen.calls[0].first);
    EXPECT_FALSE(listen.calls[0].second);
    clock->advance(5s);
    settle();
    EXPECT_EQ(listen.calls.size(), 1u);
    // The message is evaluated only if the expectation fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(log.faults.empty()) << log.faults.front();
}

TEST_F(AudioEngineRecognitionTest, AnEngineDestroyedDuringATranscribeActionReleasesItsCallerOnce) {
    FaultLog log;
    // An action that does not stop on cancel: it returns its text after the
    // engine is gone.
    auto* testClock = clock.get();
    inside(*engine).setTranscribeAction([testClock](TranscriptionRequest) -> concurrency::Task<std::string> {
        try {
            co_await testClock->sleep(5s);
        } catch (const concurrency::CancellationError&) {
        }
        co_return "late";
    });
    record();
    ListenCalls listen;
    stopAndTranscribe(listen);
    // The action takes the place of the scripted engine, so its call count says nothing here; a
    // present task marks the start of the run. Settling then lets the action reach its sleep.
    runUntil([&] { return inside(*engine).transcriber().currentTranscriptionTask().has_value(); });
    settle();
    engine.reset();
    ASSERT_EQ(listen.calls.size(), 1u);
    EXPECT_FALSE(listen.calls[0].first);
    clock->advance(5s);
    settle();
    EXPECT_EQ(listen.calls.size(), 1u);
    EXPECT_TRUE(log.faults.empty()) << log.faults.front();
}

TEST_F(AudioEngineRecognitionTest, AnEngineDestroyedDuringTheStopChimeReleasesItsCallerOnce) {
    FaultLog log;
    config->enableSoundFeedback = true;
    record();
    player->holdCompletions = true;
    const std::size_t before = player->scheduled.size();
    ListenCalls listen;
    stopAndTranscribe(listen);
    runUntil([&] { return player->scheduled.size() == before + 1; });
    main->runUntilIdle();
    // Here the answer is not demanded right after the reset, as in the tests that destroy the
    // engine during a run: it is awaited once the chime has been passed.
    engine.reset();
    passTheChime();
    runUntil([&] { return listen.calls.size() == 1; });
    settle();
    EXPECT_FALSE(listen.calls[0].first);
    EXPECT_EQ(listen.calls.size(), 1u);
    EXPECT_EQ(scripted->calls(), 0);
    EXPECT_TRUE(log.faults.empty()) << log.faults.front();
}

TEST_F(AudioEngineRecognitionTest, AnEngineDestroyedMidRetranscriptionReleasesItsCallerOnce) {
    FaultLog log;
    scripted->delay = 5s;
    record();
    ListenCalls listen;
    stopAndTranscribe(listen);
    runUntil([&] { return scripted->calls() == 1; });
    // The first run is finished completely, so that the retranscription has a kept recording to
    // work on and is the only run pending when the engine goes.
    clock->advance(5s);
    runUntil([&] { return listen.calls.size() == 1; });
    settle();
    RetranscriptionCalls again;
    retranscribe(RetranscriptionSource::latest(), again);
    runUntil([&] { return scripted->calls() == 2; });
    engine.reset();
    ASSERT_EQ(again.calls.size(), 1u);
    EXPECT_EQ(again.calls[0].kind, RetranscriptionOutcome::failed);
    clock->advance(5s);
    settle();
    EXPECT_EQ(again.calls.size(), 1u);
    EXPECT_TRUE(log.faults.empty()) << log.faults.front();
}

// One way for the engine to fail and the state it must leave behind. The name becomes part of the
// test's name, so it has to be unique and made of letters and digits.
struct EngineFailure {
    const char* name;
    std::function<std::string(const TranscriptionRequest&)> respond;
    AudioEngineState state;
};

class AudioEngineFailureTest : public AudioEngineRecognitionTest,
                               public ::testing::WithParamInterface<EngineFailure> {};

TEST_P(AudioEngineFailureTest, CompletesOnceWithNothingAndKeepsTheRecording) {
    scripted->respond = GetParam().respond;
    record();
    ListenCalls listen;
    stopAndTranscribe(listen);
    // Every kind of failure has to reach the caller as one completion with neither text nor
    // metadata; the cases differ only in the state that remains.
    runUntil([&] { return listen.calls.size() == 1; });
    settle();
    EXPECT_EQ(listen.calls.size(), 1u);
    EXPECT_FALSE(listen.calls[0].first);
    EXPECT_FALSE(listen.calls[0].second);
    EXPECT_EQ(engine->state(), GetParam().state);
    EXPECT_TRUE(std::filesystem::exists(engine->recordingURL()));
}

// Only the failed process leaves a failed state, and with a fixed message: the "exit 3" of the
// error does not appear in it. A missing model, an empty recording and an unrelated exception all
// return to idle.
INSTANTIATE_TEST_SUITE_P(
    Failures, AudioEngineFailureTest,
    ::testing::Values(
        EngineFailure{"MissingModel",
                      [](const TranscriptionRequest&) -> std::string {
                          throw TranscriptionError::modelNotFound("encoder-model.onnx");
                      },
                      AudioEngineState::idle},
        EngineFailure{"EmptyRecording",
                      [](const TranscriptionRequest&) -> std::string { throw TranscriptionError::audioEmpty(); },
                      AudioEngineState::idle},
        EngineFailure{"ProcessFailed",
                      [](const TranscriptionRequest&) -> std::string {
                          throw TranscriptionError::processFailed("exit 3");
                      },
                      AudioEngineState::makeFailed("Whisper process failed")},
        EngineFailure{"OtherError",
                      [](const TranscriptionRequest&) -> std::string { throw std::runtime_error("boom"); },
                      AudioEngineState::idle}),
    [](const auto& info) { return std::string(info.param.name); });

// The real Parakeet engine on an empty recording and no models: the
// engine's own failure, one empty completion, the recording kept.
TEST_F(AudioEngineRecognitionTest, TheRealParakeetEngineWithoutModelsCompletesOnceWithNothing) {
    auto real = std::make_shared<ParakeetOnnxEngine>(test::freshFolder("no-models"));
    auto select = [this, real] { return inside(*engine).selectTranscriptionEngine(real); };
    auto selected = spawn(concurrency::MainActor::executor(), select);
    // Selecting an engine is a task on the main actor. It has to be finished before the recording
    // is stopped, or the run could still meet the scripted engine.
    runUntil([&] { return selected.isDone(); });
    record(0);
    ListenCalls listen;
    stopAndTranscribe(listen);
    runUntil([&] { return listen.calls.size() == 1; });
    settle();
    EXPECT_EQ(listen.calls.size(), 1u);
    EXPECT_FALSE(listen.calls[0].first);
    EXPECT_EQ(engine->state(), AudioEngineState::idle);
    EXPECT_TRUE(std::filesystem::exists(engine->recordingURL()));
}

// A stored setting and model with the calls expected from them: engineCalls counts the runs that
// reach the engine, whisperCalls those among them that use the Whisper form.
struct CatalogueCase {
    const char* setting;
    const char* model;
    int engineCalls;
    int whisperCalls;
};

class AudioEngineWhisperRunTest : public AudioEngineRecognitionTest,
                                  public ::testing::WithParamInterface<CatalogueCase> {};

// Only the setting "whisper" makes a Whisper run: its model must be in the
// catalogue, and it takes the Whisper form of the call.
TEST_P(AudioEngineWhisperRunTest, ChecksTheModelAndPicksTheCallFromTheSetting) {
    // The raw string goes through the settings store and is loaded from there, so spellings such
    // as "Whisper" and the empty one are interpreted as a stored value would be.
    config->defaults().set("selectedTranscriptionEngine",
                           SettingsStore::Value(std::string(GetParam().setting))); // as stored
    config->selectedTranscriptionEngine = SettingsTable::selectedTranscriptionEngine.loaded(config->defaults());
    config->selectedWhisperModel = std::string(GetParam().model);
    // The engine bears this identifier in every case, also where the setting is "parakeet", so a
    // call picked by the engine's identifier instead of the setting would show up in the counts.
    scripted->id = "whisper-cli";
    record();
    ListenCalls listen;
    stopAndTranscribe(listen);
    runUntil([&] { return listen.calls.size() == 1; });
    EXPECT_EQ(scripted->calls(), GetParam().engineCalls);
    EXPECT_EQ(static_cast<int>(scripted->whisperConfigs.size()), GetParam().whisperCalls);
    // A text is expected exactly when the engine was called; a run refused for its model still
    // completes, with nothing.
    EXPECT_EQ(listen.calls[0].first.has_value(), GetParam().engineCalls == 1);
    EXPECT_EQ(engine->state(), AudioEngineState::idle);
    if (GetParam().whisperCalls == 1) {
        EXPECT_EQ(scripted->whisperConfigs[0].settings.modelName, GetParam().model);
    }
}

// With "whisper" the model "gigantic" is refused before the engine is called, while "tiny" gives
// one call in the Whisper form. The same "gigantic" does no harm under the other settings, and
// "Whisper" with a capital is one of those, so the case of the letters counts.
INSTANTIATE_TEST_SUITE_P(Settings, AudioEngineWhisperRunTest,
                         ::testing::Values(CatalogueCase{"whisper", "gigantic", 0, 0},
                                           CatalogueCase{"whisper", "tiny", 1, 1},
                                           CatalogueCase{"parakeet", "gigantic", 1, 0},
                                           CatalogueCase{"Whisper", "gigantic", 1, 0},
                                           CatalogueCase{"", "gigantic", 1, 0}));

TEST_F(AudioEngineRecognitionTest, WithATranscribeActionNoEngineIsBuiltAndNoMetadataMade) {
    config->selectedTranscriptionEngine = TranscriptionEngineType::whisper;
    inside(*engine).setTranscribeAction([](TranscriptionRequest request) -> concurrency::Task<std::string> {
        co_return "mock " + request.languageCode;
    });
    // The fixture's explicit engine is taken away first. A creation count of 0 then shows that the
    // action needed none, rather than that one was already there.
    auto none = [this] { return inside(*engine).selectTranscriptionEngine(nullptr); };
    auto cleared = spawn(concurrency::MainActor::executor(), none);
    runUntil([&] { return cleared.isDone(); });
    record();
    ListenCalls listen;
    stopAndTranscribe(listen);
    runUntil([&] { return listen.calls.size() == 1; });
    EXPECT_EQ(listen.calls[0].first, "mock de");
    EXPECT_FALSE(listen.calls[0].second);
    EXPECT_EQ(inside(*engine).transcriptionEngineCreationCount(), 0);
    EXPECT_EQ(scripted->calls(), 0);
}

TEST_F(AudioEngineRecognitionTest, WithDebugLoggingTheRecordingIsCopiedAndNamedInTheMetadata) {
    config->enableDebugLogging = true;
    record();
    ListenCalls listen;
    stopAndTranscribe(listen);
    runUntil([&] { return listen.calls.size() == 1; });
    ASSERT_TRUE(listen.calls[0].second);
    const auto name = listen.calls[0].second->sourceAudioFilename;
    ASSERT_TRUE(name);
    EXPECT_TRUE(name->starts_with("recording_debug_"));
    EXPECT_TRUE(name->ends_with(".wav"));
    // The time stamp differs from run to run, so only its length is compared: 16 characters of
    // prefix, 15 of stamp and 4 of extension make 35.
    EXPECT_EQ(name->size(), std::string("recording_debug_20261216_073000.wav").size());
    EXPECT_TRUE(std::filesystem::exists(VLog::shared()->logDirectory() / *name));
}

// The mask keeps all permission bits, the set-id and sticky ones included, so the comparisons for
// equality fail on any extra bit. A missing file reports unknown permissions, which mask to 07777
// and cannot pass for an owner-only mode.
std::filesystem::perms modeOf(const std::filesystem::path& path) {
    return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
}

// A recording from an earlier run, readable to everyone, is replaced by one
// only its owner may read, and so is its copy in a folder only its owner
// may open.
TEST_F(AudioEngineRecognitionTest, TheRecordingAndItsKeptCopyAreReadableOnlyByTheirOwner) {
    // The test does not create the inner folder itself, so the mode checked at the end is the one
    // it gets from the code under test.
    const auto logs = test::freshFolder("private-logs") / "logs";
    VLog::updateDirectory(logs);
    config->enableDebugLogging = true;
    std::ofstream(engine->recordingURL()) << "an older recording";
    // Set explicitly, so that the umask of the test process does not decide whether the old file
    // is readable to others. After record() the mode must be 0600, which shows that the old
    // permissions were not carried over.
    std::filesystem::permissions(engine->recordingURL(), std::filesystem::perms(0644));
    record();
    EXPECT_EQ(modeOf(engine->recordingURL()), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ListenCalls listen;
    stopAndTranscribe(listen);
    runUntil([&] { return listen.calls.size() == 1; });
    ASSERT_TRUE(listen.calls[0].second && listen.calls[0].second->sourceAudioFilename);
    EXPECT_EQ(modeOf(logs), std::filesystem::perms::owner_all);
    EXPECT_EQ(modeOf(logs / *listen.calls[0].second->sourceAudioFilename),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(AudioEngineRecognitionTest, TheRecordingIsMarkedInProgressUntilItsTranscriptionEnds) {
    record();
    EXPECT_TRUE(std::filesystem::exists(inside(*engine).recordingMarkerURL()));
    scripted->delay = std::chrono::seconds(5);
    ListenCalls listen;
    stopAndTranscribe(listen);
    // Both conditions are needed to look at the marker in the middle of a run: the state has
    // changed and the engine is asleep. The marker thus spans capture and transcription, and is
    // gone by the time the caller has its answer.
    runUntil([&] { return engine->state() == AudioEngineState::transcribing && scripted->calls() == 1; });
    EXPECT_TRUE(std::filesystem::exists(inside(*engine).recordingMarkerURL()));
    clock->advance(std::chrono::seconds(5));
    runUntil([&] { return listen.calls.size() == 1; });
    EXPECT_FALSE(std::filesystem::exists(inside(*engine).recordingMarkerURL()));
    EXPECT_TRUE(std::filesystem::exists(engine->recordingURL()));
}

TEST_F(AudioEngineRecognitionTest, AFailedStartLeavesNoMarker) {
    // The error is thrown while the audio system starts. The start task still has to end, with the
    // failure visible in the state, and only the kind of state is compared, not its message.
    system->onStart = [] { throw Error("PulseAudio", 7, "The sound server is gone"); };
    auto start = [this] { return engine->startRecording(); };
    auto handle = spawn(concurrency::MainActor::executor(), start);
    runUntil([&] { return handle.isDone(); });
    EXPECT_EQ(engine->state().kind(), AudioEngineState::failed);
    EXPECT_FALSE(std::filesystem::exists(inside(*engine).recordingMarkerURL()));
}

TEST_F(AudioEngineRecognitionTest, AnUnreadableFileMeasuresZeroSeconds) {
    const auto folder = test::freshFolder("durations");
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before they are measured. Junk behind a header-like start, no bytes at all and no
    // file must each give 0.0 instead of an exception.
    std::ofstream(folder / "noise.wav") << "RIFF....WAVEfmt not really";
    std::ofstream(folder / "empty.wav");
    EXPECT_EQ(inside(*engine).getAudioDuration(folder / "noise.wav"), 0.0);
    EXPECT_EQ(inside(*engine).getAudioDuration(folder / "empty.wav"), 0.0);
    EXPECT_EQ(inside(*engine).getAudioDuration(folder / "missing.wav"), 0.0);
}

// One row of inputs and expected metadata. encoderFolder says whether the model's encoder folder
// is made on disk, and an engine of nullopt means that the identifier belongs to no known kind.
struct MetadataCase {
    const char* engineID;
    const char* model;
    bool encoderFolder;
    std::optional<std::string> identifier;
    std::optional<std::string> engine;
    bool isCoreML;
};

TEST_F(AudioEngineRecognitionTest, MetadataFollowsTheEngineAndTheEncoderOnDisk) {
    // For "whisper-cli" with "tiny", the folder ggml-tiny-encoder.mlmodelc turns "CPU" into
    // "Neural" and sets isCoreML. The folder alone is not enough, as "gigantic" stays on CPU with
    // it, and Parakeet ignores it. An unknown engine is named by its own identifier.
    const std::vector<MetadataCase> cases{
        {"parakeet-onnx", "tiny", true, "Parakeet", "parakeet", false},
        {"whisper-cli", "tiny", false, "Whisper (Tiny CPU)", "whisper", false},
        {"whisper-cli", "tiny", true, "Whisper (Tiny Neural)", "whisper", true},
        {"whisper-cli", "large-v3-turbo", false, "Whisper (Large-V3-Turbo CPU)", "whisper", false},
        {"whisper-cli", "gigantic", true, "Whisper (Gigantic CPU)", "whisper", false},
        {"custom-engine", "tiny", true, "custom-engine", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.engineID) + " " + c.model);
        // Each row needs an empty folder: the first one creates the encoder for "tiny", and the
        // second expects "CPU" because that encoder is absent.
        const auto models = test::freshFolder("metadata");
        if (c.encoderFolder) {
            std::filesystem::create_directories(models / "models/whisper" / (std::string("ggml-") + c.model + "-encoder.mlmodelc"));
        }
        TranscriptionRequest request;
        request.modelsDir = models;
        // The duration is taken over from the request and no audio is measured, so "x.wav" need
        // not exist.
        request.audioDuration = 2.5;
        request.languageCode = "auto";
        const auto metadata = engine->createTranscriptionMetadata(c.engineID, request, c.model, std::string("x.wav"));
        EXPECT_EQ(metadata.modelIdentifier, c.identifier);
        EXPECT_EQ(metadata.engine, c.engine);
        EXPECT_EQ(metadata.isCoreML, c.isCoreML);
        EXPECT_EQ(metadata.audioDuration, 2.5);
        EXPECT_EQ(metadata.languageCode, "auto");
        EXPECT_EQ(metadata.sourceAudioFilename, "x.wav");
        EXPECT_FALSE(metadata.traceID);
        EXPECT_FALSE(metadata.processingDuration);
    }
}

} // namespace
} // namespace voxlet
