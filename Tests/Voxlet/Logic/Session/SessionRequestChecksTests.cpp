/*
 * Checks the rules that decide whether a request from the user is started, stopped, refused or
 * dropped. Each rule is a function of the values passed in, such as model state, engine state,
 * current reading and times, so the tests need neither a clock nor services. Where several checks
 * apply at once, the order of the checks decides, and many table rows combine conditions to pin
 * that order down. The rest covers the notices for failed retranscriptions, what is done with a
 * finished text and which language it is spoken in.
 */
#include "Voxlet/Logic/Session/SessionRequestChecks.hpp"
#include "VoxletCore/Foundation/TTSLanguagePolicy.hpp"
#include "VoxletCore/Synthesis/SpeakLanguageDecision.hpp"

#include "VoxletCore/Models/ModelError.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using namespace SessionRequestChecks;
using namespace std::chrono_literals;

// A fixed moment stands in for the clock; the tests use only offsets from it.
const Date t0 = Date(std::chrono::seconds(1'800'000'000));

ModelState modelError() { return ModelState::error(ModelError::unknown("broken")); }

// Labels the state in failure messages. The switch has no default, so compilers that check enum
// switches can warn when a kind is added; the last return covers values outside the enum.
std::string name(const ModelState& state) {
    switch (state.kind()) {
    case ModelState::Kind::missing: return "missing";
    case ModelState::Kind::downloading: return "downloading";
    case ModelState::Kind::error: return "error";
    case ModelState::Kind::initializing: return "initializing";
    case ModelState::Kind::ready: return "ready";
    }
    return "?";
}

TEST(SessionRequestChecks, TheRepeatGuardDropsPressesLessThanHalfASecondApart) {
    EXPECT_TRUE(isRepeat(t0 + 300ms, t0));
    EXPECT_TRUE(isRepeat(t0 + 499ms, t0));
    // The window is half open: 499 ms after the last press is a repeat, 500 ms is not.
    EXPECT_FALSE(isRepeat(t0 + 500ms, t0));
    // A wall clock set back an hour must not drop every press for an hour.
    EXPECT_FALSE(isRepeat(t0 - 1h, t0));
    // Date::min() stands for no earlier press. Subtracting it from a present date can overflow a
    // signed tick count, so this case must hold without relying on that difference.
    EXPECT_FALSE(isRepeat(t0, Date::min()));
}

TEST(SessionRequestChecks, ModelsNotReadyAreBusyOnlyWhileDownloading) {
    EXPECT_EQ(modelsNotReadyNotice(ModelState::downloading(0.4)), HUDEvent::modelBusy);
    // Models that are still initializing get the same notice as missing or broken ones.
    for (const auto& state : {ModelState::missing({"a"}), modelError(), ModelState::initializing()}) {
        EXPECT_EQ(modelsNotReadyNotice(state), HUDEvent::modelsMissing) << name(state);
    }
}

TEST(SessionRequestChecks, ListenTakesTheFirstCheckThatApplies) {
    using K = ListenDecision::Kind;
    struct Row {
        ModelState models;
        AudioEngineState status;
        bool reading;
        Date now;
        ListenDecision expected;
    };
    const Date last = t0;
    // The order shown is models, current reading, transcribing, recording, and the repeat guard
    // last. With the last start at t0, a press at 100 ms stops a running recording, because that
    // check comes before the guard, while on an idle engine 300 ms is dropped and 500 ms starts. A
    // failed engine does not block a new start.
    const std::vector<Row> rows{
        // Models come first, even over a recording that would stop.
        {ModelState::downloading(0.1), AudioEngineState::recording, true, t0 + 5s, {K::refuse, Refusal{HUDEvent::modelBusy}}},
        {ModelState::missing({}), AudioEngineState::idle, false, t0 + 5s, {K::refuse, Refusal{HUDEvent::modelsMissing}}},
        {ModelState::initializing(), AudioEngineState::idle, false, t0 + 5s, {K::refuse, Refusal{HUDEvent::modelsMissing}}},
        // A current reading beats transcribing.
        {ModelState::ready(), AudioEngineState::transcribing, true, t0 + 5s,
         {K::refuse, Refusal{HUDEvent::playbackInProgress}}},
        {ModelState::ready(), AudioEngineState::transcribing, false, t0 + 5s,
         {K::refuse, Refusal{HUDEvent::alreadyTranscribing, true}}},
        // The second press stops, even right after the start.
        {ModelState::ready(), AudioEngineState::recording, false, t0 + 100ms, {K::stop, std::nullopt}},
        {ModelState::ready(), AudioEngineState::idle, false, t0 + 300ms, {K::drop, std::nullopt}},
        {ModelState::ready(), AudioEngineState::idle, false, t0 + 500ms, {K::start, std::nullopt}},
        {ModelState::ready(), AudioEngineState::makeFailed("x"), false, t0 + 1s, {K::start, std::nullopt}},
        // Speaking without a current text (a reading that ended) may start.
        {ModelState::ready(), AudioEngineState::speaking, false, t0 + 1s, {K::start, std::nullopt}},
    };
    // The row number goes into the message because the rows have no names.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        EXPECT_EQ(decideListen(row.models, row.status, row.reading, row.now, last), row.expected) << "row " << i;
    }
}

// A stop under way (accepted for this recording, within the guard, the
// engine still recording) drops the presses that repeat it; past the guard,
// or for a stop of an earlier recording, a press stops again.
TEST(SessionRequestChecks, ListenDropsRepeatsOfAStopUnderWay) {
    using K = ListenDecision::Kind;
    struct Row {
        const char* name;
        Date stoppedAt;
        Date now;
        K expected;
    };
    const Date started = t0;
    // The recording starts at t0. After a stop at 1 s, presses 1 ms and 499 ms later are dropped,
    // and one 500 ms later stops again, so a stop that did not take can be repeated. In the last
    // row the stop lies a second before the start, so it belongs to the earlier recording and does
    // not hold back the press at 100 ms.
    const std::vector<Row> rows{
        {"no stop yet", Date::min(), t0 + 100ms, K::stop},
        {"a repeat of the stop", t0 + 1s, t0 + 1s + 1ms, K::drop},
        {"the last moment of the guard", t0 + 1s, t0 + 1s + 499ms, K::drop},
        {"past the guard (a stop that did not take)", t0 + 1s, t0 + 1s + 500ms, K::stop},
        {"a stop of the recording before", t0 - 1s, t0 + 100ms, K::stop},
    };
    for (const auto& row : rows) {
        // Models, engine state and reading stay the same for each row, so only the three times can
        // change the outcome.
        EXPECT_EQ(decideListen(ModelState::ready(), AudioEngineState::recording, false, row.now, started, row.stoppedAt),
                  (ListenDecision{row.expected, std::nullopt}))
            << row.name;
    }
}

TEST(SessionRequestChecks, ReadSelectionGuardsFirstThenRefusesStopsOrCaptures) {
    using K = ReadSelectionDecision::Kind;
    struct Row {
        ModelState models;
        AudioEngineState status;
        bool reading;
        Date now;
        ReadSelectionDecision expected;
    };
    // Unlike listening, the guard comes first here: at 300 ms the press is dropped although the
    // models are missing and the engine is recording. After it come the models, then a busy
    // engine, then a current reading, which is stopped even when the engine is idle. Without a
    // reading the selection is captured. Recording and transcribing both give the alreadyRecording
    // notice.
    const std::vector<Row> rows{
        // The guard comes before every other check.
        {ModelState::missing({}), AudioEngineState::recording, true, t0 + 300ms, {K::drop, std::nullopt}},
        {ModelState::downloading(0.5), AudioEngineState::idle, false, t0 + 1s, {K::refuse, Refusal{HUDEvent::modelBusy}}},
        {modelError(), AudioEngineState::idle, false, t0 + 1s, {K::refuse, Refusal{HUDEvent::modelsMissing}}},
        {ModelState::ready(), AudioEngineState::recording, true, t0 + 1s, {K::refuse, Refusal{HUDEvent::alreadyRecording}}},
        {ModelState::ready(), AudioEngineState::transcribing, false, t0 + 1s,
         {K::refuse, Refusal{HUDEvent::alreadyRecording}}},
        {ModelState::ready(), AudioEngineState::speaking, true, t0 + 500ms, {K::stop, std::nullopt}},
        {ModelState::ready(), AudioEngineState::idle, true, t0 + 1s, {K::stop, std::nullopt}},
        {ModelState::ready(), AudioEngineState::idle, false, t0 + 1s, {K::capture, std::nullopt}},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const auto decision = decideReadSelection(row.models, row.status, row.reading, row.now, t0);
        EXPECT_EQ(decision, row.expected) << "row " << i;
        // Only a dropped press leaves the last read time alone; a refused one moves it. If drops
        // moved it too, presses at 0, 300 and 600 ms would lose the third as well, since it would
        // be measured from 300 instead of 0.
        EXPECT_EQ(decision.movesLastReadTime(), row.expected.kind != K::drop) << "row " << i;
    }
}

TEST(SessionRequestChecks, AGivenTextChecksTheEngineBeforeTheModels) {
    // Both checks would refuse here, and the engine's notice wins, the reverse of the order used
    // for listening and for reading a selection.
    EXPECT_EQ(explicitReadRefusal(ModelState::missing({}), AudioEngineState::recording),
              Refusal{HUDEvent::alreadyRecording});
    EXPECT_EQ(explicitReadRefusal(ModelState::downloading(0.2), AudioEngineState::idle), Refusal{HUDEvent::modelBusy});
    // A reading in progress does not refuse a given text.
    EXPECT_EQ(explicitReadRefusal(ModelState::ready(), AudioEngineState::speaking), std::nullopt);
}

TEST(SessionRequestChecks, TranscribingAgainRefusesInTheOrderOfItsChecks) {
    struct Row {
        ModelState models;
        AudioEngineState status;
        bool reading;
        std::optional<HUDEvent> expected;
    };
    // Models come first, then recording, transcribing and finally playback. Playback counts when
    // the engine is speaking or a text is being read, so either one alone refuses; for listening,
    // speaking without a current text does not. A failed engine refuses only while a reading is
    // current.
    const std::vector<Row> rows{
        {ModelState::downloading(0.9), AudioEngineState::recording, true, HUDEvent::modelBusy},
        {ModelState::initializing(), AudioEngineState::idle, false, HUDEvent::modelsMissing},
        {modelError(), AudioEngineState::idle, false, HUDEvent::modelsMissing},
        {ModelState::ready(), AudioEngineState::recording, true, HUDEvent::alreadyRecording},
        {ModelState::ready(), AudioEngineState::transcribing, false, HUDEvent::alreadyTranscribing},
        {ModelState::ready(), AudioEngineState::speaking, false, HUDEvent::playbackInProgress},
        {ModelState::ready(), AudioEngineState::idle, true, HUDEvent::playbackInProgress},
        {ModelState::ready(), AudioEngineState::makeFailed("x"), true, HUDEvent::playbackInProgress},
        {ModelState::ready(), AudioEngineState::makeFailed("x"), false, std::nullopt},
        {ModelState::ready(), AudioEngineState::idle, false, std::nullopt},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const auto refusal = retranscriptionRefusal(row.models, row.status, row.reading);
        // Reduces the refusal to its notice, so that no refusal and an empty expectation compare
        // as equal.
        EXPECT_EQ(refusal ? std::optional<HUDEvent>(refusal->notice) : std::nullopt, row.expected) << "row " << i;
        // No refusal of a retranscription asks for the engine's name, not even the one for a
        // transcription already running.
        if (refusal) {
            EXPECT_FALSE(refusal->withEngineName) << "row " << i;
        }
    }
}

TEST(SessionRequestChecks, RetranscriptionOutcomesTellTheUserWhatWentWrong) {
    // Success gives no notice, so a caller can use the empty result as the sign that nothing went
    // wrong.
    EXPECT_EQ(retranscriptionFailureNotice(RetranscriptionOutcome::transcribed), std::nullopt);
    // An unavailable recording and a failed transcription share the error event, so the text is
    // what tells them apart; busy and empty have events of their own and carry no text.
    EXPECT_EQ(retranscriptionFailureNotice(RetranscriptionOutcome::unavailable),
              (FailureNotice{HUDEvent::error, "Recording is no longer available"}));
    EXPECT_EQ(retranscriptionFailureNotice(RetranscriptionOutcome::busy),
              (FailureNotice{HUDEvent::alreadyTranscribing, std::nullopt}));
    EXPECT_EQ(retranscriptionFailureNotice(RetranscriptionOutcome::empty),
              (FailureNotice{HUDEvent::transcriptionEmpty, std::nullopt}));
    EXPECT_EQ(retranscriptionFailureNotice(RetranscriptionOutcome::failed),
              (FailureNotice{HUDEvent::error, "Transcription failed"}));
}

TEST(SessionRequestChecks, DeliveryPastesAndSpeaksBackOnlyForTheFrontApplication) {
    struct Row {
        bool front, insert, repeat;
        DeliveryPlan expected;
    };
    // The plan holds paste, then speak. Each needs its own setting and the front application:
    // front with repeat but no insert gives {false, true}, and both settings without the front
    // application give {false, false}.
    const std::vector<Row> rows{
        {true, true, false, {true, false}},   {true, false, false, {false, false}}, {true, true, true, {true, true}},
        {true, false, true, {false, true}},   {false, true, true, {false, false}},  {false, false, false, {false, false}},
    };
    for (const auto& row : rows) {
        // The three flags print as digits, so a failure in the fourth row shows 101.
        EXPECT_EQ(deliveryPlan(row.front, row.insert, row.repeat), row.expected)
            << row.front << row.insert << row.repeat;
    }
    EXPECT_EQ(deliveryNotice(true), HUDEvent::insertedIntoActiveField);
    EXPECT_EQ(deliveryNotice(false), HUDEvent::copiedToClipboard);
}

TEST(SpeakLanguageDecision, DetectedLanguagesAreSpokenWhenSupportedAndNamedWhenNot) {
    // The session decides through the core's rule.
    using TTSLanguagePolicy::resolveSpeakLanguage;
    using TTSLanguagePolicy::SpeakLanguageDecision;
    // The region is cut off, de-AT becoming de, and the detected language wins over the second
    // argument.
    EXPECT_EQ(resolveSpeakLanguage(LanguageDetectionResult::detected("de-AT"), "fr"), SpeakLanguageDecision::allow("de"));
    // Case and surrounding blanks are ignored in a detected code.
    EXPECT_EQ(resolveSpeakLanguage(LanguageDetectionResult::detected(" FR "), "en"), SpeakLanguageDecision::allow("fr"));
    // A detected language without support is not replaced by the second argument; the decision
    // carries its English name so that it can be shown.
    EXPECT_EQ(resolveSpeakLanguage(LanguageDetectionResult::detected("zh-Hans"), "en"),
              SpeakLanguageDecision::unsupported("Chinese"));
    // Detection never picks language-agnostic reading.
    EXPECT_EQ(resolveSpeakLanguage(LanguageDetectionResult::detected("na"), "en").kind(),
              SpeakLanguageDecision::Kind::unsupported);
    // Mostly English text is spoken in English, whatever the second argument says.
    EXPECT_EQ(resolveSpeakLanguage(LanguageDetectionResult::predominantlyEnglish(), "de"),
              SpeakLanguageDecision::allow("en"));
    // Only an ambiguous text leaves the choice to the second argument, which is trimmed and
    // lowercased too. Here na is accepted, although it was refused as a detected language above.
    EXPECT_EQ(resolveSpeakLanguage(LanguageDetectionResult::ambiguous(), " NA "), SpeakLanguageDecision::allow("na"));
    // When that argument is not supported either, English is the last resort instead of a refusal.
    EXPECT_EQ(resolveSpeakLanguage(LanguageDetectionResult::ambiguous(), "zh"), SpeakLanguageDecision::allow("en"));
    // A region is split off at a hyphen but not at an underscore: en_US yields no usable code,
    // pt-BR yields pt.
    EXPECT_EQ(TTSLanguagePolicy::ttsCode("en_US").value_or(""), "");
    EXPECT_EQ(TTSLanguagePolicy::ttsCode("pt-BR").value_or(""), "pt");
    EXPECT_EQ(TTSLanguagePolicy::displayName("ja-JP"), "Japanese");
}

} // namespace
} // namespace voxlet::app::test
