#include "VoxletCore/Audio/AudioConverter.hpp"

#include <soxr.h>

namespace voxlet {

struct AudioConverter::Soxr {
    soxr_t handle = nullptr;
    ~Soxr() {
        if (handle) soxr_delete(handle);
    }
};

namespace {

soxr_t create(double inputRate, double outputRate) {
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_t handle = soxr_create(inputRate, outputRate, 1, &error, &io, &quality, nullptr);
    if (error) {
        if (handle) soxr_delete(handle);
        return nullptr;
    }
    return handle;
}

} // namespace

std::unique_ptr<AudioConverter> AudioConverter::make(double inputRate, double outputRate) {
    if (!(inputRate > 0) || !(outputRate > 0)) return nullptr;
    auto soxr = std::make_unique<Soxr>();
    soxr->handle = create(inputRate, outputRate);
    if (!soxr->handle) return nullptr;
    return std::unique_ptr<AudioConverter>(new AudioConverter(inputRate, outputRate, std::move(soxr)));
}

AudioConverter::AudioConverter(double inputRate, double outputRate, std::unique_ptr<Soxr> soxr)
    : inputRate_(inputRate), outputRate_(outputRate), soxr_(std::move(soxr)) {}

AudioConverter::~AudioConverter() = default;

AudioConverter::Result AudioConverter::process(const float* input, std::size_t frames, float* output,
                                               std::size_t capacity) {
    Result result;
    result.error = soxr_process(soxr_->handle, input, frames, &result.consumed, output, capacity, &result.produced);
    return result;
}

AudioConverter::Result AudioConverter::flush(float* output, std::size_t capacity) {
    Result result;
    result.error = soxr_process(soxr_->handle, nullptr, 0, nullptr, output, capacity, &result.produced);
    return result;
}

void AudioConverter::reset() { soxr_clear(soxr_->handle); }

} // namespace voxlet
