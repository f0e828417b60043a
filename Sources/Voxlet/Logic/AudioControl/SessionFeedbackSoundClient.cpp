#include "Voxlet/Logic/AudioControl/SessionFeedbackSoundClient.hpp"

#include "Voxlet/Logic/Composable/Unimplemented.hpp"

namespace voxlet::app {

SessionFeedbackSoundClient SessionFeedbackSoundClient::unimplemented() {
    using C = SessionFeedbackSoundClient;
    return C{app::unimplemented<decltype(C::playError)>("SessionFeedbackSoundClient.playError"),
             app::unimplemented<decltype(C::playSuccess)>("SessionFeedbackSoundClient.playSuccess"),
             app::unimplemented<decltype(C::playTimeout)>("SessionFeedbackSoundClient.playTimeout")};
}

SessionFeedbackSoundClient SessionFeedbackSoundClient::testValue() {
    auto nothing = []() -> concurrency::Task<void> { co_return; };
    return SessionFeedbackSoundClient{nothing, nothing, nothing};
}

} // namespace voxlet::app
