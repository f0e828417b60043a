#pragma once

#include "VoxletCore/Export.hpp"

#include <cstddef>
#include <memory>

namespace voxlet {

// A sample-rate converter of one channel (libsoxr, high quality). It keeps
// its filter history across calls, so a stream converts without seams.
class VOXLET_CORE_EXPORT AudioConverter {
public:
    // None when libsoxr refuses the rates.
    static std::unique_ptr<AudioConverter> make(double inputRate, double outputRate);
    ~AudioConverter();
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    struct Result {
        std::size_t consumed = 0;
        std::size_t produced = 0;
        const char* error = nullptr; // libsoxr's text
    };
    // Converts what fits into `output`; call again with the rest while
    // `consumed` falls short or the output came back full.
    Result process(const float* input, std::size_t frames, float* output, std::size_t capacity);
    // After the last input: the tail held in the filter, in pieces; 0 frames
    // produced means it is all out.
    Result flush(float* output, std::size_t capacity);
    // Forgets the history (a fresh stream).
    void reset();

    double inputRate() const noexcept { return inputRate_; }
    double outputRate() const noexcept { return outputRate_; }

private:
    struct Soxr;
    AudioConverter(double inputRate, double outputRate, std::unique_ptr<Soxr> soxr);
    double inputRate_;
    double outputRate_;
    std::unique_ptr<Soxr> soxr_;
};

} // namespace voxlet
