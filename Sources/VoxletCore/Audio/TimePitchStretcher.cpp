#include "VoxletCore/Audio/TimePitchStretcher.hpp"

#include <SoundTouch.h>

#include <cmath>
#include <stdexcept>

namespace voxlet {

namespace {

// The engine's tuning for speech: sequences of 40 ms joined over 8 ms, each
// join sought within 15 ms. Its default, tuned for music, comes within
// 0.2 dB of it at slow rates but leaves speech stretched to twice the speed
// and back about 1 dB further from the original (the log-spectral distance
// of Benchmarks/Synthesis/StretchBenchmarks).
constexpr int sequenceMilliseconds = 40;
constexpr int seekWindowMilliseconds = 15;
constexpr int overlapMilliseconds = 8;

} // namespace

struct TimePitchStretcher::Impl {
    soundtouch::SoundTouch engine;
};

TimePitchStretcher::TimePitchStretcher(double sampleRate, std::uint32_t channels) : impl_(std::make_unique<Impl>()) {
    if (!std::isfinite(sampleRate) || sampleRate < 1.0 || sampleRate > 4.0e9) {
        throw std::invalid_argument("TimePitchStretcher: unusable sample rate");
    }
    if (channels == 0 || channels > maximumChannels) {
        throw std::invalid_argument("TimePitchStretcher: unusable channel count");
    }
    auto& engine = impl_->engine;
    engine.setSampleRate(static_cast<unsigned>(std::llround(sampleRate)));
    engine.setChannels(channels);
    engine.setSetting(SETTING_SEQUENCE_MS, sequenceMilliseconds);
    engine.setSetting(SETTING_SEEKWINDOW_MS, seekWindowMilliseconds);
    engine.setSetting(SETTING_OVERLAP_MS, overlapMilliseconds);
    // Freshly made, the engine's resampler (the pitch shift) holds 33 frames
    // of silence that come out first and delay everything after them, so a
    // stretcher started in the middle of a sound would put a hole in it.
    // Setting its anti-alias filter (on, as by default) resets the resampler
    // without them: the output then lines up with the input from its first
    // frame.
    engine.setSetting(SETTING_USE_AA_FILTER, 1);
}

TimePitchStretcher::~TimePitchStretcher() = default;

void TimePitchStretcher::setRate(double rate) { impl_->engine.setTempo(rate); }

void TimePitchStretcher::setPitchCents(double cents) { impl_->engine.setPitchSemiTones(cents / 100.0); }

void TimePitchStretcher::put(const float* interleaved, std::uint32_t frames) {
    impl_->engine.putSamples(interleaved, frames);
}

std::uint32_t TimePitchStretcher::available() const { return impl_->engine.numSamples(); }

std::uint32_t TimePitchStretcher::receive(float* interleaved, std::uint32_t frames) {
    return impl_->engine.receiveSamples(interleaved, frames);
}

void TimePitchStretcher::flush() { impl_->engine.flush(); }

} // namespace voxlet
