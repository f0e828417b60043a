#pragma once

#include "VoxletCore/Export.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace voxlet {

// Turns captured samples into a few level values in [0, 1], one per band of
// a quadratically widening range of frequencies, for the overlay's live
// spectrum. One frame of `windowSize` samples is analysed per feed; frames
// do not overlap. Not thread-safe: the owner serialises its calls.
class VOXLET_CORE_EXPORT AudioSpectrumVisualizer {
public:
    // The decibel window mapped onto [0, 1] and the curve applied to it.
    static constexpr float dbMin = -68.0f;
    static constexpr float dbMax = -30.0f;
    static constexpr float gain = 1.3f;
    static constexpr float curvePower = 0.7f;

    // The half-open range of FFT bins one band averages.
    struct BucketRange {
        int start = 0;
        int end = 0;
        friend bool operator==(const BucketRange&, const BucketRange&) = default;
    };

    // A window size that is not a power of two of at least 2 gets no FFT:
    // frames are still consumed, but no levels come out.
    AudioSpectrumVisualizer(double sampleRate, int windowSize, int buckets, float freqMin, float freqMax);
    ~AudioSpectrumVisualizer();
    AudioSpectrumVisualizer(const AudioSpectrumVisualizer&) = delete;
    AudioSpectrumVisualizer& operator=(const AudioSpectrumVisualizer&) = delete;

    // The frame size for a rate: the one of 256, 512, 1024 and 2048 nearest
    // to a thirtieth of a second (the smaller on a tie).
    static int preferredWindowSize(double sampleRate);

    // Appends the samples; returns the levels of the oldest complete frame,
    // or none when no frame is complete (or there is no FFT). A frame that
    // holds a non-finite sample reads as silence.
    std::optional<std::vector<float>> feed(std::span<const float> samples);
    // Forgets the samples not yet analysed.
    void reset();

    int windowSize() const noexcept { return windowSize_; }
    int buckets() const noexcept { return buckets_; }
    const std::vector<BucketRange>& bucketRanges() const noexcept { return bucketRanges_; }
    std::size_t pendingCount() const noexcept { return pending_.size(); }
    bool hasFFT() const noexcept;

    // A band's level for its mean power in decibels: 0 at or below dbMin,
    // rising along the curve to 1 a little below dbMax.
    static float level(float decibels);
    // Blends each inner band with its neighbours, from the low end, in place.
    static void smoothBands(std::vector<float>& levels);

private:
    struct FFT;

    int windowSize_;
    int buckets_;
    std::vector<float> hann_;
    std::vector<BucketRange> bucketRanges_;
    std::unique_ptr<FFT> fft_;
    unsigned log2n_;
    std::vector<float> pending_;
    std::vector<double> power_; // squared magnitude per bin, reused for every frame
};

} // namespace voxlet
