#include "VoxletCore/Recognition/ParakeetOnnxEngine.hpp"

#include "Base/Error.hpp"
#include "Base/UTF8.hpp"
#include "VoxletCore/Platform/detail/SndfileHandleIO.hpp"
#include "VoxletCore/Extensions/DoubleFormatting.hpp"
#include "VoxletCore/Foundation/VLog.hpp"

#include <fmt/format.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <span>

namespace voxlet {

namespace {

constexpr const char* kDomain = "ParakeetOnnxEngine";
constexpr sf_count_t kReadFrames = 8192;
constexpr double kTargetRate = ParakeetOnnxEngine::sampleRate;
// The result is reserved once at its expected length, but a header may claim
// anything: the hint stops at about 70 minutes of audio.
constexpr double kMaxReserve = double(1 << 26);

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
struct SoxrDeleter {
    void operator()(soxr* resampler) const { soxr_delete(resampler); }
};

Error audioFileError(const std::filesystem::path& url, SNDFILE* file) {
    return Error("AudioFile", sf_error(file),
                 fmt::format("The audio file \u201c{}\u201d could not be read: {}", url.filename().string(),
                             sf_strerror(file)));
}

// The first channel of `frames` interleaved frames, a non-finite sample as 0
// (a NaN fed to the resampler would smear over its whole filter length).
void appendFirstChannel(std::vector<float>& out, const std::vector<float>& interleaved, sf_count_t frames,
                        int channels) {
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(frames));
    for (sf_count_t i = 0; i < frames; ++i) {
        const float value = interleaved[static_cast<std::size_t>(i) * static_cast<std::size_t>(channels)];
        out[start + static_cast<std::size_t>(i)] = std::isfinite(value) ? value : 0.0F;
    }
}

using SampleSink = std::function<void(const float* samples, std::size_t count)>;

// The file's first channel at the target rate, handed to `sink` piece by
// piece (at most a read chunk's worth, resampled, at a time).
void streamMonoFloat32(SNDFILE* file, const SF_INFO& info, const std::filesystem::path& url,
                       detail::SndfileHandleIO& io, const SampleSink& sink) {
    const double sourceRate = info.samplerate > 0 ? info.samplerate : kTargetRate;
    const int channels = std::max(info.channels, 1);

    std::vector<float> interleaved(static_cast<std::size_t>(kReadFrames) * static_cast<std::size_t>(channels));
    const auto readChunk = [&]() -> sf_count_t {
        const sf_count_t got = sf_readf_float(file, interleaved.data(), kReadFrames);
        if (io.failure) std::rethrow_exception(io.failure);
        if (got < 0 || (got == 0 && sf_error(file) != SF_ERR_NO_ERROR)) throw audioFileError(url, file);
        return got;
    };
    std::vector<float> mono;
    mono.reserve(static_cast<std::size_t>(kReadFrames));

    // Already at the target rate: the first channel as it is.
    if (sourceRate == kTargetRate) {
        while (const sf_count_t got = readChunk()) {
            mono.clear();
            appendFirstChannel(mono, interleaved, got, channels);
            sink(mono.data(), mono.size());
        }
        return;
    }

    soxr_error_t error = nullptr;
    const soxr_io_spec_t ioSpec = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    std::unique_ptr<soxr, SoxrDeleter> resampler(
        soxr_create(sourceRate, kTargetRate, 1, &error, &ioSpec, &quality, nullptr));
    if (error != nullptr || !resampler) throw Error(kDomain, 8, "Converter error");

    const double ratio = kTargetRate / sourceRate;
    std::vector<float> output;
    const auto convert = [&](const float* input, std::size_t frames) {
        output.resize(static_cast<std::size_t>(std::floor(ratio * static_cast<double>(frames))) + 32);
        std::size_t consumed = 0;
        // The resampler takes all input unless its output fills up.
        do {
            std::size_t used = 0;
            std::size_t produced = 0;
            error = soxr_process(resampler.get(), input ? input + consumed : nullptr, frames - consumed, &used,
                                 output.data(), output.size(), &produced);
            if (error != nullptr) throw Error(kDomain, 11, input ? "Resample error" : "Resample flush error");
            if (produced > 0) sink(output.data(), produced);
            consumed += used;
            if (!input) return produced;
        } while (consumed < frames);
        return std::size_t{1};
    };
    while (const sf_count_t got = readChunk()) {
        mono.clear();
        appendFirstChannel(mono, interleaved, got, channels);
        convert(mono.data(), mono.size());
    }
    // One flush at the end of the file drains what the filter still holds.
    while (convert(nullptr, static_cast<std::size_t>(kReadFrames)) > 0) {
    }
}

std::vector<float> readMonoFloat32(SNDFILE* file, const SF_INFO& info, const std::filesystem::path& url,
                                   detail::SndfileHandleIO& io) {
    const double sourceRate = info.samplerate > 0 ? info.samplerate : kTargetRate;
    std::vector<float> samples;
    samples.reserve(static_cast<std::size_t>(
        std::clamp(std::ceil(kTargetRate * static_cast<double>(info.frames) / sourceRate), 1.0, kMaxReserve)));
    streamMonoFloat32(file, info, url, io,
                      [&samples](const float* piece, std::size_t count) { samples.insert(samples.end(), piece, piece + count); });
    return samples;
}

// The gain that brings the peak to 0.95 (quiet audio at most 95 times,
// near-silence none); 1 when the samples stay as they are.
float peakGain(float peak) {
    if (peak > 0.01F) return 0.95F / peak;
    if (peak > 0.00001F) return 95;
    return 1;
}

void scalePeak(std::vector<float>& samples) {
    float peak = 0;
    for (float& sample : samples) {
        if (!std::isfinite(sample)) sample = 0;
        peak = std::max(peak, std::fabs(sample));
    }
    float gain = 1;
    if (peak > 0.01F) {
        gain = 0.95F / peak;
    } else if (peak > 0.00001F) {
        gain = 95;
    } else {
        return;
    }
    for (float& sample : samples) sample *= gain;
}

} // namespace

namespace {

// One opened audio file for reading through the file manager.
struct OpenedAudio {
    std::unique_ptr<FileHandle> handle;
    std::unique_ptr<detail::SndfileHandleIO> io;
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileCloser> file;
};

OpenedAudio openAudio(const std::filesystem::path& url, FileManagerProviding& fileManager) {
    OpenedAudio opened;
    FileOpenOptions options;
    options.sequential = true;
    opened.handle = fileManager.openForReading(url, options);
    opened.io = std::make_unique<detail::SndfileHandleIO>(detail::SndfileHandleIO{*opened.handle, nullptr});
    SF_VIRTUAL_IO callbacks = detail::SndfileHandleIO::callbacks();
    opened.file.reset(sf_open_virtual(&callbacks, SFM_READ, &opened.info, opened.io.get()));
    if (opened.io->failure) std::rethrow_exception(opened.io->failure);
    if (!opened.file) throw audioFileError(url, nullptr);
    return opened;
}

void logLoaded(std::size_t count) {
    vlog(VLogLevel::debug, "ParakeetOnnxEngine: Audio loaded. Samples: {}, Duration: {}s at {}Hz",
                          count, shortestDecimal(static_cast<double>(count) / kTargetRate),
                          shortestDecimal(kTargetRate));
}

} // namespace

std::vector<float> ParakeetOnnxEngine::loadAudioFile(const std::filesystem::path& url,
                                                     FileManagerProviding& fileManager) {
    auto opened = openAudio(url, fileManager);
    if (opened.info.frames < 1) return {};

    auto samples = readMonoFloat32(opened.file.get(), opened.info, url, *opened.io);
    logLoaded(samples.size());
    scalePeak(samples);
    return samples;
}

std::int64_t ParakeetOnnxEngine::forEachAudioWindow(const std::filesystem::path& url,
                                                    FileManagerProviding& fileManager, std::int64_t chunkSamples,
                                                    std::int64_t overlapSamples, const WindowBody& body) {
    // First pass: the count and the peak, so that every window is scaled as
    // the whole recording would be.
    std::size_t count = 0;
    float peak = 0;
    {
        auto opened = openAudio(url, fileManager);
        if (opened.info.frames < 1) return 0;
        streamMonoFloat32(opened.file.get(), opened.info, url, *opened.io, [&](const float* piece, std::size_t n) {
            count += n;
            for (std::size_t i = 0; i < n; ++i) {
                if (std::isfinite(piece[i])) peak = std::max(peak, std::fabs(piece[i]));
            }
        });
    }
    logLoaded(count);
    if (count == 0 || chunkSamples <= 0) return static_cast<std::int64_t>(count);
    const float gain = peakGain(peak);

    // Second pass: the windows longformChunkRanges gives, each handed over
    // as soon as it is full; only one window's samples are held.
    const auto chunk = static_cast<std::size_t>(chunkSamples);
    const auto step = static_cast<std::size_t>(std::max<std::int64_t>(chunkSamples - std::max<std::int64_t>(overlapSamples, 0), 1));
    const std::size_t kept = chunk - step;
    std::vector<float> window;
    window.reserve(chunk);
    // Samples at the front of `window` that an earlier window held already.
    std::size_t seen = 0;
    auto opened = openAudio(url, fileManager);
    streamMonoFloat32(opened.file.get(), opened.info, url, *opened.io, [&](const float* piece, std::size_t n) {
        while (n > 0) {
            const std::size_t take = std::min(n, chunk - window.size());
            for (std::size_t i = 0; i < take; ++i) {
                const float value = std::isfinite(piece[i]) ? piece[i] : 0.0F;
                window.push_back(gain == 1 ? value : value * gain);
            }
            piece += take;
            n -= take;
            if (window.size() == chunk) {
                body(std::span<const float>(window.data(), window.size()));
                window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(step));
                seen = kept;
            }
        }
    });
    // The last, shorter window, unless the last full one ended the recording.
    if (window.size() > seen) body(std::span<const float>(window.data(), window.size()));
    return static_cast<std::int64_t>(count);
}

std::vector<ParakeetOnnxEngine::SampleRange> ParakeetOnnxEngine::longformChunkRanges(std::int64_t sampleCount,
                                                                                     std::int64_t chunkSamples,
                                                                                     std::int64_t overlapSamples) {
    if (sampleCount <= 0 || chunkSamples <= 0) return {};
    if (sampleCount <= chunkSamples) return {{0, sampleCount}};
    const std::int64_t step = std::max<std::int64_t>(chunkSamples - std::max<std::int64_t>(overlapSamples, 0), 1);
    std::vector<SampleRange> ranges;
    std::int64_t start = 0;
    while (true) {
        const bool last = start >= sampleCount - chunkSamples;
        ranges.push_back({start, last ? sampleCount : start + chunkSamples});
        if (last) break;
        start += step;
        if (start >= sampleCount) break;
    }
    return ranges;
}

namespace {

// Words split at Unicode White_Space.
std::vector<std::string_view> words(std::string_view text) {
    const auto isSpace = [](char32_t c) {
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
               (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
               c == 0x3000;
    };
    std::vector<std::string_view> result;
    std::size_t i = 0;
    std::size_t start = std::string_view::npos;
    while (i < text.size()) {
        const UTF8Step step = decodeUTF8At(text, i);
        const bool space = step.valid && isSpace(step.scalar);
        if (space && start != std::string_view::npos) {
            result.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i += step.length;
    }
    if (start != std::string_view::npos) result.push_back(text.substr(start));
    return result;
}

std::string joined(const std::vector<std::string_view>& pieces, std::size_t from = 0) {
    std::string text;
    for (std::size_t i = from; i < pieces.size(); ++i) {
        if (!text.empty()) text.push_back(' ');
        text.append(pieces[i]);
    }
    return text;
}

std::string_view trimmedWhitespace(std::string_view text) {
    const auto ws = words(text);
    if (ws.empty()) return {};
    const auto begin = ws.front().data() - text.data();
    const auto end = (ws.back().data() + ws.back().size()) - text.data();
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

} // namespace

std::string ParakeetOnnxEngine::stitchTranscripts(const std::string& a, const std::string& b, std::int64_t maxWords) {
    const auto left = words(a);
    const auto right = words(b);
    const std::int64_t k0 = std::min({maxWords, static_cast<std::int64_t>(left.size()),
                                      static_cast<std::int64_t>(right.size())});
    for (std::int64_t k = k0; k >= 1; --k) {
        const auto n = static_cast<std::size_t>(k);
        if (std::equal(left.end() - static_cast<std::ptrdiff_t>(n), left.end(), right.begin())) {
            std::string text = joined(left);
            const std::string rest = joined(right, n);
            if (!rest.empty()) {
                if (!text.empty()) text.push_back(' ');
                text += rest;
            }
            return text;
        }
    }
    return a + " " + b;
}

std::string ParakeetOnnxEngine::mergeChunkTranscripts(const std::vector<std::string>& transcripts,
                                                      std::int64_t maxStitchWords) {
    std::optional<std::string> text;
    for (const auto& transcript : transcripts) {
        const std::string piece(trimmedWhitespace(transcript));
        if (piece.empty()) continue;
        text = text ? stitchTranscripts(*text, piece, maxStitchWords) : piece;
    }
    return text.value_or("");
}

} // namespace voxlet
