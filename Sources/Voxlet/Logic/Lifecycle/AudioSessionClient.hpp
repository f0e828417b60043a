#pragma once

#include "Voxlet/Logic/Composable/ClientOperations.hpp"

#include "VoxletCore/Audio/AudioSystemProtocols.hpp"

#include "Concurrency/AsyncStream.hpp"
#include "Concurrency/Task.hpp"

#include <functional>
#include <optional>
#include <string>

namespace voxlet::app {

// One press of the pause or play/pause media key.
struct MediaPauseEvent {
    bool operator==(const MediaPauseEvent&) const = default;
};

// Now Playing and the media keys, over the desktop's media-player interface
// (MPRIS on the session bus). Its own dependency key.
struct AudioSessionClient {
    using PlaybackState = AudioNowPlayingHandling::PlaybackState;

    // With a title: title and the program's name as artist; without one the
    // information stays. The playback state is set in both cases.
    std::function<concurrency::Task<void>(std::optional<std::string> title, PlaybackState state)> updateNowPlaying;
    // Play disabled, pause and play/pause each yield one event per call made.
    std::function<concurrency::Task<void>()> setupRemoteCommands;
    // The process's one stream of media-key events; it buffers presses made
    // before it is consumed. It has one consumer: a later call hands out a
    // fresh stream that takes over, and the earlier one ends.
    std::function<concurrency::AsyncStream<MediaPauseEvent>()> mediaPauseEvents;

    // Publishes "org.mpris.MediaPlayer2.voxlet" on the session bus.
    static AudioSessionClient live();
    static AudioSessionClient liveValue() { return live(); }
    // Under tests nothing happens and the stream is already finished.
    static auto operations() {
        return std::make_tuple(operation<&AudioSessionClient::updateNowPlaying>("updateNowPlaying"),
                               operation<&AudioSessionClient::setupRemoteCommands>("setupRemoteCommands"),
                               operation<&AudioSessionClient::mediaPauseEvents>("mediaPauseEvents"));
    }

    // What the core's audio object is given to publish a reading: exactly
    // this client's updateNowPlaying.
    static AudioNowPlayingHandling nowPlayingHandling(const AudioSessionClient& client) {
        AudioNowPlayingHandling handling;
        handling.updateNowPlaying = client.updateNowPlaying;
        return handling;
    }
};

} // namespace voxlet::app
