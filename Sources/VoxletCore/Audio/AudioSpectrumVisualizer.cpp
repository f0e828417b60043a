#include "VoxletCore/Audio/AudioSpectrumVisualizer.hpp"

#include <kiss_fftr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace voxlet {

namespace {

bool isPowerOfTwo(int n) { return n >= 2 && (n & (n - 1)) == 0; }

} // namespace

// One real-to-complex transform of size N over its own arrays, set up once.
// Its state is its own, so visualizers may be made and dropped on any thread.
struct AudioSpectrumVisualizer::FFT {
    std::vector<float> input;
    std::vector<kiss_fft_cpx> output;
    kiss_fftr_cfg config = nullptr;

    explicit FFT(int n)
        : input(static_cast<std::size_t>(n)), output(static_cast<std::size_t>(n / 2 + 1)),
          config(kiss_fftr_alloc(n, 0, nullptr, nullptr)) {}
    ~FFT() { kiss_fftr_free(config); }
    FFT(const FFT&) = delete;
    FFT& operator=(const FFT&) = delete;
};

AudioSpectrumVisualizer::AudioSpectrumVisualizer(double sampleRate, int windowSize, int buckets, float freqMin,
                                                 float freqMax)
    : windowSize_(std::max(windowSize, 0)), buckets_(std::max(buckets, 0)) {
    const int n = windowSize_;
    log2n_ = static_cast<unsigned>(std::log2(static_cast<double>(std::max(n, 2))));
    if (isPowerOfTwo(n)) {
        auto fft = std::make_unique<FFT>(n);
        if (fft->config) fft_ = std::move(fft);
    }

    hann_.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        hann_[static_cast<std::size_t>(i)] =
            0.5f * (1.0f - std::cos(6.283185f * static_cast<float>(i) / static_cast<float>(n)));
    }

    const float rate = static_cast<float>(sampleRate);
    const float nyquist = rate * 0.5f;
    const float low = std::min(freqMin, nyquist);
    const float span = std::min(nyquist, freqMax) - low;
    const int half = n / 2;
    const auto bin = [&](float frequency) {
        const float value = frequency * static_cast<float>(n) / rate;
        // Truncated toward zero, never below 0 (a non-finite value gives 0).
        return value > 0.0f && std::isfinite(value) ? static_cast<int>(std::min(value, 1.0e9f)) : 0;
    };
    bucketRanges_.reserve(static_cast<std::size_t>(buckets_));
    for (int i = 0; i < buckets_; ++i) {
        const float t0 = static_cast<float>(i) / static_cast<float>(buckets_);
        const float t1 = static_cast<float>(i + 1) / static_cast<float>(buckets_);
        const int b0 = bin(low + span * t0 * t0);
        const int b1 = bin(low + span * t1 * t1);
        const int start = std::min(b0, half);
        int end = b0 < std::min(b1, half) ? b1 : start + 1;
        end = std::min(end, half);
        bucketRanges_.push_back({start, end});
    }

    pending_.reserve(2 * static_cast<std::size_t>(n));
    power_.resize(static_cast<std::size_t>(std::max(half, 1)));
}

AudioSpectrumVisualizer::~AudioSpectrumVisualizer() = default;

bool AudioSpectrumVisualizer::hasFFT() const noexcept { return fft_ != nullptr; }

int AudioSpectrumVisualizer::preferredWindowSize(double sampleRate) {
    static constexpr std::array<int, 4> candidates{256, 512, 1024, 2048};
    const double target = std::round(sampleRate / 30.0);
    int best = candidates[0];
    double bestDistance = std::abs(best - target);
    for (int candidate : candidates) {
        const double distance = std::abs(candidate - target);
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

float AudioSpectrumVisualizer::level(float decibels) {
    float v = (decibels - dbMin) / (dbMax - dbMin);
    if (!(v > 0.0f)) return 0.0f;
    v = std::min(v, 1.0f);
    return std::clamp(std::pow(v * gain, curvePower), 0.0f, 1.0f);
}

void AudioSpectrumVisualizer::smoothBands(std::vector<float>& levels) {
    if (levels.size() < 3) return;
    for (std::size_t i = 1; i + 1 < levels.size(); ++i) {
        levels[i] = 0.7f * levels[i] + 0.15f * levels[i - 1] + 0.15f * levels[i + 1];
    }
}

std::optional<std::vector<float>> AudioSpectrumVisualizer::feed(std::span<const float> samples) {
    const auto n = static_cast<std::size_t>(windowSize_);
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    if (pending_.size() > 8 * n) {
        pending_.erase(pending_.begin(), pending_.end() - static_cast<std::ptrdiff_t>(2 * n));
    }
    if (pending_.size() < n) return std::nullopt;

    // The frame, without its mean and windowed, goes straight into the FFT's
    // input array; its samples leave the queue either way.
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += pending_[i];
    const auto mean = static_cast<float>(sum / static_cast<double>(std::max<std::size_t>(n, 1)));
    if (fft_) {
        for (std::size_t i = 0; i < n; ++i) fft_->input[i] = (pending_[i] - mean) * hann_[i];
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    if (!fft_) return std::nullopt;

    kiss_fftr(fft_->config, fft_->input.data(), fft_->output.data());

    // The packed form of a real FFT: twice the DFT coefficients, with the
    // Nyquist term folded into bin 0 beside the zero-frequency one. Kept as
    // squared magnitudes in double, so no finite frame overflows.
    const std::size_t half = n / 2;
    const kiss_fft_cpx* x = fft_->output.data();
    const auto square = [](double value) { return value * value; };
    power_[0] = 4.0 * (square(x[0].r) + square(x[half].r));
    for (std::size_t k = 1; k < half; ++k) {
        power_[k] = 4.0 * (square(x[k].r) + square(x[k].i));
    }

    std::vector<float> levels(static_cast<std::size_t>(buckets_), 0.0f);
    for (std::size_t band = 0; band < bucketRanges_.size(); ++band) {
        const auto [start, end] = bucketRanges_[band];
        if (start >= end) continue;
        double total = 0.0;
        for (int k = start; k < end; ++k) total += power_[static_cast<std::size_t>(k)];
        const double p = total / static_cast<double>(end - start);
        // A non-finite sample makes p NaN or infinite: the frame reads as silence.
        const double decibels =
            std::isfinite(p) && p > 1e-12 ? 20.0 * std::log10(std::sqrt(p) / static_cast<double>(n)) : -80.0;
        levels[band] = level(static_cast<float>(decibels));
    }
    smoothBands(levels);
    return levels;
}

void AudioSpectrumVisualizer::reset() { pending_.clear(); }

} // namespace voxlet
