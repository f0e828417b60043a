#include "VoxletCore/Audio/SystemSoundPlayer.hpp"

#include "Concurrency/IOExecutor.hpp"
#include "VoxletCore/Audio/AudioFile.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/PulseAudioContext.hpp"

#include <algorithm>

namespace voxlet {

struct SystemSoundPlayer::State {
    mutable std::mutex lock;
    std::shared_ptr<PulseAudioContext> context;
    std::vector<std::shared_ptr<PulsePlaybackStream>> playing;
};

SystemSoundPlayer& SystemSoundPlayer::shared() {
    static SystemSoundPlayer player;
    return player;
}

SystemSoundPlayer::SystemSoundPlayer() : state_(std::make_shared<State>()) {}
SystemSoundPlayer::~SystemSoundPlayer() = default;

void SystemSoundPlayer::play(const std::filesystem::path& file) {
    std::weak_ptr<State> weak = state_;
    concurrency::ioExecutor().post([this, weak, file] {
        if (!weak.lock()) return;
        playNow(file);
    });
}

bool SystemSoundPlayer::playNow(const std::filesystem::path& file) {
    try {
        auto sound = AudioFile::openForReading(file);
        auto buffer = sound->readAll();
        std::shared_ptr<PulseAudioContext> context;
        {
            std::lock_guard guard(state_->lock);
            if (!state_->context || !state_->context->isConnected()) state_->context = PulseAudioContext::connect("Voxlet");
            context = state_->context;
        }
        PulseAudioContext::PlaybackOptions options;
        const auto format = buffer->format();
        options.sampleRate = static_cast<std::uint32_t>(format.sampleRate);
        options.channels = format.channelCount;
        options.properties = {{"media.name", file.stem().string()}, {"media.role", "event"}};
        std::shared_ptr<PulsePlaybackStream> stream = context->openPlaybackStream(std::move(options));
        std::vector<float> interleaved(static_cast<std::size_t>(buffer->frameLength()) * format.channelCount);
        for (std::uint32_t f = 0; f < buffer->frameLength(); ++f) {
            for (std::uint32_t c = 0; c < format.channelCount; ++c) {
                interleaved[static_cast<std::size_t>(f) * format.channelCount + c] = buffer->channel(c)[f];
            }
        }
        {
            std::lock_guard guard(state_->lock);
            state_->playing.push_back(stream);
        }
        std::weak_ptr<State> weak = state_;
        PulsePlaybackStream* key = stream.get();
        // Played out (drained, so a sound shorter than the server's start
        // threshold plays at once and is never cut short): the stream is let
        // go on the I/O executor, never inside its own callback.
        stream->write(interleaved.data(), buffer->frameLength(), nullptr);
        stream->drain([weak, key] {
            concurrency::ioExecutor().post([weak, key] {
                auto state = weak.lock();
                if (!state) return;
                std::shared_ptr<PulsePlaybackStream> done;
                {
                    std::lock_guard guard(state->lock);
                    auto it = std::find_if(state->playing.begin(), state->playing.end(),
                                           [key](const auto& s) { return s.get() == key; });
                    if (it == state->playing.end()) return;
                    done = std::move(*it);
                    state->playing.erase(it);
                }
            });
        });
        return true;
    } catch (const std::exception& failure) {
        vlog(VLogLevel::warning, "{}", std::string("SystemSoundPlayer: Could not play ") + file.filename().string() + ": " +
                                failure.what());
        return false;
    }
}

std::size_t SystemSoundPlayer::playingCount() const {
    std::lock_guard guard(state_->lock);
    return state_->playing.size();
}

} // namespace voxlet
