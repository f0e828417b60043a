#include "Voxlet/Logic/AudioControl/AudioSessionClient.hpp"

#include "Voxlet/Logic/Composable/FinishedStream.hpp"

namespace voxlet::app {

AudioSessionClient AudioSessionClient::testValue() {
    AudioSessionClient client;
    client.updateNowPlaying = [](std::optional<std::string>, PlaybackState) -> concurrency::Task<void> { co_return; };
    client.setupRemoteCommands = []() -> concurrency::Task<void> { co_return; };
    client.mediaPauseEvents = [] { return finishedStream<MediaPauseEvent>(); };
    return client;
}

} // namespace voxlet::app
