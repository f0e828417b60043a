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
    concurrency::MainActor::post(std::move(completion));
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
    using Played = std::function<void()>;
    // A buffer to hand out, and what runs once its last frame is heard
    // (already bound for the main actor, or a stream's own mark).
    struct Scheduled {
        std::shared_ptr<const AudioPCMBuffer> buffer;
        Played played;
        bool confirmed = false;
        std::uint32_t consumed = 0;
    };
    // A buffer wholly handed to the stretcher, waiting for its last frame
    // to come out: at `target` frames of the stretcher's output, which is
    // `input` frames of the input handed out.
    struct Awaiting {
        double target;
        std::uint64_t input;
        Played played;
        bool confirmed = false;
    };
    // From output frame `output` on (counted over all that was handed
    // out), the output is made from input frame `input` on at `ratio`
    // input frames per output frame.
    struct Span {
        double output;
        double input;
        double ratio;
    };

    mutable std::mutex lock;
    bool playing = false;
    std::shared_ptr<PulsePlaybackStream> output;
    AudioFormat format;
    TimePitchUnit* timePitch = nullptr;
    std::deque<Scheduled> queue;
    RenderTap tap;
    // Runs when the first frame of audio handed out after it was set is played.
    Completion firstFramePlayed;

    std::unique_ptr<TimePitchStretcher> stretcher;
    float stretcherRate = 1.0f;
    float stretcherPitch = 0.0f;
    double fedOutputFrames = 0;     // the output the input fed so far makes at its rates
    std::uint64_t retrieved = 0;    // output frames taken so far
    std::uint64_t stretcherStart = 0; // the output frame its first output is
    std::deque<Awaiting> awaiting;
    std::vector<float> block;       // one block of input, interleaved

    // The fills of the stream wired last count; one of an older stream
    // finds nothing.
    std::uint64_t generation = 0;
    // What was handed out lately, so what the stream takes back (a pause,
    // a remake at a new rate: queued but not yet heard) goes back to the
    // queue as the input it was made from, and is made again from there:
    // the input taken from the queue (interleaved, a few seconds of it,
    // ending at frame `consumedInput`) and how the output was made from it.
    std::uint64_t handedOut = 0;
    std::uint64_t consumedInput = 0;
    std::deque<float> input;
    std::deque<Span> spans;
    // A buffer to take out of the queue as what the stream holds comes back.
    const AudioPCMBuffer* withdrawing = nullptr;
    bool withdrew = false;
    std::vector<Played> withdrawn; // their completions, dropped outside the lock

    // With the lock held. The next input frame of channel `c`, mono buffers
    // going to every channel and surplus source channels left out.
    static float sample(const AudioPCMBuffer& buffer, std::uint32_t frame, std::uint32_t channel) {
        const std::uint32_t sources = buffer.format().channelCount;
        const std::uint32_t from = sources == 1 ? 0 : std::min(channel, sources - 1);
        return buffer.channel(from)[frame];
    }

    static bool isEmpty(const Scheduled& entry) { return !entry.buffer || entry.buffer->frameLength() == 0; }

    // With the lock held: `frames` input frames of `entry` are taken from
    // the queue into `into` (interleaved), and remembered.
    void take(Scheduled& entry, std::uint32_t frames, float* into) {
        const std::uint32_t channels = format.channelCount;
        for (std::uint32_t f = 0; f < frames; ++f) {
            for (std::uint32_t c = 0; c < channels; ++c) {
                into[static_cast<std::size_t>(f) * channels + c] = sample(*entry.buffer, entry.consumed + f, c);
            }
        }
        input.insert(input.end(), into, into + static_cast<std::size_t>(frames) * channels);
        entry.consumed += frames;
        consumedInput += frames;
    }

    void noteSpan(double outputFrame, double ratio) {
        if (!spans.empty() && spans.back().output >= outputFrame) spans.pop_back();
        spans.push_back({outputFrame, static_cast<double>(consumedInput), ratio});
    }

    // Keeps a few seconds of input (a second of output at the fastest
    // rate is more than any stream queues) and the spans that reach it.
    void forgetOld() {
        const std::size_t channels = std::max<std::uint32_t>(1, format.channelCount);
        const auto limit = static_cast<std::size_t>(std::llround(4 * format.sampleRate)) * channels;
        if (input.size() > limit) input.erase(input.begin(), input.end() - static_cast<std::ptrdiff_t>(limit));
        const double oldest = static_cast<double>(consumedInput - input.size() / channels);
        while (spans.size() > 1 && spans[1].input <= oldest) spans.pop_front();
    }

    // The input frame output frame `frame` was made from.
    std::uint64_t inputAt(std::uint64_t frame) const {
        const std::size_t channels = std::max<std::uint32_t>(1, format.channelCount);
        const double oldest = static_cast<double>(consumedInput - input.size() / channels);
        const double at = static_cast<double>(frame);
        double from = oldest;
        for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
            if (span->output > at) continue;
            from = span->input + (at - span->output) * span->ratio;
            if (span != spans.rbegin()) from = std::min(from, std::prev(span)->input);
            break;
        }
        return static_cast<std::uint64_t>(std::llround(std::clamp(from, oldest, static_cast<double>(consumedInput))));
    }

    // With the lock held. The last `frames` frames handed out come back with
    // their marks: the input they were made from goes back to the front of
    // the queue, each mark at the input frame it was made from, and the
    // stretcher starts again from there (at the rate of then). The buffer
    // the queue was taking from gets back what it gave; only buffers handed
    // out whole come back as copies.
    void takeBack(std::uint32_t frames, std::vector<PulseAudioContext::PlaybackMark> marks) {
        const std::size_t channels = format.channelCount;
        if (channels == 0) return;
        const std::uint64_t from = handedOut - std::min<std::uint64_t>(frames, handedOut);
        const std::uint64_t start = inputAt(from);
        const std::uint64_t oldest = consumedInput - input.size() / channels;
        // Where the buffer at the front of the queue began: no mark lies past it.
        const bool begun = !queue.empty() && !isEmpty(queue.front()) && queue.front().consumed > 0;
        const std::uint64_t boundary =
            begun ? consumedInput - std::min<std::uint64_t>(queue.front().consumed, consumedInput) : consumedInput;
        const std::uint64_t lastMark = std::max(start, boundary);
        struct Placed {
            std::uint64_t at;
            Played played;
            bool confirmed;
        };
        std::vector<Placed> placed;
        for (auto& mark : marks) {
            placed.push_back({std::clamp(inputAt(from + mark.frame), start, lastMark), std::move(mark.played), mark.confirmed});
        }
        for (auto& entry : awaiting) {
            placed.push_back({std::clamp(entry.input, start, lastMark), std::move(entry.played), entry.confirmed});
        }
        awaiting.clear();
        stretcher.reset();
        std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.at < b.at; });
        // Copies of the input in [start, lastMark), in pieces that end at the marks.
        std::deque<Scheduled> again;
        std::uint64_t at = start;
        auto piece = [&](std::uint64_t to, Played played, bool confirmed) {
            std::shared_ptr<AudioPCMBuffer> buffer;
            if (to > at) {
                const auto count = static_cast<std::uint32_t>(to - at);
                buffer = AudioPCMBuffer::make(AudioFormat{format.sampleRate, format.channelCount}, count);
                buffer->setFrameLength(count);
                const auto first = input.begin() + static_cast<std::ptrdiff_t>((at - oldest) * channels);
                for (std::uint32_t f = 0; f < count; ++f) {
                    for (std::size_t c = 0; c < channels; ++c) buffer->channel(c)[f] = first[f * channels + c];
                }
            }
            again.push_back({std::move(buffer), std::move(played), confirmed, 0});
            at = to;
        };
        for (auto& mark : placed) piece(mark.at, std::move(mark.played), mark.confirmed);
        if (at < lastMark) piece(lastMark, nullptr, false);
        if (begun) queue.front().consumed -= static_cast<std::uint32_t>(consumedInput - lastMark);
        for (auto entry = again.rbegin(); entry != again.rend(); ++entry) queue.push_front(std::move(*entry));
        input.erase(input.begin() + static_cast<std::ptrdiff_t>((start - oldest) * channels), input.end());
        consumedInput = start;
        handedOut = from;
        while (!spans.empty() && spans.back().output >= static_cast<double>(from)) spans.pop_back();
        if (withdrawing) withdrew = withdrawUnstarted(*withdrawing);
    }

    // With the lock held: takes `buffer` out of the queue when none of it
    // has been handed out; its completion will never run.
    bool withdrawUnstarted(const AudioPCMBuffer& buffer) {
        for (auto entry = queue.begin(); entry != queue.end(); ++entry) {
            if (entry->buffer.get() != &buffer) continue;
            if (entry->consumed > 0) return false;
            withdrawn.push_back(std::move(entry->played));
            queue.erase(entry);
            return true;
        }
        return false;
    }

    // Forgets what was handed out.
    void forgetHandedOut() {
        input.clear();
        spans.clear();
    }

    // Drops the stretcher; what waited for its output is lost with it.
    std::vector<Played> dropStretcher() {
        std::vector<Played> dropped;
        for (auto& entry : awaiting) dropped.push_back(std::move(entry.played));
        awaiting.clear();
        stretcher.reset();
        return dropped;
    }

    // Straight from the queue: bit for bit, with no delay. Answers the frames filled.
    std::uint32_t copyDirect(float* out, std::uint32_t frames, std::vector<PulseAudioContext::PlaybackMark>& marks) {
        const std::uint32_t channels = format.channelCount;
        noteSpan(static_cast<double>(handedOut), 1.0);
        std::uint32_t written = 0;
        while (written < frames && !queue.empty()) {
            auto& entry = queue.front();
            if (!isEmpty(entry)) {
                const auto count = std::min(entry.buffer->frameLength() - entry.consumed, frames - written);
                take(entry, count, out + static_cast<std::size_t>(written) * channels);
                written += count;
                if (entry.consumed < entry.buffer->frameLength()) continue;
            }
            marks.push_back({written, std::move(entry.played), entry.confirmed});
            queue.pop_front();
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
        stretcherStart = handedOut;
        return true;
    }

    // Hands the stretcher one block of input, silence where the queue runs out.
    void feedStretcher(float rate) {
        const std::uint32_t channels = format.channelCount;
        const std::size_t count = stretchBlockFrames;
        block.assign(count * channels, 0.0f);
        noteSpan(static_cast<double>(stretcherStart) + fedOutputFrames, rate);
        std::size_t filled = 0;
        while (filled < count && !queue.empty()) {
            auto& entry = queue.front();
            if (!isEmpty(entry)) {
                const auto frames = static_cast<std::uint32_t>(
                    std::min<std::size_t>(entry.buffer->frameLength() - entry.consumed, count - filled));
                take(entry, frames, block.data() + filled * channels);
                filled += frames;
                if (entry.consumed < entry.buffer->frameLength()) break;
            }
            awaiting.push_back({fedOutputFrames + static_cast<double>(filled) / rate, consumedInput,
                                std::move(entry.played), entry.confirmed});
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
                marks.push_back({written + lastAt, std::move(awaiting.front().played), awaiting.front().confirmed});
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

    // The next `frames` frames of the player, its scheduled audio (what was
    // taken back first); answers how many it filled (none while it is
    // paused). The stream pads the rest with silence.
    std::uint32_t fill(std::uint64_t fillGeneration, AudioFormat streamFormat, float* out, std::uint32_t frames,
                       std::vector<PulseAudioContext::PlaybackMark>& marks) {
        std::lock_guard guard(lock);
        std::uint32_t filled = 0;
        const std::size_t firstMark = marks.size();
        if (playing && fillGeneration == generation && streamFormat == format && format.channelCount > 0) {
            const float rate = timePitch ? usableRate(timePitch->rate.load()) : 1.0f;
            const float pitch = timePitch ? usablePitch(timePitch->pitch.load()) : 0.0f;
            const bool identity = rate == 1.0f && pitch == 0.0f;
            filled = !stretcher && identity ? copyDirect(out, frames, marks) : stretchInto(out, frames, rate, pitch, marks);
            handedOut += filled;
            forgetOld();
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

void AudioPlayerNode::remakeQueued(Core& core) {
    std::shared_ptr<PulsePlaybackStream> output;
    {
        std::lock_guard guard(core.lock);
        if (!core.playing) return;
        output = core.output;
    }
    if (output) output->remakeAhead();
}

bool AudioPlayerNode::withdraw(const AudioPCMBuffer& buffer) {
    std::shared_ptr<PulsePlaybackStream> output;
    {
        std::lock_guard guard(core_->lock);
        core_->withdrawing = &buffer;
        core_->withdrew = false;
        if (core_->playing) output = core_->output;
    }
    // What the stream holds beyond its margin comes back first, so a buffer
    // queued there but not yet heard can still go.
    if (output) output->remakeAhead();
    std::vector<Core::Played> dropped;
    bool withdrew = false;
    {
        std::lock_guard guard(core_->lock);
        core_->withdrawing = nullptr;
        withdrew = core_->withdrew || core_->withdrawUnstarted(buffer);
        dropped.swap(core_->withdrawn);
    }
    return withdrew;
}

void AudioPlayerNode::stop() {
    std::deque<Core::Scheduled> dropped;
    std::vector<Core::Played> stretched;
    Completion unplayed;
    std::shared_ptr<PulsePlaybackStream> output;
    {
        std::lock_guard guard(core_->lock);
        core_->playing = false;
        unplayed = std::move(core_->firstFramePlayed);
        core_->firstFramePlayed = nullptr;
        dropped.swap(core_->queue);
        stretched = core_->dropStretcher();
        core_->forgetHandedOut();
        output = core_->output;
    }
    // What the stream still holds completes as it is dropped; what it took
    // back is in the queue by now.
    if (output) output->flush();
    {
        std::lock_guard guard(core_->lock);
        for (auto& entry : core_->queue) dropped.push_back(std::move(entry));
        core_->queue.clear();
        for (auto& played : core_->dropStretcher()) stretched.push_back(std::move(played));
        core_->forgetHandedOut();
    }
    for (auto& played : stretched) {
        if (played) played();
    }
    for (auto& entry : dropped) {
        if (entry.played) entry.played();
    }
    completeOnMainActor(std::move(unplayed));
}

void AudioPlayerNode::scheduleBuffer(std::shared_ptr<const AudioPCMBuffer> buffer, Completion completion) {
    {
        std::lock_guard guard(core_->lock);
        core_->queue.push_back({std::move(buffer), onMainActor(std::move(completion)), false, 0});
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
    std::vector<Core::Played> stretched;
    {
        std::lock_guard guard(core_->lock);
        previous = std::move(core_->output);
        core_->output = std::move(output);
        core_->format = core_->output ? format : AudioFormat{};
        stretched = core_->dropStretcher();
        core_->forgetHandedOut();
    }
    // What the old stream still held completes as it goes.
    previous.reset();
    for (auto& played : stretched) {
        if (played) played();
    }
    kick();
}

void AudioPlayerNode::setTimePitch(TimePitchUnit* unit) {
    TimePitchUnit* previous = nullptr;
    {
        std::lock_guard guard(core_->lock);
        previous = core_->timePitch;
        core_->timePitch = unit;
    }
    if (previous && previous != unit) previous->setObserver(nullptr);
    if (!unit) return;
    // A new rate or pitch is heard at once: what is queued is made again.
    unit->setObserver([weak = std::weak_ptr<Core>(core_)] {
        if (auto core = weak.lock()) remakeQueued(*core);
    });
}

void AudioPlayerNode::setRenderTap(RenderTap tap) {
    std::lock_guard guard(core_->lock);
    core_->tap = std::move(tap);
}

} // namespace voxlet
