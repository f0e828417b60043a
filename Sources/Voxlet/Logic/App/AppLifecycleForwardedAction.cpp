// The lifecycle's forwarded action, defined beside the root: the lifecycle
// names the session only, the root (which routes the forwards) knows it. Its
// equality and dump compare and describe the boxed session action, and the
// session actions the lifecycle asks for are made here.

#include "Voxlet/Logic/Lifecycle/AppLifecycleFeature.hpp"
#include "Voxlet/Logic/Session/AppSessionFeature.hpp"

#include <utility>

namespace voxlet::app {

namespace {

using Session = AppSessionFeature;
using Forwarded = AppLifecycleForwardedAction;

Forwarded toAudioEngine(AudioEngineFeature::Action action) {
    return Forwarded::appSession(Session::audioEngine(std::move(action)));
}

Forwarded toModelManager(ModelManagerFeature::InternalAction action) {
    return Forwarded::appSession(
        Session::modelManager(ModelManagerFeature::Action(ModelManagerFeature::Internal{std::move(action)})));
}

} // namespace

VOXLET_VALUE_DEFINITION(AppLifecycleForwardedAction)

Forwarded Forwarded::listen(VTraceContext trace) {
    return appSession(Session::view(Session::View::ListenTriggered{std::move(trace)}));
}

Forwarded Forwarded::readSelection(VTraceContext trace) {
    return appSession(Session::view(Session::View::ReadSelectionTriggered{std::move(trace)}));
}

Forwarded Forwarded::readText(std::string text) {
    return appSession(Session::view(Session::View::ReadExplicitTextTriggered{std::move(text)}));
}

Forwarded Forwarded::togglePlaybackPause() {
    return toAudioEngine(AudioEngineFeature::view(AudioEngineFeature::View::TogglePauseTriggered{}));
}

Forwarded Forwarded::startAudioEngineObservation() {
    return toAudioEngine(AudioEngineFeature::internal(AudioEngineFeature::Internal::Task{}));
}

Forwarded Forwarded::startModelStatusObservation() {
    return toModelManager(ModelManagerFeature::StartObservationStreams{});
}

Forwarded Forwarded::cancelModelStatusObservation() {
    return toModelManager(ModelManagerFeature::CancelObservationStreams{});
}

} // namespace voxlet::app
