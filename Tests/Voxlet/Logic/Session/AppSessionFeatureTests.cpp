/*
 * Checks how the session feature turns presses, transcripts, readings and voice previews into
 * engine commands, notices, sounds and history writes. A test sets up a SessionWorld of fakes,
 * sends an action to a store, receives the actions that follow and compares the log returned by
 * take, which hands over the entries since the last call. Most tests leave the audio engine child
 * out and set its state by hand; the composition tests near the end put it in. Time comes from a
 * settable wall clock for the press guards and a test clock for delays.
 */
#include "SessionTestSupport.hpp"

#include "Voxlet/Logic/Composable/ActionCase.hpp"
#include "Voxlet/Logic/Composable/ContinuousClockKey.hpp"
#include "Voxlet/Logic/Composable/Scope.hpp"
#include "Voxlet/Logic/Session/SessionRequestChecks.hpp"

#include "VoxletCore/Models/ModelError.hpp"

#include "Concurrency/Task.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using Strings = std::vector<std::string>;
using EngineView = AudioEngineFeature::View;

class AppSessionFeatureTest : public ::testing::Test {
protected:
    // Runs what is still queued on the main actor first, so that a fault raised by late work is
    // also reported as a failure.
    void TearDown() override {
        main_->runUntilIdle();
        for (const auto& fault : faults_.take()) ADD_FAILURE() << "unexpected fault: " << fault;
    }

    // The session with its model status child (the audio-engine child is
    // left out: each test sets its state and sees what the session sends it).
    std::unique_ptr<SessionStore> makeStore(Session::State initial = readyState()) {
        // Without the engine child, an action sent to it changes nothing in the engine's state: a
        // test that starts in recording stays in recording until it ends.
        auto reducer = combine<Session::State, Session::Action>({
            scope(&Session::State::modelManager, actionCase<Session::Action, Session::ModelManager>(),
                  app::reducer(ModelManagerFeature{})),
            sessionOnly(),
        });
        auto store = std::make_unique<SessionStore>(std::move(initial), std::move(reducer), world_.prepare());
        store->receiveTimeout = std::chrono::seconds(20);
        return store;
    }

    // Reading the traces is asynchronous and the main executor is manual, so the task is spawned
    // on it and the executor pumped until the task is done, for at most five seconds.
    std::vector<VTraceSpan> spans(const std::string& traceID) {
        auto handle = concurrency::spawn(concurrency::MainActor::executor(), world_.traces->getSpans(traceID));
        main_->runUntil([&] { return handle.isDone(); }, std::chrono::seconds(5));
        return handle.get();
    }
    // "name:status" of each span of the trace.
    Strings spanSummary(const std::string& traceID) {
        Strings summary;
        for (const auto& span : spans(traceID)) summary.push_back(span.name + ":" + std::string(span.status.rawValue()));
        return summary;
    }

    // Declared first because world_ is built with a reference to this executor; members are
    // destroyed in reverse, so the executor also outlives the world.
    std::shared_ptr<concurrency::ManualExecutor> main_ = concurrency::MainActor::installManual();
    voxlet::testing::FaultRecorder faults_;
    SessionWorld world_{*main_};
};

// Models are ready unless stated, so a row names just the condition it is about. Status and speech
// text are set separately because an idle engine that still holds a speech text counts as playing.
Session::State withEngine(AudioEngineState status, std::optional<std::string> speech = std::nullopt,
                          ModelState models = ModelState::ready()) {
    Session::State state;
    state.modelManager.status = std::move(models);
    state.audioEngine.status = std::move(status);
    state.audioEngine.currentSpeechText = std::move(speech);
    return state;
}

// ---- Listen

TEST_F(AppSessionFeatureTest, ListenRefusalsPlayTheErrorSoundBeforeTheirNoticeAndLeaveTheGuardAlone) {
    struct Row {
        Session::State state;
        Strings calls;
    };
    // Downloading models count as busy, while missing, initializing and failed ones share the
    // missing notice. The last two rows have ready models and are refused for what the engine is
    // doing.
    const std::vector<Row> rows{
        {withEngine(AudioEngineState::idle, std::nullopt, ModelState::downloading(0.3)), {"sound:error", "hud:modelBusy"}},
        {withEngine(AudioEngineState::idle, std::nullopt, ModelState::missing({"m"})), {"sound:error", "hud:modelsMissing"}},
        {withEngine(AudioEngineState::idle, std::nullopt, ModelState::initializing()), {"sound:error", "hud:modelsMissing"}},
        {withEngine(AudioEngineState::idle, std::nullopt, ModelState::error(ModelError::unknown("x"))),
         {"sound:error", "hud:modelsMissing"}},
        {withEngine(AudioEngineState::idle, "a reading"), {"sound:error", "hud:playbackInProgress"}},
        {withEngine(AudioEngineState::transcribing), {"sound:error", "hud:alreadyTranscribing:Parakeet"}},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto store = makeStore(rows[i].state);
        // Sent with no state change expected: a refusal must not record a command time, or it
        // would block the next press.
        store->send(listen());
        store->finish();
        EXPECT_EQ(world_.take(), rows[i].calls) << "row " << i;
    }
}

// Named as the core runs it: exactly "whisper" is Whisper, any other text Parakeet.
TEST_F(AppSessionFeatureTest, AnUnknownStoredEngineIsNamedAsTheParakeetEngineTheCoreRuns) {
    // Stays set for both rounds, but shows in the notice just for the Whisper engine.
    world_.config->selectedWhisperModel = "tiny";
    for (const auto& [stored, shown] : {std::pair<std::string, std::string>{"something-else", "Parakeet"},
                                        {"whisper", "Whisper (Tiny)"}}) {
        // The raw text goes into the stored settings and is loaded through the settings table, so
        // the conversion of an unknown text is part of what is tested.
        world_.config->defaults().set("selectedTranscriptionEngine", SettingsStore::Value(stored)); // as stored
        world_.config->selectedTranscriptionEngine =
            SettingsTable::selectedTranscriptionEngine.loaded(world_.config->defaults());
        auto store = makeStore(withEngine(AudioEngineState::transcribing));
        store->send(listen());
        store->finish();
        EXPECT_EQ(world_.take(), (Strings{"sound:error", "hud:alreadyTranscribing:" + shown})) << stored;
    }
}

// Presses closer than half a second to the last accepted start are dropped in silence. 10.3 - 10 =
// 0.3 is dropped, and 10.5 - 10 = 0.5 is accepted, so the limit itself is already outside the
// guard.
TEST_F(AppSessionFeatureTest, AnAcceptedStartMovesTheGuardAndARepeatWithinHalfASecondIsDropped) {
    auto store = makeStore();
    *world_.now = at(10);
    store->send(listen(), [](auto& s) { s.lastListenCommandTime = at(10); });
    store->receive(childView(EngineView::StartRecordingTriggered{}));
    EXPECT_EQ(world_.take(), Strings{"mic.status"});

    *world_.now = at(10.3); // the engine has not reported recording yet
    // No state change, no action and, below, no log entry: the dropped press does not even show a
    // refusal. It also leaves the guard at 10, otherwise the press at 10.5 would be dropped too.
    store->send(listen());
    EXPECT_EQ(world_.take(), Strings{});

    *world_.now = at(10.5);
    store->send(listen(), [](auto& s) { s.lastListenCommandTime = at(10.5); });
    store->receive(childView(EngineView::StartRecordingTriggered{}));
    store->finish();
}

// The trace a hot key's press started (the lifecycle forwards it with the
// press) is the one the recording and the selection's capture start in.
TEST_F(AppSessionFeatureTest, AHotKeysTraceIsTheOneItsRecordingAndItsCaptureStartIn) {
    // The one context is sent with both presses and must come out unchanged in the start command,
    // the capture action and the extraction call.
    const VTraceContext press{"T-press"};
    auto store = makeStore();
    *world_.now = at(10);
    store->send(Session::view(Session::View::ListenTriggered{press}),
                [](auto& s) { s.lastListenCommandTime = at(10); });
    store->receive(childView(EngineView::StartRecordingTriggered{press}));
    EXPECT_EQ(world_.take(), Strings{"mic.status"});

    // An empty selection ends the capture straight after the extraction, so no speech action
    // follows that the test would have to receive.
    world_.selection = "";
    // Accepted at the same moment as the Listen press: Read and Listen keep separate guard times.
    store->send(Session::view(Session::View::ReadSelectionTriggered{press}),
                [](auto& s) { s.lastReadCommandTime = at(10); });
    store->receive(Session::internal(Session::Internal::CaptureSelection{press}));
    store->finish();
    EXPECT_EQ(world_.take(), (Strings{"extract:T-press", "sound:error", "hud:extractionFailed"}));
    // The capture's span is found under the press's own trace id and is marked as an error because
    // nothing was extracted.
    EXPECT_EQ(spanSummary("T-press"), Strings{"capture.selection:error"});
}

// After the correction the elapsed time is 0 - 3600, a negative number and so less than half a
// second. A guard that compared just the difference would drop presses for an hour; a time before
// the last command has to count as outside it.
TEST_F(AppSessionFeatureTest, AWallClockSetBackDoesNotDropTheNextStart) {
    auto store = makeStore();
    *world_.now = at(3600);
    store->send(listen(), [](auto& s) { s.lastListenCommandTime = at(3600); });
    store->receive(childView(EngineView::StartRecordingTriggered{}));
    *world_.now = at(0); // the clock was corrected an hour back
    store->send(listen(), [](auto& s) { s.lastListenCommandTime = at(0); });
    store->receive(childView(EngineView::StartRecordingTriggered{}));
    store->finish();
    world_.take();
}

// While recording, the press is a stop. It is compared with the last stop and not with the last
// start, so a stop 0.1 seconds after the start goes through, and the time is written to
// lastListenStopTime.
TEST_F(AppSessionFeatureTest, ThePressWhileRecordingShowsTranscribingAndStopsWithoutASound) {
    Session::State state = withEngine(AudioEngineState::recording);
    state.lastListenCommandTime = at(0);
    *world_.now = at(0.1); // within the guard: a stop is never dropped
    auto store = makeStore(state);
    store->send(listen(), [](auto& s) { s.lastListenStopTime = at(0.1); });
    store->receive(childView(EngineView::StopRecordingTriggered{}));
    store->finish();
    EXPECT_EQ(world_.take(), Strings{"hud:transcribing:Parakeet"});
}

// A storm of presses while the engine still reports recording (a thousand
// over one second): the first stops, its repeats within the guard are
// dropped, and only a press past the guard asks for the stop again. Each
// stop shows "transcribing" once and starts one transcription, not one a
// press.
TEST_F(AppSessionFeatureTest, AStormOfPressesWhileRecordingStopsOnceAHalfSecond) {
    Session::State state = withEngine(AudioEngineState::recording);
    state.lastListenCommandTime = at(0);
    auto store = makeStore(state);
    // One press per millisecond from 1.000 to 1.999 seconds. Press 0 stops; press 500 comes 0.5
    // seconds later and stops again; press 999 is 0.499 seconds after that and is dropped, which
    // leaves two notices.
    for (int press = 0; press < 1000; ++press) {
        const auto now = at(1) + std::chrono::milliseconds(press);
        *world_.now = now;
        // The engine's status stays at recording throughout, so the guard alone keeps the other
        // presses from asking for a stop.
        if (press % 500 == 0) {
            store->send(listen(), [now](auto& s) { s.lastListenStopTime = now; });
            store->receive(childView(EngineView::StopRecordingTriggered{}));
        } else {
            store->send(listen());
        }
    }
    store->finish();
    EXPECT_EQ(world_.take(), (Strings{"hud:transcribing:Parakeet", "hud:transcribing:Parakeet"}));
}

TEST_F(AppSessionFeatureTest, ARefusalDoesNotStartTheGuardSoAPressJustAfterTheModelsBecameReadyStarts) {
    auto store = makeStore(withEngine(AudioEngineState::idle, std::nullopt, ModelState::missing({})));
    *world_.now = at(0);
    store->send(listen());
    // The status comes in through the model manager child, whose change to ready also causes the
    // prewarmTTS entry in the log below.
    store->send(Session::modelManager(ModelManagerFeature::Internal{ModelManagerFeature::StatusChanged{ModelState::ready()}}),
                [](auto& s) { s.modelManager.status = ModelState::ready(); });
    *world_.now = at(0.1);
    // 0.1 seconds after the refused press. It is accepted because that refusal recorded no time.
    store->send(listen(), [](auto& s) { s.lastListenCommandTime = at(0.1); });
    store->receive(childView(EngineView::StartRecordingTriggered{}));
    store->finish();
    EXPECT_EQ(world_.take(), (Strings{"sound:error", "hud:modelsMissing", "prewarmTTS", "mic.status"}));
}

TEST_F(AppSessionFeatureTest, TheMicrophonePermissionDecidesWhetherTheRecordingStarts) {
    struct Row {
        MicrophonePermissionStatus status;
        // The answer to a permission request, which is asked for just when the status is
        // notDetermined; the first row records although this is false.
        bool granted;
        bool records;
        Strings calls;
    };
    // A request declined just now gives the sound and the notice. The alert that guides to the
    // settings is added for a permission that was already denied or restricted.
    const std::vector<Row> rows{
        {MicrophonePermissionStatus::authorized, false, true, {"mic.status"}},
        {MicrophonePermissionStatus::notDetermined, true, true, {"mic.status", "mic.request"}},
        {MicrophonePermissionStatus::notDetermined, false, false,
         {"mic.status", "mic.request", "sound:error", "hud:microphoneDenied"}},
        {MicrophonePermissionStatus::denied, false, false,
         {"mic.status", "sound:error", "hud:microphoneDenied", "alert:microphone"}},
        {MicrophonePermissionStatus::restricted, false, false,
         {"mic.status", "sound:error", "hud:microphoneDenied", "alert:microphone"}},
        // Only monitors of outputs: nothing was refused, so neither the error
        // sound nor the denial, and no permission to guide to.
        {MicrophonePermissionStatus::noMicrophone, false, false,
         {"mic.status", "sound:noMicrophone", "hud:microphoneNotFound"}},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        world_.micStatus = rows[i].status;
        world_.micGranted = rows[i].granted;
        auto store = makeStore();
        *world_.now = at(100.0 * static_cast<double>(i + 1));
        const auto now = *world_.now;
        // The guard moves as soon as the press is accepted, before the permission is known, so it
        // also moves in the rows that end in a denial.
        store->send(listen(), [now](auto& s) { s.lastListenCommandTime = now; });
        // In the other rows no start may arrive; the microphone check ends in notices instead.
        if (rows[i].records) store->receive(childView(EngineView::StartRecordingTriggered{}));
        store->finish();
        EXPECT_EQ(world_.take(), rows[i].calls) << "row " << i;
    }
}

// Without a sound server there is no permission to ask for: whatever the
// probe answered, the notice is the error that names the missing server, and
// no permission guidance follows.
TEST_F(AppSessionFeatureTest, WithoutASoundServerListenSaysSoInsteadOfDenyingTheMicrophone) {
    struct Row {
        MicrophonePermissionStatus status;
        Strings calls;
    };
    // The permission calls are the same as with a server present, and just the final notice
    // differs. The alert entry of the denied and restricted rows in the previous test is absent
    // here.
    const std::vector<Row> rows{
        {MicrophonePermissionStatus::notDetermined,
         {"mic.status", "mic.request", "sound:error", "hud:error:Sound server unavailable"}},
        {MicrophonePermissionStatus::denied, {"mic.status", "sound:error", "hud:error:Sound server unavailable"}},
        {MicrophonePermissionStatus::restricted, {"mic.status", "sound:error", "hud:error:Sound server unavailable"}},
        // A server that answers the probe is there: the recording starts.
        {MicrophonePermissionStatus::authorized, {"mic.status"}},
    };
    // Holds for the whole table, the authorized row included, which still records.
    world_.soundServerUp = false;
    world_.micGranted = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        world_.micStatus = rows[i].status;
        auto store = makeStore();
        *world_.now = at(100.0 * static_cast<double>(i + 1));
        const auto now = *world_.now;
        store->send(listen(), [now](auto& s) { s.lastListenCommandTime = now; });
        if (rows[i].status == MicrophonePermissionStatus::authorized) {
            store->receive(childView(EngineView::StartRecordingTriggered{}));
        }
        store->finish();
        EXPECT_EQ(world_.take(), rows[i].calls) << "row " << i;
    }
}

TEST_F(AppSessionFeatureTest, ListenCancelsAPendingCaptureAndClosesItsSpanWithAnError) {
    // The extraction waits on the test clock, which keeps the capture pending while the Listen
    // press arrives.
    world_.extractionDelay = std::chrono::milliseconds(500);
    world_.selection = "never read";
    auto store = makeStore();
    store->send(Session::internal(Session::Internal::CaptureSelection{VTraceContext{"T-capture"}}));
    // The extraction has already been asked for, so the press interrupts a capture that is under
    // way and not one still queued.
    EXPECT_EQ(world_.take(), Strings{"extract:T-capture"});

    *world_.now = at(5);
    store->send(listen(), [](auto& s) { s.lastListenCommandTime = at(5); });
    store->receive(childView(EngineView::StartRecordingTriggered{}));
    // Goes past the 500 milliseconds of the extraction; a capture that had survived would now
    // produce a speech action or a notice.
    world_.clock->advance(std::chrono::seconds(1)); // the capture would have gone on here
    store->finish();
    EXPECT_EQ(world_.take(), Strings{"mic.status"});
    // Cancellation must still close the span, here with an error, so that the trace does not end
    // with an open one.
    EXPECT_EQ(spanSummary("T-capture"), Strings{"capture.selection:error"});
}

// ---- Transcript delivery

struct DeliveryRow {
    TranscriptionDelivery delivery;
    // The setting that allows pasting at all. When it is off the log has no paste entry, whatever
    // the paste would have answered.
    bool insert;
    // What the fake paste returns. When false the text is still on the clipboard, so the notice
    // says copied instead of inserted.
    bool pasteAnswers;
    Strings calls;
};

TEST_F(AppSessionFeatureTest, DeliveryCopiesAlwaysPastesForTheFrontApplicationAndSaysWhichHappened) {
    const UUID record = UUID::parse("11111111-2222-3333-4444-555555555555").value();
    // The transcript is " hello there " with outer blanks: the clipboard gets the trimmed text
    // while the history entry keeps the blanks. The order is also fixed, with the copy before the
    // paste, then the history write, and the notice and sound last.
    const std::vector<DeliveryRow> rows{
        {TranscriptionDelivery::listen(), true, true,
         {"copy:hello there", "paste", "history.save: hello there ", "hud:insertedIntoActiveField", "sound:success"}},
        {TranscriptionDelivery::listen(), true, false,
         {"copy:hello there", "paste", "history.save: hello there ", "hud:copiedToClipboard", "sound:success"}},
        {TranscriptionDelivery::listen(), false, true,
         {"copy:hello there", "history.save: hello there ", "hud:copiedToClipboard", "sound:success"}},
        {TranscriptionDelivery::recomputeLatest(std::nullopt), true, true,
         {"copy:hello there", "paste", "history.save: hello there ", "hud:insertedIntoActiveField", "sound:success"}},
        // A history record's text is copied, never pasted.
        {TranscriptionDelivery::recomputeHistoryRecord(record, false, std::nullopt), true, true,
         {"copy:hello there", "history.save: hello there ", "hud:copiedToClipboard", "sound:success"}},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        world_.config->insertTranscriptIntoActiveField = rows[i].insert;
        world_.pasteResult = rows[i].pasteAnswers;
        // An earlier row's record could be taken as the one to update. With an empty history each
        // row has to log a save.
        world_.history->clear();
        auto store = makeStore();
        // A listen result and a repeated transcription enter the session through different actions
        // but must share the same delivery.
        if (rows[i].delivery.isListen()) {
            store->send(Session::internal(Session::Internal::HandleTranscriptionResult{
                " hello there ", std::nullopt, VTraceContext{"T-" + std::to_string(i)}}));
        } else {
            RetranscriptionOutcome outcome = RetranscriptionOutcome::of(RetranscriptionOutcome::transcribed);
            outcome.text = " hello there ";
            // Null for the latest capture, which selects the target below. The id is not in the
            // emptied history, so that row saves a new record as well.
            const auto* history = rows[i].delivery.asRecomputeHistoryRecord();
            store->send(Session::internal(Session::Internal::RetranscriptionFinished{
                outcome, RetranscriptionSource::retained("old.wav"),
                history ? RetranscriptionTarget::historyRecord(history->id) : RetranscriptionTarget::latestCapture()}));
        }
        store->finish();
        EXPECT_EQ(world_.take(), rows[i].calls) << "row " << i;
        // The trace id was given just to the listen result, so there is no known trace to look up
        // for the other rows.
        if (rows[i].delivery.isListen()) {
            EXPECT_EQ(spanSummary("T-" + std::to_string(i)), Strings{"process.transcription:success"}) << "row " << i;
        }
    }
}

// Reading the text back replaces the delivery notice and the success sound. The copy, the paste
// and the history write still come first, so the transcript is kept whatever happens to the
// speech.
TEST_F(AppSessionFeatureTest, RepeatBackStoresBeforeSpeakingAndShowsNoDeliveryNotice) {
    world_.config->repeatBackToMe = true;
    world_.config->selectedVoiceID = "M2";
    auto store = makeStore();
    store->send(Session::internal(Session::Internal::HandleTranscriptionResult{
        "The weather is lovely today and we should go for a walk.", std::nullopt, VTraceContext{"T-repeat"}}));
    store->receive(Session::internal(Session::Internal::SpeakText{
        "The weather is lovely today and we should go for a walk.", "en", VTraceContext{"T-repeat"}}));
    // The voice is left empty in the command, while the reading notice names the persona of the
    // configured M2, Marcus. The trace context of the transcript is carried along unchanged.
    store->receive(childView(EngineView::SpeakTriggered{"The weather is lovely today and we should go for a walk.",
                                                        std::nullopt, "en", VTraceContext{"T-repeat"}}));
    store->finish();
    EXPECT_EQ(world_.take(), (Strings{"copy:The weather is lovely today and we should go for a walk.", "paste",
                                      "history.save:The weather is lovely today and we should go for a walk.",
                                      "hud:reading:Marcus", "hud.voice:Marcus", "hud.speed:1.05"}));
    EXPECT_EQ(spanSummary("T-repeat"), Strings{"process.transcription:success"});
}

TEST_F(AppSessionFeatureTest, ATranscriptOfNoiseTagsOrNothingIsEmptyAndNothingIsCopied) {
    // No text, an empty text, a bare noise tag and one padded with blanks. The last shows that
    // blanks around a tag do not make it count as speech.
    const std::vector<std::optional<std::string>> texts{std::nullopt, "", "[BLANK_AUDIO]", "  [BLANK_AUDIO]  "};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto store = makeStore();
        const std::string trace = "T-empty-" + std::to_string(i);
        store->send(Session::internal(Session::Internal::HandleTranscriptionResult{texts[i], std::nullopt, VTraceContext{trace}}));
        store->finish();
        EXPECT_EQ(world_.take(), (Strings{"sound:error", "hud:transcriptionEmpty"})) << "text " << i;
        EXPECT_EQ(spanSummary(trace), Strings{"process.transcription:error"}) << "text " << i;
    }
    // Checked once after the loop: none of the four rounds may have added a record.
    EXPECT_TRUE(world_.history->empty());
}

// The engine's delegate action has no trace to pass on, so the session handles the transcript with
// an empty context, and the delivery must work without one.
TEST_F(AppSessionFeatureTest, TheEnginesTranscriptIsDeliveredWithoutATraceContext) {
    auto store = makeStore();
    store->send(child(AudioEngineFeature::delegate(AudioEngineFeature::Delegate::TranscriptionResult{"hi", std::nullopt})));
    store->receive(Session::internal(Session::Internal::HandleTranscriptionResult{"hi", std::nullopt, std::nullopt}));
    store->finish();
    EXPECT_EQ(world_.take(), (Strings{"copy:hi", "paste", "history.save:hi", "hud:insertedIntoActiveField", "sound:success"}));
}

TEST_F(AppSessionFeatureTest, ACancelledPasteEndsTheDeliveryAndClosesItsSpanWithAnError) {
    // Keeps the paste waiting on the test clock, so the cancellation lands after the copy and
    // before the history write.
    world_.pasteDelay = std::chrono::milliseconds(50);
    auto store = makeStore();
    auto task = store->send(Session::internal(
        Session::Internal::HandleTranscriptionResult{"dictated", std::nullopt, VTraceContext{"T-paste"}}));
    task.cancel();
    // Goes well past the paste delay, to show that the cancelled delivery does not resume.
    world_.clock->advance(std::chrono::seconds(1));
    store->finish();
    // The text stays on the clipboard; no history, no notice, no sound.
    EXPECT_EQ(world_.take(), (Strings{"copy:dictated", "paste"}));
    EXPECT_TRUE(world_.history->empty());
    EXPECT_EQ(spanSummary("T-paste"), Strings{"process.transcription:error"});
}

TEST_F(AppSessionFeatureTest, TheLanguageIsDetectedOnTheFirstTwoThousandCharactersOnly) {
    std::string english;
    while (english.size() < 2000) english += "The quick brown fox jumps over the lazy dog near the river bank. ";
    // The text is plain ASCII, so 2000 bytes are 2000 characters and the English part ends exactly
    // where the detection should stop.
    english.resize(2000);
    std::string chinese;
    // About 6,200 Chinese characters, three times the English part. Were they looked at, the text
    // would be taken for a language the session refuses to read.
    for (int i = 0; i < 200; ++i) chinese += "今天天气很好，我们一起去公园散步吧。孩子们在草地上快乐地玩耍。";
    auto store = makeStore();
    store->send(readText(english + chinese));
    // The language comes from the beginning, but the speech action still carries the whole text.
    store->receive(Session::internal(Session::Internal::SpeakText{english + chinese, "en", std::nullopt}));
    store->receive(childView(EngineView::SpeakTriggered{english + chinese, std::nullopt, "en", std::nullopt}));
    store->finish();
    world_.take();
}

// ---- Read

TEST_F(AppSessionFeatureTest, ReadSelectionRefusalsStillMoveTheGuardAndAPressWithinHalfASecondDoesNothing) {
    struct Row {
        Session::State state;
        Strings calls;
    };
    // For Read, both recording and transcribing give the alreadyRecording notice.
    const std::vector<Row> rows{
        {withEngine(AudioEngineState::idle, std::nullopt, ModelState::downloading(0.5)), {"sound:error", "hud:modelBusy"}},
        {withEngine(AudioEngineState::idle, std::nullopt, ModelState::missing({})), {"sound:error", "hud:modelsMissing"}},
        {withEngine(AudioEngineState::recording), {"sound:error", "hud:alreadyRecording"}},
        {withEngine(AudioEngineState::transcribing), {"sound:error", "hud:alreadyRecording"}},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto store = makeStore(rows[i].state);
        *world_.now = at(1);
        // Unlike Listen, a refused Read press records its time.
        store->send(readSelection(), [](auto& s) { s.lastReadCommandTime = at(1); });
        *world_.now = at(1.3);
        // 1.3 - 1 = 0.3 seconds, within the guard: the log below must hold a single refusal and
        // not two.
        store->send(readSelection());
        store->finish();
        EXPECT_EQ(world_.take(), rows[i].calls) << "row " << i;
    }
}

// While something is being read, the press works as a stop: the engine is told to stop and no
// capture is started.
TEST_F(AppSessionFeatureTest, ReadSelectionStopsACurrentReading) {
    auto store = makeStore(withEngine(AudioEngineState::speaking, "being read"));
    *world_.now = at(2);
    store->send(readSelection(), [](auto& s) { s.lastReadCommandTime = at(2); });
    store->receive(childView(EngineView::StopTriggered{}));
    store->finish();
    EXPECT_EQ(world_.take(), Strings{"hud:readingStopped"});
}

TEST_F(AppSessionFeatureTest, WithoutAccessibilityTrustReadOnlyRaisesThePrompt) {
    world_.trusted = false;
    auto store = makeStore();
    *world_.now = at(3);
    store->send(readSelection(), [](auto& s) { s.lastReadCommandTime = at(3); });
    // The capture action is sent in any case; the trust check belongs to the capture. That is why
    // the log has the prompt but no extraction, sound or notice.
    store->receive(Session::internal(Session::Internal::CaptureSelection{}));
    store->finish();
    EXPECT_EQ(world_.take(), Strings{"ax.prompt"});
    // The trace id of a capture without context comes from the generator.
    EXPECT_EQ(spanSummary(UUID().uuidString()), Strings{"capture.selection:error"});
}

// A capture that left the copy fallback out (the clipboard could not be set
// aside whole) says why in the notice, not only in the log.
TEST_F(AppSessionFeatureTest, ACaptureThatDidNotCopyTellsWhyInTheNotice) {
    // No value at all, along with a reason set by the extraction. The reason is appended to the
    // usual failure notice.
    world_.selection = std::nullopt;
    world_.captureNotice = "not copied";
    auto store = makeStore();
    store->send(Session::internal(Session::Internal::CaptureSelection{VTraceContext{"T-big"}}));
    store->finish();
    EXPECT_EQ(world_.take(), (Strings{"extract:T-big", "sound:error", "hud:extractionFailed:not copied"}));
    // Reading the notice empties it, so an old reason cannot turn up with a later failure.
    EXPECT_FALSE(world_.captureNotice) << "the notice is taken once";
}

TEST_F(AppSessionFeatureTest, ACaptureThatFindsNothingSaysSo) {
    // An empty string is treated like no selection, and without a reason the notice is the plain
    // one.
    world_.selection = "";
    auto store = makeStore();
    store->send(Session::internal(Session::Internal::CaptureSelection{VTraceContext{"T-none"}}));
    store->finish();
    EXPECT_EQ(world_.take(), (Strings{"extract:T-none", "sound:error", "hud:extractionFailed"}));
    const auto captured = spans("T-none");
    // An ASSERT and not an EXPECT, because the next lines index the first span.
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].metadata.at("source"), "selection");
    EXPECT_EQ(captured[0].status, VTraceSpan::SpanStatus::error);
}

TEST_F(AppSessionFeatureTest, ACapturedSelectionIsAnnouncedAndHandedToTheEngineInItsLanguage) {
    const std::string text = "Der schnelle braune Fuchs springt über den faulen Hund, und alle Kinder lachen laut.";
    world_.selection = text;
    // Without a persona there is no name to show, so the notices fall back to "Reading".
    world_.config->selectedVoiceID = "ZZ9"; // no persona
    world_.config->playSpeed = 1.4;
    auto store = makeStore();
    store->send(Session::internal(Session::Internal::CaptureSelection{VTraceContext{"T-read"}}));
    // The detected language and the trace of the capture travel through the speech action into the
    // engine command; the voice stays empty there.
    store->receive(Session::internal(Session::Internal::SpeakText{text, "de", VTraceContext{"T-read"}}));
    store->receive(childView(EngineView::SpeakTriggered{text, std::nullopt, "de", VTraceContext{"T-read"}}));
    store->finish();
    // Reads the setting back. If the unknown id had been replaced when it was stored, the expected
    // name would turn into "?" and the comparison would show it.
    const std::string voice = world_.config->selectedVoiceID.get() == "ZZ9" ? "Reading" : "?";
    EXPECT_EQ(world_.take(), (Strings{"extract:T-read", "hud:reading:" + voice, "hud.voice:" + voice, "hud.speed:1.4"}));
    EXPECT_EQ(spanSummary("T-read"), Strings{"capture.selection:success"});
}

TEST_F(AppSessionFeatureTest, ATextInAnUnsupportedLanguageIsRefusedWithItsName) {
    // The extraction succeeds here and the refusal comes after it, when the language is detected.
    // The span is an error all the same, because nothing is read.
    world_.selection = "今天天气很好，我们一起去公园散步吧。孩子们在草地上快乐地玩耍，老人们坐在长椅上聊天。";
    auto store = makeStore();
    store->send(Session::internal(Session::Internal::CaptureSelection{VTraceContext{"T-zh"}}));
    store->finish();
    EXPECT_EQ(world_.take(), (Strings{"extract:T-zh", "sound:error", "hud:languageNotSupported:Chinese"}));
    EXPECT_EQ(spanSummary("T-zh"), Strings{"capture.selection:error"});
}

TEST_F(AppSessionFeatureTest, AGivenTextChecksRecordingBeforeModelsAndIsReadEvenDuringAReading) {
    {
        // Both reasons to refuse hold at once, and the recording notice must win over the one for
        // missing models.
        auto store = makeStore(withEngine(AudioEngineState::recording, std::nullopt, ModelState::missing({})));
        store->send(readText("x"));
        store->finish();
        EXPECT_EQ(world_.take(), (Strings{"sound:error", "hud:alreadyRecording"}));
    }
    {
        auto store = makeStore(withEngine(AudioEngineState::idle, std::nullopt, ModelState::downloading(0.1)));
        store->send(readText("x"));
        store->finish();
        EXPECT_EQ(world_.take(), (Strings{"sound:error", "hud:modelBusy"}));
    }
    const std::string text = "Please read this sentence aloud to me while the other reading is still going on.";
    // A given text replaces the current reading: there is no stop action, in contrast to the
    // selection press, which would have stopped here.
    auto store = makeStore(withEngine(AudioEngineState::speaking, "the current reading"));
    store->send(readText(text));
    store->receive(Session::internal(Session::Internal::SpeakText{text, "en", std::nullopt}));
    store->receive(childView(EngineView::SpeakTriggered{text, std::nullopt, "en", std::nullopt}));
    store->finish();
    EXPECT_EQ(world_.take(), (Strings{"hud:reading:Julian", "hud.voice:Julian", "hud.speed:1.05"}));
}

// A reading takes at most 2 MiB of text: one byte more is refused with the
// error notice before its language is even looked at.
TEST_F(AppSessionFeatureTest, ATextOverTwoMebibytesIsRefusedBeforeItIsPrepared) {
    const std::string sentence = "Please read this sentence aloud to me, it is only one of very many. ";
    std::string atTheCap;
    while (atTheCap.size() + sentence.size() <= SessionRequestChecks::maximumReadingBytes) atTheCap += sentence;
    // Whole sentences fill the text as long as they fit, and full stops make up the rest, so it
    // has exactly 2,097,152 bytes. The sentences keep it recognisable as English.
    atTheCap.append(SessionRequestChecks::maximumReadingBytes - atTheCap.size(), '.');
    ASSERT_EQ(atTheCap.size(), 2u * 1024 * 1024);
    {
        auto store = makeStore();
        // One byte over the limit. No speech action may follow, just the sound and the notice.
        store->send(readText(atTheCap + "."));
        store->finish();
        EXPECT_EQ(world_.take(),
                  (Strings{"sound:error", "hud:error:This text is too long to read aloud (over 2 MB)."}));
    }
    // The same limit applies to a captured selection, but there the text has to be extracted
    // first, so the log starts with the extraction.
    world_.selection = atTheCap + "!";
    {
        auto store = makeStore();
        store->send(Session::internal(Session::Internal::CaptureSelection{VTraceContext{"T-long"}}));
        store->finish();
        EXPECT_EQ(world_.take(), (Strings{"extract:T-long", "sound:error",
                                          "hud:error:This text is too long to read aloud (over 2 MB)."}));
    }
    auto store = makeStore();
    // Exactly at the limit is still accepted, so the comparison must be "greater than".
    store->send(readText(atTheCap));
    store->receive(Session::internal(Session::Internal::SpeakText{atTheCap, "en", std::nullopt}));
    store->receive(childView(EngineView::SpeakTriggered{atTheCap, std::nullopt, "en", std::nullopt}));
    store->finish();
}

TEST_F(AppSessionFeatureTest, ANewerReadCancelsTheOlderGate) {
    world_.extractionDelay = std::chrono::milliseconds(500);
    world_.selection = "An old selection that nobody will hear because a newer one came.";
    auto store = makeStore();
    store->send(Session::internal(Session::Internal::CaptureSelection{VTraceContext{"T-old"}}));
    // Sent while the first capture still waits for its extraction. The second start cancels the
    // first instead of queueing behind it.
    store->send(Session::internal(Session::Internal::CaptureSelection{VTraceContext{"T-new"}}));
    world_.clock->advance(std::chrono::seconds(1));
    // The clock has passed both delays, yet a single speech action arrives, with the trace of the
    // newer capture.
    store->receive(Session::internal(Session::Internal::SpeakText{*world_.selection, "en", VTraceContext{"T-new"}}));
    store->receive(childView(EngineView::SpeakTriggered{*world_.selection, std::nullopt, "en", VTraceContext{"T-new"}}));
    store->finish();
    EXPECT_EQ(spanSummary("T-old"), Strings{"capture.selection:error"});
    EXPECT_EQ(spanSummary("T-new"), Strings{"capture.selection:success"});
    world_.take();
}

TEST_F(AppSessionFeatureTest, StopOfTheEngineChildCancelsAPendingCapture) {
    world_.extractionDelay = std::chrono::milliseconds(500);
    world_.selection = "never read";
    auto store = makeStore();
    store->send(Session::internal(Session::Internal::CaptureSelection{VTraceContext{"T-stop"}}));
    // The engine child is not in this store, so what is seen is the session's own reaction to the
    // stop it passes on.
    store->send(childView(EngineView::StopTriggered{}));
    world_.clock->advance(std::chrono::seconds(1));
    store->finish();
    // The extraction had started and nothing came after it: no speech, sound or notice for a
    // reading that was stopped.
    EXPECT_EQ(world_.take(), Strings{"extract:T-stop"});
    EXPECT_EQ(spanSummary("T-stop"), Strings{"capture.selection:error"});
}

// ---- Voice preview

Session::Action previewSpeak(std::string text, std::string voice) {
    return Session::internal(Session::Internal::PreviewSpeakRequested{std::move(text), std::move(voice)});
}
Session::Action previewStop() { return Session::internal(Session::Internal::PreviewStopRequested{}); }
// Carries nothing about a preview; the session goes by activePreviewVoiceID to tell whether the
// finished speech was one.
Session::Action speechFinished() {
    return child(AudioEngineFeature::delegate(AudioEngineFeature::Delegate::SpeechFinished{}));
}

TEST_F(AppSessionFeatureTest, APreviewPlaysReplacesAndStopsWithOneReportPerChange) {
    auto store = makeStore();
    // The voice id is recorded first, then the engine gets the command, and the report goes out
    // last. A preview names its voice in the command, while a normal reading leaves it empty.
    store->send(previewSpeak("Hello", "F1"), [](auto& s) { s.activePreviewVoiceID = "F1"; });
    store->receive(childView(EngineView::SpeakTriggered{"Hello", "F1", std::nullopt, std::nullopt}));
    store->receive(previewReport("F1", true));

    // A new voice takes over directly. No stop command and no "stopped" report for F1 come in
    // between, so the receiver gets a single report for the change.
    store->send(previewSpeak("Hi", "M2"), [](auto& s) { s.activePreviewVoiceID = "M2"; });
    store->receive(childView(EngineView::SpeakTriggered{"Hi", "M2", std::nullopt, std::nullopt}));
    store->receive(previewReport("M2", true));

    store->send(previewStop(), [](auto& s) { s.activePreviewVoiceID.reset(); });
    store->receive(childView(EngineView::StopTriggered{}));
    store->receive(previewReport(std::nullopt, false));

    // Nothing plays: stop and the end of speech do nothing.
    store->send(previewStop());
    // No preview is active any more, so the end of a speech sends no second "stopped" report.
    store->send(speechFinished());
    store->finish();
    EXPECT_EQ(world_.take(), Strings{});
}

TEST_F(AppSessionFeatureTest, APreviewEndsWithItsSpeechOrAnyStop) {
    Session::State playing = readyState();
    // Sets the preview up directly in the state; each block below starts from its own copy.
    playing.activePreviewVoiceID = "F2";
    {
        auto store = makeStore(playing);
        store->send(speechFinished(), [](auto& s) { s.activePreviewVoiceID.reset(); });
        store->receive(previewReport(std::nullopt, false));
    }
    {
        auto store = makeStore(playing);
        // A stop that does not come from the preview itself has to end it as well.
        store->send(childView(EngineView::StopTriggered{}), [](auto& s) { s.activePreviewVoiceID.reset(); });
        store->receive(previewReport(std::nullopt, false));
    }
    {
        // A reading that starts reports the preview stopped before it reaches the engine.
        auto store = makeStore(playing);
        store->send(Session::internal(Session::Internal::SpeakText{"text", "en", std::nullopt}),
                    [](auto& s) { s.activePreviewVoiceID.reset(); });
        // The report must come before the speak command, so that the preview is shown as stopped
        // by the time the reading starts.
        store->receive(previewReport(std::nullopt, false));
        store->receive(childView(EngineView::SpeakTriggered{"text", std::nullopt, "en", std::nullopt}));
    }
    EXPECT_EQ(world_.take(), Strings{});
}

TEST_F(AppSessionFeatureTest, APreviewIsRefusedWhileRecordingOrTranscribing) {
    for (auto status : {AudioEngineState::recording, AudioEngineState::transcribing}) {
        auto store = makeStore(withEngine(status));
        // No state change is expected: a refused preview must not be remembered as playing.
        store->send(previewSpeak("Hello", "F1"));
        store->finish();
        EXPECT_EQ(world_.take(), (Strings{"sound:error", "hud:alreadyRecording"}));
    }
}

TEST_F(AppSessionFeatureTest, APreviewStartCancelsAPendingCapture) {
    world_.extractionDelay = std::chrono::milliseconds(500);
    world_.selection = "never read";
    auto store = makeStore();
    store->send(Session::internal(Session::Internal::CaptureSelection{VTraceContext{"T-pv"}}));
    // Starting a preview cancels the waiting capture. Otherwise the captured text would start
    // speaking over the preview once its extraction returned.
    store->send(previewSpeak("Hello", "F1"), [](auto& s) { s.activePreviewVoiceID = "F1"; });
    store->receive(childView(EngineView::SpeakTriggered{"Hello", "F1", std::nullopt, std::nullopt}));
    store->receive(previewReport("F1", true));
    world_.clock->advance(std::chrono::seconds(1));
    store->finish();
    // The cancelled capture closes its span with an error, as with Listen and stop.
    EXPECT_EQ(spanSummary("T-pv"), Strings{"capture.selection:error"});
    world_.take();
}

// ---- Transcribing again

TEST_F(AppSessionFeatureTest, TranscribingAgainIsRefusedWithTheNoticeOfTheFirstCheckThatApplies) {
    struct Row {
        Session::State state;
        Strings calls;
    };
    // Speaking is refused by the status, and also by a speech text left on an idle engine. The
    // transcribing notice here has no engine name, unlike the one for a Listen press. A refused
    // request never reaches the fake transcription, so no retranscribe entry is logged.
    const std::vector<Row> rows{
        {withEngine(AudioEngineState::idle, std::nullopt, ModelState::downloading(0.5)), {"sound:error", "hud:modelBusy"}},
        {withEngine(AudioEngineState::recording), {"sound:error", "hud:alreadyRecording"}},
        {withEngine(AudioEngineState::transcribing), {"sound:error", "hud:alreadyTranscribing"}},
        {withEngine(AudioEngineState::speaking), {"sound:error", "hud:playbackInProgress"}},
        {withEngine(AudioEngineState::idle, "still current"), {"sound:error", "hud:playbackInProgress"}},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto store = makeStore(rows[i].state);
        store->send(Session::view(Session::View::RecomputeLastTranscriptionTriggered{}));
        store->finish();
        EXPECT_EQ(world_.take(), rows[i].calls) << "row " << i;
    }
}

TEST_F(AppSessionFeatureTest, RetranscriptionOutcomesOtherThanATextEndWithTheErrorSoundAndTheirNotice) {
    struct Row {
        RetranscriptionOutcome::Kind outcome;
        // Makes the fake throw instead of returning its outcome.
        bool throws;
        // What the finishing action must carry. It differs from the scripted outcome in the last
        // row alone, where a thrown error turns into failed and the scripted value does not count.
        RetranscriptionOutcome::Kind reported;
        std::string notice;
    };
    const std::vector<Row> rows{
        {RetranscriptionOutcome::unavailable, false, RetranscriptionOutcome::unavailable,
         "hud:error:Recording is no longer available"},
        {RetranscriptionOutcome::busy, false, RetranscriptionOutcome::busy, "hud:alreadyTranscribing"},
        {RetranscriptionOutcome::empty, false, RetranscriptionOutcome::empty, "hud:transcriptionEmpty"},
        {RetranscriptionOutcome::failed, false, RetranscriptionOutcome::failed, "hud:error:Transcription failed"},
        {RetranscriptionOutcome::unavailable, true, RetranscriptionOutcome::failed, "hud:error:Transcription failed"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        world_.retranscription = RetranscriptionOutcome::of(rows[i].outcome);
        world_.retranscribeThrows = rows[i].throws;
        auto store = makeStore();
        store->send(Session::view(Session::View::RecomputeLastTranscriptionTriggered{}));
        store->receive(Session::internal(Session::Internal::RetranscriptionFinished{
            RetranscriptionOutcome::of(rows[i].reported), RetranscriptionSource::latest(),
            RetranscriptionTarget::latestCapture()}));
        store->finish();
        // The transcribing notice is shown before the result is known, so it comes first even when
        // the recording turns out to be unavailable or the engine busy.
        EXPECT_EQ(world_.take(),
                  (Strings{"hud:transcribing:Parakeet", "retranscribe:latest", "sound:error", rows[i].notice}))
            << "row " << i;
    }
}

// Follows a history record from the request to the write. The id travels through the finishing
// action as the target, so the new words go into that record as an update and the text is copied
// without a paste.
TEST_F(AppSessionFeatureTest, AHistoryRecordTranscribedAgainUpdatesItsRecordAndIsOnlyCopied) {
    const UUID id = UUID::parse("AAAAAAAA-0000-0000-0000-000000000001").value();
    TranscriptionRecord old(id, "old", std::nullopt, at(-100), std::nullopt);
    world_.history->push_back(old);
    RetranscriptionOutcome outcome = RetranscriptionOutcome::of(RetranscriptionOutcome::transcribed);
    outcome.text = "new words";
    world_.retranscription = outcome;

    auto store = makeStore();
    store->send(Session::view(Session::View::RecomputeHistoryRecordTriggered{RetranscriptionSource::retained("a.wav"), id}));
    store->receive(Session::internal(Session::Internal::RetranscriptionFinished{
        outcome, RetranscriptionSource::retained("a.wav"), RetranscriptionTarget::historyRecord(id)}));
    store->finish();
    EXPECT_EQ(world_.take(), (Strings{"hud:transcribing:Parakeet", "retranscribe:a.wav", "copy:new words",
                                      "history.update:new words", "hud:copiedToClipboard", "sound:success"}));
}

TEST_F(AppSessionFeatureTest, TheLatestCaptureAgainUpdatesTheNewestRecordUnlessItsAudioIsNewer) {
    const UUID id = UUID::parse("AAAAAAAA-0000-0000-0000-000000000003").value();
    RetranscriptionOutcome outcome = RetranscriptionOutcome::of(RetranscriptionOutcome::transcribed);
    outcome.text = "again";
    // The record was made at -100. Audio from -200 is older than it, so the record can belong to
    // that audio and is updated. Audio from -10 was recorded later, so the text is saved as a new
    // record and the older one is kept.
    for (const double audioAt : {-200.0, -10.0}) { // before and after the record was made
        world_.history->assign({TranscriptionRecord(id, "first", std::nullopt, at(-100), std::nullopt)});
        outcome.audioModifiedAt = at(audioAt);
        auto store = makeStore();
        store->send(Session::internal(Session::Internal::RetranscriptionFinished{
            outcome, RetranscriptionSource::latest(), RetranscriptionTarget::latestCapture()}));
        store->finish();
        const std::string write = audioAt < -100 ? "history.update:again" : "history.save:again";
        EXPECT_EQ(world_.take(), (Strings{"copy:again", "paste", write, "hud:insertedIntoActiveField", "sound:success"}))
            << audioAt;
    }
}

TEST_F(AppSessionFeatureTest, ARecordThatNoLongerMatchesTheLatestCaptureIsNotDelivered) {
    const UUID id = UUID::parse("AAAAAAAA-0000-0000-0000-000000000002").value();
    TranscriptionRecord old(id, "old", std::nullopt, at(-100), std::nullopt); // made before the latest capture was recorded
    world_.history->push_back(old);
    RetranscriptionOutcome outcome = RetranscriptionOutcome::of(RetranscriptionOutcome::transcribed);
    outcome.text = "new words";
    // The audio is newer than the record, so the latest capture is no longer the one this record
    // came from. With a named record as the target there is nothing right to update, and the
    // result is refused instead of being saved separately.
    outcome.audioModifiedAt = at(-10);

    auto store = makeStore();
    store->send(Session::internal(Session::Internal::RetranscriptionFinished{outcome, RetranscriptionSource::latest(),
                                                                            RetranscriptionTarget::historyRecord(id)}));
    store->finish();
    EXPECT_EQ(world_.take(), (Strings{"sound:error", "hud:error:Recording is no longer available"}));
    // The refusal comes before any write, and there is no copy entry in the log either.
    EXPECT_EQ(world_.history->front().rawText, "old");
}

// ---- Frame

TEST_F(AppSessionFeatureTest, EachReadyModelStatusPrewarmsTheSynthesiserAndOthersDoNot) {
    // Starts from a default state and not from ready, so that the first change to ready is a real
    // one.
    auto store = makeStore(Session::State{});
    auto statusChanged = [](ModelState status) {
        return Session::modelManager(ModelManagerFeature::Internal{ModelManagerFeature::StatusChanged{std::move(status)}});
    };
    store->send(statusChanged(ModelState::downloading(0.5)), [](auto& s) { s.modelManager.status = ModelState::downloading(0.5); });
    store->send(statusChanged(ModelState::ready()), [](auto& s) { s.modelManager.status = ModelState::ready(); });
    // Ready again changes nothing in the state but still prewarms: the reaction hangs on the
    // action and not on a difference. Together with the first one that makes two entries.
    store->send(statusChanged(ModelState::ready()));
    store->finish();
    EXPECT_EQ(world_.take(), (Strings{"prewarmTTS", "prewarmTTS"}));
}

// This action is the session's own report to its surroundings. Were it handled as input, a report
// could start new work.
TEST_F(AppSessionFeatureTest, TheSessionsOwnDelegateActionDoesNothing) {
    auto store = makeStore();
    store->send(previewReport("F1", true));
    store->finish();
    EXPECT_EQ(world_.take(), Strings{});
}

} // namespace
} // namespace voxlet::app::test

namespace voxlet::app::test {
namespace {

// ---- The whole feature, with the audio-engine child in it

class AppSessionCompositionTest : public AppSessionFeatureTest {
protected:
    // Uses the complete reducer with the engine child. The child's effects need a clock, so the
    // test clock is set in addition to what the world prepares.
    std::unique_ptr<SessionStore> makeWholeStore(Session::State initial = readyState()) {
        auto prepare = world_.prepare();
        auto clock = world_.clock;
        auto store = std::make_unique<SessionStore>(std::move(initial), reducer(Session{}),
                                                    [prepare, clock](DependencyValues& values) {
                                                        prepare(values);
                                                        values.set<ContinuousClockKey>(clock);
                                                    });
        store->receiveTimeout = std::chrono::seconds(20);
        return store;
    }
};

TEST_F(AppSessionCompositionTest, TheReadHotKeyDuringAPreviewStopsThePreview) {
    auto store = makeWholeStore();
    store->send(previewSpeak("Hello", "F1"), [](auto& s) { s.activePreviewVoiceID = "F1"; });
    // With the real child in place the speak command also changes engine state: it raises the
    // speech generation and records text, voice and speed.
    store->receive(childView(EngineView::SpeakTriggered{"Hello", "F1", std::nullopt, std::nullopt}), [&](auto& s) {
        s.audioEngine.speechGeneration = 1;
        s.audioEngine.currentSpeechText = "Hello";
        s.audioEngine.currentSpeechVoiceID = "F1";
        s.audioEngine.currentPlaySpeed = 1.05;
    });
    store->receive(previewReport("F1", true));
    EXPECT_EQ(world_.take(), (Strings{"hud.voice:Clara", "hud.speed:1.05", "speak:Hello/F1"}));

    // The preview is the engine child's current speech: the Read press stops it.
    *world_.now = at(1);
    // The press finds a current speech text in the engine's state and therefore stops, without
    // needing to know that it is a preview.
    store->send(readSelection(), [](auto& s) { s.lastReadCommandTime = at(1); });
    // One stop clears both sides: the child drops its speech and raises the generation to 2, and
    // the session forgets the preview voice.
    store->receive(childView(EngineView::StopTriggered{}), [](auto& s) {
        s.audioEngine.speechGeneration = 2;
        s.audioEngine.currentSpeechText.reset();
        s.audioEngine.currentSpeechVoiceID.reset();
        s.activePreviewVoiceID.reset();
    });
    store->receive(previewReport(std::nullopt, false));
    store->finish();
    // The session's notice comes before the engine's own clean-up entries.
    EXPECT_EQ(world_.take(), (Strings{"hud:readingStopped", "engine.stop", "hud.resumed", "hud.hide"}));
}

} // namespace
} // namespace voxlet::app::test

namespace voxlet::app::test {
namespace {

using EngineInternal = AudioEngineFeature::Internal;

TEST_F(AppSessionCompositionTest, ListenRecordsStopsAndDeliversTheEnginesTranscript) {
    auto store = makeWholeStore();
    *world_.now = at(1);
    store->send(listen(), [](auto& s) { s.lastListenCommandTime = at(1); });
    store->receive(childView(EngineView::StartRecordingTriggered{}));
    store->receive(child(AudioEngineFeature::internal(EngineInternal::StartRecording{})));
    // The fake engine does not report its status, so the test sends the change itself. Without it
    // the second press would be seen as another start and not as a stop.
    store->send(child(AudioEngineFeature::internal(EngineInternal::StatusChanged{AudioEngineState::recording})),
                [](auto& s) { s.audioEngine.status = AudioEngineState::recording; });
    store->receive(child(AudioEngineFeature::internal(EngineInternal::RecordingHUDDeviceNameReady{"Test Mic"})));

    *world_.now = at(3);
    // Recording is now the known status, so this press stops and the time goes to
    // lastListenStopTime.
    store->send(listen(), [](auto& s) { s.lastListenStopTime = at(3); });
    store->receive(childView(EngineView::StopRecordingTriggered{}));
    store->receive(child(AudioEngineFeature::delegate(AudioEngineFeature::Delegate::TranscriptionResult{"Hello", std::nullopt})));
    store->receive(Session::internal(Session::Internal::HandleTranscriptionResult{"Hello", std::nullopt, std::nullopt}));
    // Still `recording` in the mirror (this fake engine reports no status), so no teardown is asked for.
    store->receive(child(AudioEngineFeature::internal(EngineInternal::ReclaimHardware{})));
    store->finish();
    const auto calls = world_.take();
    const Strings delivery{"copy:Hello", "paste", "history.save:Hello", "hud:insertedIntoActiveField", "sound:success"};
    // Guards the iterator arithmetic below: a log shorter than the delivery would put the start
    // before the beginning.
    ASSERT_GE(calls.size(), delivery.size());
    // Compares just the end of the log, because the permission, recording and notice calls of the
    // two presses come before the delivery. The whole log is printed on failure.
    EXPECT_EQ(Strings(calls.end() - static_cast<std::ptrdiff_t>(delivery.size()), calls.end()), delivery) << ::testing::PrintToString(calls);
    ASSERT_EQ(world_.history->size(), 1u);
    EXPECT_EQ(world_.history->front().processedText, "Hello");
}

// What a failing store test prints: the child's case under its own name,
// the command times before any press as "distantPast".
TEST(AppSessionFeatureDumps, ShowTheChildCaseByNameAndTheUnpressedTimesAsDistantPast) {
    EXPECT_EQ(describe(Session::audioEngine(AudioEngineFeature::view(EngineView::StopTriggered{}))),
              "AppSessionFeature::AudioEngine(\n  action: AudioEngineFeature::View(\n    action: "
              "AudioEngineFeature::View::StopTriggered()\n  )\n)");
    const std::string state = describe(Session::State{});
    EXPECT_NE(state.find("  lastReadCommandTime: \"distantPast\",\n  lastListenCommandTime: \"distantPast\",\n"),
              std::string::npos)
        << state;
    // Searching backwards from position 0 can match just at the start, so this checks what the
    // text begins with.
    EXPECT_EQ(state.rfind("AppSessionFeature::State(\n  audioEngine: AudioEngineFeature::State(", 0), 0u) << state;
}

} // namespace
} // namespace voxlet::app::test
