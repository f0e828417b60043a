#include "VoxletCore/Audio/AudioPlayerNode.hpp"

#include "Concurrency/MainActor.hpp"
#include "VoxletCore/Platform/PulseAudioContext.hpp"

#include <vector>

namespace voxlet {

AudioPlayerNode::AudioPlayerNode() = default;

AudioPlayerNode::~AudioPlayerNode() { stop(); }

bool AudioPlayerNode::isPlaying() const {
    std::lock_guard guard(lock_);
    return playing_;
}

void AudioPlayerNode::play() {
    {
        std::lock_guard guard(lock_);
        playing_ = true;
    }
    pump();
}

void AudioPlayerNode::pause() {
    std::lock_guard guard(lock_);
    playing_ = false;
}

void AudioPlayerNode::stop() {
    std::deque<Scheduled> dropped;
    std::shared_ptr<PulsePlaybackStream> output;
    {
        std::lock_guard guard(lock_);
        playing_ = false;
        dropped.swap(queue_);
        output = output_;
    }
    if (output) output->flush();
    for (auto& entry : dropped) completeOnMainActor(std::move(entry.completion));
}

void AudioPlayerNode::scheduleBuffer(std::shared_ptr<const AudioPCMBuffer> buffer, Completion completion) {
    {
        std::lock_guard guard(lock_);
        queue_.push_back({std::move(buffer), std::move(completion)});
    }
    pump();
}

void AudioPlayerNode::schedulePlaybackBuffer(std::shared_ptr<const AudioPCMBuffer> buffer, Completion completion) {
    // The stream reports a buffer only once the server has played it, so
    // both forms complete at that point.
    scheduleBuffer(std::move(buffer), std::move(completion));
}

void AudioPlayerNode::setOutput(std::shared_ptr<PulsePlaybackStream> output, std::uint32_t channels) {
    std::shared_ptr<PulsePlaybackStream> previous;
    {
        std::lock_guard guard(lock_);
        previous = std::move(output_);
        output_ = std::move(output);
        outputChannels_ = channels;
    }
    // What the old stream still held completes as it goes.
    previous.reset();
    pump();
}

void AudioPlayerNode::pump() {
    std::deque<Scheduled> ready;
    std::shared_ptr<PulsePlaybackStream> output;
    std::uint32_t channels = 0;
    {
        std::lock_guard guard(lock_);
        if (!playing_ || !output_) return;
        ready.swap(queue_);
        output = output_;
        channels = outputChannels_;
    }
    for (auto& entry : ready) {
        const auto& buffer = entry.buffer;
        if (!buffer || buffer->frameLength() == 0 || channels == 0) {
            completeOnMainActor(std::move(entry.completion));
            continue;
        }
        // Interleave into the stream's channel count; a mono buffer goes to
        // every channel, further source channels beyond the stream's are left out.
        const std::uint32_t frames = buffer->frameLength();
        const std::uint32_t sourceChannels = buffer->format().channelCount;
        std::vector<float> interleaved(static_cast<std::size_t>(frames) * channels);
        for (std::uint32_t f = 0; f < frames; ++f) {
            for (std::uint32_t c = 0; c < channels; ++c) {
                const std::uint32_t from = sourceChannels == 1 ? 0 : (c < sourceChannels ? c : sourceChannels - 1);
                interleaved[static_cast<std::size_t>(f) * channels + c] = buffer->channel(from)[f];
            }
        }
        auto completion = std::move(entry.completion);
        output->write(interleaved.data(), frames,
                      [completion = std::move(completion)]() mutable { completeOnMainActor(std::move(completion)); });
    }
}

void AudioPlayerNode::completeOnMainActor(Completion completion) {
    if (!completion) return;
    concurrency::MainActor::executor().post(std::move(completion));
}

} // namespace voxlet
