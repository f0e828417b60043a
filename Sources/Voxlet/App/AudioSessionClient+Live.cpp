#include "Voxlet/Logic/Lifecycle/AudioSessionClient.hpp"

#include "Voxlet/Desktop/MediaPlayerService.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"

#include <mutex>
#include <utility>

namespace voxlet::app {

namespace {

using Stream = concurrency::AsyncStream<MediaPauseEvent>;

// The media-key events of the process: one buffer from the first use on, so
// presses made before anyone listens are delivered when listening starts.
class LiveMediaPauseBroker {
public:
    static LiveMediaPauseBroker& shared() {
        // Made once, on first use by a handler or a listener, from any thread.
        static auto* broker = new LiveMediaPauseBroker();
        return *broker;
    }

    void yield() {
        std::lock_guard guard(lock_);
        continuation_->yield(MediaPauseEvent{});
    }

    // The first call takes the stream that has buffered since the start; a
    // later one takes over with a fresh stream, and the earlier one ends.
    Stream stream() {
        std::lock_guard guard(lock_);
        if (initial_) {
            Stream first = std::move(*initial_);
            initial_.reset();
            return first;
        }
        auto [next, continuation] = Stream::makeStream();
        continuation_->finish();
        continuation_ = std::move(continuation);
        return std::move(next);
    }

private:
    LiveMediaPauseBroker() {
        auto [stream, continuation] = Stream::makeStream();
        initial_.emplace(std::move(stream));
        continuation_ = std::move(continuation);
    }

    std::mutex lock_;
    std::optional<Stream> initial_;
    std::optional<Stream::Continuation> continuation_;
};

MediaPlayerService::PlaybackStatus statusOf(AudioSessionClient::PlaybackState state) {
    using State = AudioSessionClient::PlaybackState;
    switch (state) {
    case State::playing: return MediaPlayerService::PlaybackStatus::playing;
    case State::paused:
    case State::interrupted: return MediaPlayerService::PlaybackStatus::paused;
    case State::stopped:
    case State::unknown: break;
    }
    return MediaPlayerService::PlaybackStatus::stopped;
}

concurrency::Task<void> updateNowPlaying(std::optional<std::string> title, AudioSessionClient::PlaybackState state) {
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    MediaPlayerService::shared().setNowPlaying(title, statusOf(state));
}

// Each call adds one more handler, as the platform's command center does:
// after two calls a press is delivered twice. The player itself is published
// once something is read.
concurrency::Task<void> setupRemoteCommands() {
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    MediaPlayerService::shared().addPauseHandler([] { LiveMediaPauseBroker::shared().yield(); });
}

} // namespace

AudioSessionClient AudioSessionClient::live() {
    AudioSessionClient client;
    client.updateNowPlaying = [](std::optional<std::string> title, PlaybackState state) {
        return app::updateNowPlaying(std::move(title), state);
    };
    client.setupRemoteCommands = [] { return app::setupRemoteCommands(); };
    client.mediaPauseEvents = [] { return LiveMediaPauseBroker::shared().stream(); };
    return client;
}

} // namespace voxlet::app
