#include "Voxlet/Logic/Session/SessionRequestChecks.hpp"

namespace voxlet::app::SessionRequestChecks {

namespace {

bool isRecordingOrTranscribing(const AudioEngineState& status) {
    return status.kind() == AudioEngineState::recording || status.kind() == AudioEngineState::transcribing;
}

} // namespace

bool isRepeat(Date now, Date last) {
    // `last + guard` rather than `now - last`: the distant past minus now
    // does not fit the clock's representation. A wall clock set back past
    // the last press is no repeat: counting it as one would drop every press
    // until the clock had caught up again.
    return now >= last && now < last + repeatGuard;
}

HUDEvent modelsNotReadyNotice(const ModelState& status) {
    return status.kind() == ModelState::Kind::downloading ? HUDEvent::modelBusy : HUDEvent::modelsMissing;
}

ListenDecision decideListen(const ModelState& models, const AudioEngineState& status, bool readingIsCurrent, Date now,
                            Date lastListenCommandTime, Date lastListenStopTime) {
    using Kind = ListenDecision::Kind;
    if (!models.isReady()) return {Kind::refuse, Refusal{modelsNotReadyNotice(models)}};
    if (readingIsCurrent) return {Kind::refuse, Refusal{HUDEvent::playbackInProgress}};
    if (status.kind() == AudioEngineState::transcribing) {
        return {Kind::refuse, Refusal{HUDEvent::alreadyTranscribing, /*withEngineName=*/true}};
    }
    if (status.kind() == AudioEngineState::recording) {
        const bool stopUnderWay = lastListenStopTime > lastListenCommandTime && isRepeat(now, lastListenStopTime);
        return {stopUnderWay ? Kind::drop : Kind::stop, std::nullopt};
    }
    if (isRepeat(now, lastListenCommandTime)) return {Kind::drop, std::nullopt};
    return {Kind::start, std::nullopt};
}

ReadSelectionDecision decideReadSelection(const ModelState& models, const AudioEngineState& status,
                                          bool readingIsCurrent, Date now, Date lastReadCommandTime) {
    using Kind = ReadSelectionDecision::Kind;
    if (isRepeat(now, lastReadCommandTime)) return {Kind::drop, std::nullopt};
    if (!models.isReady()) return {Kind::refuse, Refusal{modelsNotReadyNotice(models)}};
    if (isRecordingOrTranscribing(status)) return {Kind::refuse, Refusal{HUDEvent::alreadyRecording}};
    if (readingIsCurrent) return {Kind::stop, std::nullopt};
    return {Kind::capture, std::nullopt};
}

std::optional<Refusal> explicitReadRefusal(const ModelState& models, const AudioEngineState& status) {
    if (isRecordingOrTranscribing(status)) return Refusal{HUDEvent::alreadyRecording};
    if (!models.isReady()) return Refusal{modelsNotReadyNotice(models)};
    return std::nullopt;
}

std::optional<Refusal> retranscriptionRefusal(const ModelState& models, const AudioEngineState& status,
                                              bool readingIsCurrent) {
    if (!models.isReady()) return Refusal{modelsNotReadyNotice(models)};
    switch (status.kind()) {
    case AudioEngineState::recording: return Refusal{HUDEvent::alreadyRecording};
    case AudioEngineState::transcribing: return Refusal{HUDEvent::alreadyTranscribing};
    case AudioEngineState::speaking: return Refusal{HUDEvent::playbackInProgress};
    case AudioEngineState::idle:
    case AudioEngineState::failed: break;
    }
    if (readingIsCurrent) return Refusal{HUDEvent::playbackInProgress};
    return std::nullopt;
}

std::optional<FailureNotice> retranscriptionFailureNotice(RetranscriptionOutcome::Kind outcome) {
    switch (outcome) {
    case RetranscriptionOutcome::transcribed: return std::nullopt;
    case RetranscriptionOutcome::unavailable: return FailureNotice{HUDEvent::error, recordingNoLongerAvailable};
    case RetranscriptionOutcome::busy: return FailureNotice{HUDEvent::alreadyTranscribing, std::nullopt};
    case RetranscriptionOutcome::empty: return FailureNotice{HUDEvent::transcriptionEmpty, std::nullopt};
    case RetranscriptionOutcome::failed: break;
    }
    return FailureNotice{HUDEvent::error, transcriptionFailed};
}

DeliveryPlan deliveryPlan(bool targetsFrontApplication, bool insertTranscriptIntoActiveField, bool repeatBackToMe) {
    return DeliveryPlan{targetsFrontApplication && insertTranscriptIntoActiveField,
                        targetsFrontApplication && repeatBackToMe};
}

HUDEvent deliveryNotice(bool pasted) {
    return pasted ? HUDEvent::insertedIntoActiveField : HUDEvent::copiedToClipboard;
}

} // namespace voxlet::app::SessionRequestChecks
