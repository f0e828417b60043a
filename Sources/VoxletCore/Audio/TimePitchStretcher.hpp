#pragma once

#include "VoxletCore/Export.hpp"

#include <cstdint>
#include <memory>

namespace voxlet {

// The time-pitch engine of the live time-pitch unit and of the offline
// stretcher: overlap-add with a search for the best join (SoundTouch),
// tuned for speech. Interleaved float frames go in and come out; the output
// lines up with the input from its first frame, so there is no start delay
// to drop, and a stream of N frames at rate r comes out as about N / r.
// Not thread-safe: the owner serialises its calls.
class VOXLET_CORE_EXPORT TimePitchStretcher {
public:
    static constexpr std::uint32_t maximumChannels = 16;

    // Throws std::invalid_argument for a sample rate that is not a finite
    // number of at least 1 Hz, or for no channels or more than
    // `maximumChannels`.
    TimePitchStretcher(double sampleRate, std::uint32_t channels);
    ~TimePitchStretcher();
    TimePitchStretcher(const TimePitchStretcher&) = delete;
    TimePitchStretcher& operator=(const TimePitchStretcher&) = delete;

    // Plays `rate` times as fast (2 halves the length), the pitch kept.
    void setRate(double rate);
    // Shifts the pitch by `cents`, the duration kept.
    void setPitchCents(double cents);

    void put(const float* interleaved, std::uint32_t frames);
    // Frames ready to be received.
    std::uint32_t available() const;
    // Moves up to `frames` ready frames into `interleaved`; answers how many.
    std::uint32_t receive(float* interleaved, std::uint32_t frames);
    // Pushes the end of the input out, with some silence after it: for the
    // end of a stream only.
    void flush();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace voxlet
