#include "VoxletCore/Synthesis/PCMTimeStretcher.hpp"

#include "VoxletCore/Audio/TimePitchStretcher.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace voxlet::PCMTimeStretcher {

namespace {

const char* describe(StretchError::Case value) {
    switch (value) {
    case StretchError::Case::invalidFormat: return "The audio format of the samples cannot be used for stretching.";
    case StretchError::Case::engineStartFailed: return "The time stretcher could not be started.";
    case StretchError::Case::manualRenderFailed: return "The time stretcher failed while rendering.";
    case StretchError::Case::emptyInput: return "There are no samples to stretch.";
    }
    return "";
}

// Swift's rounding of a Double to the nearest whole number, ties away from zero.
std::int64_t roundedFrames(double value) { return static_cast<std::int64_t>(std::llround(value)); }

// The stretcher that stands in for the time-pitch unit of a graph in manual
// rendering mode: mono, at `rate`.
std::unique_ptr<TimePitchStretcher> makeManualRenderingEngine(double sampleRate, float rate) {
    try {
        auto engine = std::make_unique<TimePitchStretcher>(sampleRate, 1);
        engine->setRate(rate);
        return engine;
    } catch (const std::exception&) {
        throw StretchError(StretchError::Case::engineStartFailed);
    }
}

// Takes what the stretcher has ready, up to `limit` frames of output in
// all; false when it hands back fewer frames than it said it had.
bool retrieveAvailable(TimePitchStretcher& engine, std::vector<float>& block, std::vector<float>& output,
                       std::size_t limit) {
    while (output.size() < limit) {
        const std::size_t available = engine.available();
        if (available == 0) break;
        const auto frames = std::min({available, block.size(), limit - output.size()});
        const std::size_t got = engine.receive(block.data(), static_cast<std::uint32_t>(frames));
        if (got != frames) return false;
        output.insert(output.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    }
    return true;
}

} // namespace

StretchError::StretchError(Case value)
    : Error("PCMTimeStretcher.StretchError", static_cast<int>(value), describe(value)), value_(value) {}

std::vector<float> stretch(std::span<const float> samples, double sampleRate, float rate) {
    if (samples.empty()) throw StretchError(StretchError::Case::emptyInput);
    if (std::fabs(rate - 1.0f) <= 0.001f) return {samples.begin(), samples.end()};
    if (!std::isfinite(sampleRate) || sampleRate < 1.0 || sampleRate > maximumSampleRate || std::isnan(rate) ||
        samples.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw StretchError(StretchError::Case::invalidFormat);
    }
    const float clamped = std::clamp(rate, minimumRate, maximumRate);

    // The input is followed by silence so that the stretcher's last window
    // is flushed out with the input's own end.
    const std::int64_t tail = std::max<std::int64_t>(roundedFrames(sampleRate * 0.25), renderBlockFrames);
    std::vector<float> input;
    input.reserve(samples.size() + static_cast<std::size_t>(tail));
    input.assign(samples.begin(), samples.end());
    input.resize(samples.size() + static_cast<std::size_t>(tail), 0.0f);

    const std::int64_t h =
        std::max<std::int64_t>(roundedFrames(static_cast<double>(samples.size()) / static_cast<double>(clamped)), 1);
    const std::int64_t i = roundedFrames(static_cast<double>(tail) / static_cast<double>(clamped));
    const std::int64_t total = h + i + renderBlockFrames;

    auto engine = makeManualRenderingEngine(sampleRate, clamped);
    const auto limit = static_cast<std::size_t>(total);
    std::vector<float> output;
    output.reserve(limit);
    std::vector<float> block(static_cast<std::size_t>(renderBlockFrames));
    try {
        for (std::size_t at = 0; at < input.size() && output.size() < limit;) {
            const std::size_t frames = std::min<std::size_t>(static_cast<std::size_t>(renderBlockFrames), input.size() - at);
            engine->put(input.data() + at, static_cast<std::uint32_t>(frames));
            at += frames;
            if (!retrieveAvailable(*engine, block, output, limit)) {
                throw StretchError(StretchError::Case::manualRenderFailed);
            }
        }
        // The stretcher still holds the end of its last window.
        if (output.size() < limit) {
            engine->flush();
            if (!retrieveAvailable(*engine, block, output, limit)) {
                throw StretchError(StretchError::Case::manualRenderFailed);
            }
        }
    } catch (const StretchError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        throw StretchError(StretchError::Case::manualRenderFailed);
    }
    // A graph rendering a fixed number of frames ends in silence where the
    // stretched audio ran out, and stops at the total.
    output.resize(static_cast<std::size_t>(total), 0.0f);
    return bestEnergyWindow(output, h);
}

std::vector<float> bestEnergyWindow(std::span<const float> samples, std::int64_t length) {
    if (length < 1) return {};
    const auto n = static_cast<std::int64_t>(samples.size());
    if (n <= length) {
        std::vector<float> padded(samples.begin(), samples.end());
        padded.resize(static_cast<std::size_t>(length), 0.0f);
        return padded;
    }
    std::vector<double> prefix(samples.size() + 1, 0.0);
    for (std::size_t k = 0; k < samples.size(); ++k) {
        const double value = samples[k];
        prefix[k + 1] = prefix[k] + value * value;
    }
    const std::int64_t tailLength = length >= 10 ? length / 10 : 1;
    const auto energy = [&](std::int64_t from, std::int64_t to) {
        return prefix[static_cast<std::size_t>(to)] - prefix[static_cast<std::size_t>(from)];
    };
    const auto score = [&](std::int64_t start) {
        return energy(start, start + length) + 4.0 * energy(start + length - tailLength, start + length);
    };
    std::int64_t best = 0;
    double bestScore = score(0);
    for (std::int64_t start = 1; start <= n - length; ++start) {
        const double candidate = score(start);
        if (candidate > bestScore) {
            bestScore = candidate;
            best = start;
        }
    }
    const auto first = samples.begin() + best;
    return {first, first + length};
}

} // namespace voxlet::PCMTimeStretcher
