#pragma once

#include "VoxletCore/Session/AudioEngineState.hpp"
#include "VoxletCore/Foundation/HUDEvent.hpp"
#include "VoxletCore/Models/ModelState.hpp"
#include "VoxletCore/Recognition/RetranscriptionOutcome.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

// What the session decides about a request before any effect runs: which
// check refuses it (the first that applies, in the order Listen, Read and
// transcribing again each keep), whether a repeat press is dropped, and what
// a delivered transcript ends with. Pure functions of the state they are
// given, so the tables are tested without a store.
namespace voxlet::app::SessionRequestChecks {

using Date = std::chrono::system_clock::time_point;

// Presses closer together than this count as one.
inline constexpr std::chrono::milliseconds repeatGuard{500};

// Whether `now` is less than the guard after `last`, and not before it (a
// wall clock set back is no repeat).
bool isRepeat(Date now, Date last);

// The notice for models that are not ready: `modelBusy` while downloading,
// `modelsMissing` for every other state.
HUDEvent modelsNotReadyNotice(const ModelState& status);

// A refusal: the error sound, then the notice (with the engine's display name
// as detail where the check says so).
struct Refusal {
    HUDEvent notice;
    bool withEngineName = false;
    friend bool operator==(const Refusal&, const Refusal&) = default;
};

struct ListenDecision {
    enum class Kind { refuse, stop, start, drop };
    Kind kind;
    std::optional<Refusal> refusal; // refuse only
    friend bool operator==(const ListenDecision&, const ListenDecision&) = default;
};

// The Listen press: models not ready; a reading current; transcribing (with
// the engine name); recording (the second press stops, never dropped);
// otherwise a start unless it repeats the last accepted start. A press that
// repeats an accepted stop of this recording (within the guard, while the
// engine still reports recording) is dropped too: the stop is under way,
// and a second one would only start its transcription over.
ListenDecision decideListen(const ModelState& models, const AudioEngineState& status, bool readingIsCurrent, Date now,
                            Date lastListenCommandTime, Date lastListenStopTime = Date::min());

struct ReadSelectionDecision {
    enum class Kind { drop, refuse, stop, capture };
    Kind kind;
    std::optional<Refusal> refusal; // refuse only
    // Every kind but `drop` moves the last Read time, refusals included.
    bool movesLastReadTime() const noexcept { return kind != Kind::drop; }
    friend bool operator==(const ReadSelectionDecision&, const ReadSelectionDecision&) = default;
};

// The Read press: the repeat guard first; then models not ready; recording or
// transcribing; a current reading is stopped; otherwise the selection is
// captured.
ReadSelectionDecision decideReadSelection(const ModelState& models, const AudioEngineState& status,
                                          bool readingIsCurrent, Date now, Date lastReadCommandTime);

// A given text (Services, the shortcut intent): recording or transcribing
// first, then models; no guard and no toggle. None: gate and speak it.
std::optional<Refusal> explicitReadRefusal(const ModelState& models, const AudioEngineState& status);

// Transcribing again: models; recording; transcribing; speaking; a current
// reading in any other state. None: run it.
std::optional<Refusal> retranscriptionRefusal(const ModelState& models, const AudioEngineState& status,
                                              bool readingIsCurrent);

// What an outcome other than `transcribed` tells the user (error sound
// first): `error` with "Recording is no longer available" or "Transcription
// failed", `alreadyTranscribing`, `transcriptionEmpty`. None for `transcribed`.
struct FailureNotice {
    HUDEvent notice;
    std::optional<std::string> detail;
    friend bool operator==(const FailureNotice&, const FailureNotice&) = default;
};
std::optional<FailureNotice> retranscriptionFailureNotice(RetranscriptionOutcome::Kind outcome);

inline constexpr const char* recordingNoLongerAvailable = "Recording is no longer available";
// A reading takes at most this much text (UTF-8 bytes; about 40 hours of
// speech); a longer one is refused with this error notice before anything
// is prepared.
inline constexpr std::size_t maximumReadingBytes = 2 * 1024 * 1024;
inline constexpr const char* readingTooLong = "This text is too long to read aloud (over 2 MB).";
inline constexpr const char* transcriptionFailed = "Transcription failed";
// While a failed removal of the local data waits on its "Restart needed"
// sheet, the program's own work is stopped: every request from outside (hot
// keys, commands, the menu) is refused with this error notice.
inline constexpr const char* restartNeeded = "Restart needed: quit Voxlet first, then open it again";

// How a cleaned transcript is delivered once it is on the clipboard: pasted
// only for the front application with insertion on; spoken back only for the
// front application with repeat-back on (then no notice and no success
// sound); otherwise the notice says whether the paste went through.
struct DeliveryPlan {
    bool attemptsPaste = false;
    bool repeatsBack = false;
    friend bool operator==(const DeliveryPlan&, const DeliveryPlan&) = default;
};
DeliveryPlan deliveryPlan(bool targetsFrontApplication, bool insertTranscriptIntoActiveField, bool repeatBackToMe);
// `insertedIntoActiveField` when the paste answered true, else `copiedToClipboard`.
HUDEvent deliveryNotice(bool pasted);

} // namespace voxlet::app::SessionRequestChecks
