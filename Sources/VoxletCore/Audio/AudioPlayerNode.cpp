#include "VoxletCore/Audio/AudioPlayerNode.hpp"

#include "Concurrency/MainActor.hpp"
#include "VoxletCore/Audio/TimePitchStretcher.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <stdexcept>
#include <mutex>
#include <utility>
#include <vector>

namespace voxlet {

namespace {

using Completion = AudioPlayerNodeProtocol::Completion;

void completeOnMainActor(Completion completion) {
    if (!completion) return;
    concurrency::MainActor::executor().post(std::move(completion));
}

std::function<void()> onMainActor(Completion completion) {
    if (!completion) return {};
    return [completion = std::move(completion)]() mutable { completeOnMainActor(std::move(completion)); };
}

// The unit's values as the stretcher takes them: a rate within [1/32, 32]
// (1 when it is not a number) and a pitch in cents within four octaves.
float usableRate(float rate) { return std::isnan(rate) ? 1.0f : std::clamp(rate, 1.0f / 32.0f, 32.0f); }
float usablePitch(float cents) { return std::isnan(cents) ? 0.0f : std::clamp(cents, -4800.0f, 4800.0f); }

// Frames handed to the stretcher at a time.
constexpr std::size_t stretchBlockFrames = 1024;

} // namespace

struct AudioPlayerNode::Core {
    struct Scheduled {
        std::shared_ptr<const AudioPCMBuffer> buffer;
        Completion completion;
        std::uint32_t consumed = 0;
    };
    // A buffer wholly handed to the stretcher, waiting for its last frame
    // to come out: at `target` frames of the stretcher's output.
    struct Awaiting {
        double target;
        Completion completion;
    };

    mutable std::mutex lock;
    bool playing = false;
    std::shared_ptr<PulsePlaybackStream> output;
    AudioFormat format;
    const TimePitchUnit* timePitch = nullptr;
    std::deque<Scheduled> queue;
    RenderTap tap;
    // Runs when the first frame of audio handed out after it was set is played.
    Completion firstFramePlayed;

    std::unique_ptr<TimePitchStretcher> stretcher;
    float stretcherRate = 1.0f;
    float stretcherPitch = 0.0f;
    double fedOutputFrames = 0;     // the output the input fed so far makes at its rates
    std::uint64_t retrieved = 0;    // output frames taken so far
    std::deque<Awaiting> awaiting;
    std::vector<float> block;       // one block of input, interleaved

    // The fills of the stream wired last count; one of an older stream
    // finds nothing.
    std::uint64_t generation = 0;
    // The audio handed to the stream lately, interleaved, so what the
    // stream takes back (a pause, queued but not yet heard) can be given
    // again: at most a second of it.
    std::deque<float> history;
    // Audio taken back, handed out again before anything else, with the
    // marks (completions) it carries.
    std::vector<float> replay;
    std::size_t replayAt = 0; // frames of `replay` handed out again
    std::deque<PulseAudioContext::PlaybackMark> replayMarks; // frame counted from the start of `replay`

    // With the lock held. The next input frame of channel `c`, mono buffers
    // going to every channel and surplus source channels left out.
    static float sample(const AudioPCMBuffer& buffer, std::uint32_t frame, std::uint32_t channel) {
        const std::uint32_t sources = buffer.format().channelCount;
        const std::uint32_t from = sources == 1 ? 0 : std::min(channel, sources - 1);
        return buffer.channel(from)[frame];
    }

    static bool isEmpty(const Scheduled& entry) { return !entry.buffer || entry.buffer->frameLength() == 0; }

    std::size_t replayFrames() const {
        return format.channelCount == 0 ? 0 : replay.size() / format.channelCount - replayAt;
    }

    // Forgets what was handed out; the completions of what was taken back
    // run as it is dropped.
    std::vector<Completion> dropReplay() {
        std::vector<Completion> dropped;
        for (auto& mark : replayMarks) dropped.push_back(std::move(mark.played));
        replayMarks.clear();
        replay.clear();
        replayAt = 0;
        history.clear();
        return dropped;
    }

    // With the lock held. The last `frames` frames handed out come back:
    // they go out again first, with their marks.
    void takeBack(std::uint32_t frames, std::vector<PulseAudioContext::PlaybackMark> marks) {
        const std::size_t channels = format.channelCount;
        const std::size_t count = channels == 0 ? 0 : std::min<std::size_t>(frames, history.size() / channels);
        std::vector<float> again(history.end() - static_cast<std::ptrdiff_t>(count * channels), history.end());
        history.erase(history.end() - static_cast<std::ptrdiff_t>(count * channels), history.end());
        again.insert(again.end(), replay.begin() + static_cast<std::ptrdiff_t>(replayAt * channels), replay.end());
        std::deque<PulseAudioContext::PlaybackMark> againMarks;
        for (auto& mark : marks) {
            againMarks.push_back({static_cast<std::uint32_t>(std::min<std::size_t>(mark.frame, count)),
                                  std::move(mark.played), mark.confirmed});
        }
        for (auto& mark : replayMarks) {
            const std::size_t at = mark.frame > replayAt ? mark.frame - replayAt : 0;
            againMarks.push_back({static_cast<std::uint32_t>(count + at), std::move(mark.played), mark.confirmed});
        }
        replay = std::move(again);
        replayAt = 0;
        replayMarks = std::move(againMarks);
    }

    // With the lock held: what was taken back, first. Answers the frames filled.
    std::uint32_t copyReplay(float* out, std::uint32_t frames, std::vector<PulseAudioContext::PlaybackMark>& marks) {
        const std::size_t channels = format.channelCount;
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(replayFrames(), frames));
        std::copy_n(replay.begin() + static_cast<std::ptrdiff_t>(replayAt * channels), count * channels, out);
        const std::size_t end = replayAt + count;
        while (!replayMarks.empty() && replayMarks.front().frame <= end) {
            const std::size_t at = replayMarks.front().frame > replayAt ? replayMarks.front().frame - replayAt : 0;
            marks.push_back({static_cast<std::uint32_t>(at), std::move(replayMarks.front().played),
                             replayMarks.front().confirmed});
            replayMarks.pop_front();
        }
        replayAt = end;
        if (replayFrames() == 0) {
            replay.clear();
            replayAt = 0;
        }
        return count;
    }

    void remember(const float* out, std::uint32_t frames) {
        const std::size_t samples = static_cast<std::size_t>(frames) * format.channelCount;
        history.insert(history.end(), out, out + samples);
        const std::size_t limit = static_cast<std::size_t>(std::llround(format.sampleRate)) * format.channelCount;
        if (history.size() > limit) history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(limit));
    }

    // Drops the stretcher; what waited for its output is lost with it.
    std::vector<Completion> dropStretcher() {
        std::vector<Completion> dropped;
        for (auto& entry : awaiting) dropped.push_back(std::move(entry.completion));
        awaiting.clear();
        stretcher.reset();
        return dropped;
    }

    // Straight from the queue: bit for bit, with no delay. Answers the frames filled.
    std::uint32_t copyDirect(float* out, std::uint32_t frames, std::vector<PulseAudioContext::PlaybackMark>& marks) {
        const std::uint32_t channels = format.channelCount;
        std::uint32_t written = 0;
        while (written < frames && !queue.empty()) {
            auto& entry = queue.front();
            if (isEmpty(entry)) {
                marks.push_back({written, onMainActor(std::move(entry.completion))});
                queue.pop_front();
                continue;
            }
            const AudioPCMBuffer& buffer = *entry.buffer;
            const std::uint32_t count = std::min(buffer.frameLength() - entry.consumed, frames - written);
            for (std::uint32_t f = 0; f < count; ++f) {
                for (std::uint32_t c = 0; c < channels; ++c) {
                    out[static_cast<std::size_t>(written + f) * channels + c] = sample(buffer, entry.consumed + f, c);
                }
            }
            entry.consumed += count;
            written += count;
            if (entry.consumed == buffer.frameLength()) {
                marks.push_back({written, onMainActor(std::move(entry.completion))});
                queue.pop_front();
            }
        }
        return written;
    }

    // False when the stream's format is one the stretcher cannot take
    // (more channels than it handles): the audio then plays unchanged.
    bool startStretcher() {
        try {
            stretcher = std::make_unique<TimePitchStretcher>(format.sampleRate, format.channelCount);
        } catch (const std::invalid_argument&) {
            return false;
        }
        // Its output lines up with its input from the first frame: there is
        // no start delay to drop.
        stretcherRate = 1.0f;
        stretcherPitch = 0.0f;
        fedOutputFrames = 0;
        retrieved = 0;
        return true;
    }

    // Hands the stretcher one block of input, silence where the queue runs out.
    void feedStretcher(float rate) {
        const std::uint32_t channels = format.channelCount;
        const std::size_t count = stretchBlockFrames;
        block.assign(count * channels, 0.0f);
        std::size_t filled = 0;
        while (filled < count && !queue.empty()) {
            auto& entry = queue.front();
            if (!isEmpty(entry)) {
                const AudioPCMBuffer& buffer = *entry.buffer;
                const auto take = static_cast<std::uint32_t>(
                    std::min<std::size_t>(buffer.frameLength() - entry.consumed, count - filled));
                for (std::uint32_t f = 0; f < take; ++f) {
                    for (std::uint32_t c = 0; c < channels; ++c) {
                        block[(filled + f) * channels + c] = sample(buffer, entry.consumed + f, c);
                    }
                }
                entry.consumed += take;
                filled += take;
                if (entry.consumed < buffer.frameLength()) break;
            }
            awaiting.push_back({fedOutputFrames + static_cast<double>(filled) / rate, std::move(entry.completion)});
            queue.pop_front();
        }
        stretcher->put(block.data(), static_cast<std::uint32_t>(count));
        fedOutputFrames += static_cast<double>(count) / rate;
    }

    // Through the stretcher until its output holds the last scheduled frame;
    // answers the frames filled.
    std::uint32_t stretchInto(float* out, std::uint32_t frames, float rate, float pitch,
                              std::vector<PulseAudioContext::PlaybackMark>& marks) {
        if (!stretcher && !startStretcher()) return copyDirect(out, frames, marks);
        if (rate != stretcherRate) {
            stretcher->setRate(rate);
            stretcherRate = rate;
        }
        if (pitch != stretcherPitch) {
            stretcher->setPitchCents(pitch);
            stretcherPitch = pitch;
        }
        const std::uint32_t channels = format.channelCount;
        std::uint32_t written = 0;
        while (written < frames && !(queue.empty() && awaiting.empty())) {
            const std::uint32_t available = stretcher->available();
            if (available == 0) {
                feedStretcher(rate);
                continue;
            }
            const auto want = std::min<std::uint32_t>(available, frames - written);
            float* into = out + static_cast<std::size_t>(written) * channels;
            std::uint32_t count = stretcher->receive(into, want);
            if (count == 0) break;
            const double end = static_cast<double>(retrieved + count);
            std::uint32_t lastAt = count;
            while (!awaiting.empty() && awaiting.front().target <= end) {
                const double within = std::ceil(awaiting.front().target) - static_cast<double>(retrieved);
                lastAt = static_cast<std::uint32_t>(std::clamp(within, 0.0, static_cast<double>(count)));
                marks.push_back({written + lastAt, onMainActor(std::move(awaiting.front().completion))});
                awaiting.pop_front();
            }
            // Past the last scheduled frame the stretcher only rings out the
            // silence it was fed; it is dropped with the stretcher, and the
            // stream pads from there with its own silence.
            if (queue.empty() && awaiting.empty()) {
                std::fill(into + static_cast<std::size_t>(lastAt) * channels,
                          into + static_cast<std::size_t>(count) * channels, 0.0f);
                count = lastAt;
            }
            retrieved += count;
            written += count;
        }
        return written;
    }

    // The next `frames` frames of the player: what was taken back, then its
    // scheduled audio; answers how many it filled (none while it is
    // paused). The stream pads the rest with silence.
    std::uint32_t fill(std::uint64_t fillGeneration, AudioFormat streamFormat, float* out, std::uint32_t frames,
                       std::vector<PulseAudioContext::PlaybackMark>& marks) {
        std::lock_guard guard(lock);
        std::uint32_t filled = 0;
        const std::size_t firstMark = marks.size();
        if (playing && fillGeneration == generation && streamFormat == format && format.channelCount > 0) {
            filled = copyReplay(out, frames, marks);
            const float rate = timePitch ? usableRate(timePitch->rate.load()) : 1.0f;
            const float pitch = timePitch ? usablePitch(timePitch->pitch.load()) : 0.0f;
            const bool identity = rate == 1.0f && pitch == 0.0f;
            if (filled < frames) {
                const std::uint32_t replayed = filled;
                const std::size_t first = marks.size();
                float* rest = out + static_cast<std::size_t>(replayed) * format.channelCount;
                filled += !stretcher && identity ? copyDirect(rest, frames - replayed, marks)
                                                 : stretchInto(rest, frames - replayed, rate, pitch, marks);
                for (std::size_t m = first; m < marks.size(); ++m) marks[m].frame += replayed;
            }
            // Once it holds nothing of ours the stretcher starts afresh with
            // the next audio, so no silence of its own comes in front of it.
            if (stretcher && queue.empty() && awaiting.empty()) stretcher.reset();
            if (filled > 0 && firstFramePlayed) {
                // The server's own word, not libpulse's estimate of its clock:
                // a server that stands still must not count as playing.
                marks.insert(marks.begin() + static_cast<std::ptrdiff_t>(firstMark),
                             {0, onMainActor(std::move(firstFramePlayed)), true});
                firstFramePlayed = nullptr;
            }
            remember(out, filled);
        }
        if (tap) tap(out, frames, streamFormat.channelCount);
        return filled;
    }
};

AudioPlayerNode::AudioPlayerNode() : core_(std::make_shared<Core>()) {}

AudioPlayerNode::~AudioPlayerNode() {
    stop();
    setOutput(nullptr, {});
}

bool AudioPlayerNode::isPlaying() const {
    std::lock_guard guard(core_->lock);
    return core_->playing;
}

void AudioPlayerNode::play() {
    {
        std::lock_guard guard(core_->lock);
        core_->playing = true;
    }
    kick();
}

void AudioPlayerNode::kick() {
    std::shared_ptr<PulsePlaybackStream> output;
    {
        std::lock_guard guard(core_->lock);
        if (!core_->playing) return;
        output = core_->output;
    }
    if (output) output->kick();
}

void AudioPlayerNode::pause() {
    std::shared_ptr<PulsePlaybackStream> output;
    {
        std::lock_guard guard(core_->lock);
        core_->playing = false;
        output = core_->output;
    }
    // What the server has not read yet comes back, so the pause is heard
    // at once and resuming loses nothing.
    if (output) output->takeBack();
}

void AudioPlayerNode::stop() {
    std::deque<Core::Scheduled> dropped;
    std::vector<Completion> stretched;
    std::vector<Completion> replayed;
    Completion unplayed;
    std::shared_ptr<PulsePlaybackStream> output;
    {
        std::lock_guard guard(core_->lock);
        core_->playing = false;
        unplayed = std::move(core_->firstFramePlayed);
        core_->firstFramePlayed = nullptr;
        dropped.swap(core_->queue);
        stretched = core_->dropStretcher();
        replayed = core_->dropReplay();
        output = core_->output;
    }
    if (output) output->flush();
    for (auto& completion : replayed) {
        if (completion) completion();
    }
    for (auto& completion : stretched) completeOnMainActor(std::move(completion));
    for (auto& entry : dropped) completeOnMainActor(std::move(entry.completion));
    completeOnMainActor(std::move(unplayed));
}

void AudioPlayerNode::scheduleBuffer(std::shared_ptr<const AudioPCMBuffer> buffer, Completion completion) {
    {
        std::lock_guard guard(core_->lock);
        core_->queue.push_back({std::move(buffer), std::move(completion), 0});
    }
    kick();
}

void AudioPlayerNode::schedulePlaybackBuffer(std::shared_ptr<const AudioPCMBuffer> buffer, Completion completion) {
    // The stream reports a buffer only once the server has played it, so
    // both forms complete at that point.
    scheduleBuffer(std::move(buffer), std::move(completion));
}

void AudioPlayerNode::notifyOnFirstFramePlayed(Completion played) {
    Completion replaced;
    {
        std::lock_guard guard(core_->lock);
        replaced = std::exchange(core_->firstFramePlayed, std::move(played));
    }
    completeOnMainActor(std::move(replaced));
}

PulseAudioContext::PlaybackFill AudioPlayerNode::renderer(AudioFormat format) {
    std::weak_ptr<Core> weak = core_;
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(core_->lock);
        generation = ++core_->generation;
    }
    return [weak, format, generation](float* interleaved, std::uint32_t frames,
                                      std::vector<PulseAudioContext::PlaybackMark>& marks) -> std::uint32_t {
        auto core = weak.lock();
        return core ? core->fill(generation, format, interleaved, frames, marks) : 0;
    };
}

PulseAudioContext::PlaybackTakeBack AudioPlayerNode::takeBacker() {
    std::weak_ptr<Core> weak = core_;
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(core_->lock);
        generation = core_->generation;
    }
    return [weak, generation](std::uint32_t frames, std::vector<PulseAudioContext::PlaybackMark> marks) {
        auto core = weak.lock();
        if (core) {
            std::lock_guard guard(core->lock);
            if (core->generation == generation && core->output) {
                core->takeBack(frames, std::move(marks));
                return;
            }
        }
        // Nothing to give them again to: the stream that took them is going.
        for (auto& mark : marks) {
            if (mark.played) mark.played();
        }
    };
}

void AudioPlayerNode::setOutput(std::shared_ptr<PulsePlaybackStream> output, AudioFormat format) {
    std::shared_ptr<PulsePlaybackStream> previous;
    std::vector<Completion> stretched;
    {
        std::lock_guard guard(core_->lock);
        previous = std::move(core_->output);
        core_->output = std::move(output);
        core_->format = core_->output ? format : AudioFormat{};
        stretched = core_->dropStretcher();
        for (auto& completion : core_->dropReplay()) stretched.push_back(std::move(completion));
    }
    // What the old stream still held completes as it goes.
    previous.reset();
    for (auto& completion : stretched) completeOnMainActor(std::move(completion));
    kick();
}

void AudioPlayerNode::setTimePitch(const TimePitchUnit* unit) {
    std::lock_guard guard(core_->lock);
    core_->timePitch = unit;
}

void AudioPlayerNode::setRenderTap(RenderTap tap) {
    std::lock_guard guard(core_->lock);
    core_->tap = std::move(tap);
}

} // namespace voxlet
