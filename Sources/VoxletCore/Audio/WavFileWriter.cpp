#include "VoxletCore/Audio/WavFileWriter.hpp"

#include "VoxletCore/Platform/detail/SndfileHandleIO.hpp"

#include <fmt/format.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

namespace voxlet {

namespace {

std::int16_t pcm16(float x) {
    if (std::isnan(x)) return 0;
    if (x >= 1.0f) return 32767;
    return static_cast<std::int16_t>(std::max(x, -1.0f) * 32767.0f);
}

} // namespace

void writeWavFile(const std::string& path, std::span<const float> samples, std::int64_t sampleRate,
                  FileManagerProviding& fileManager) {
    if (sampleRate < 0 || sampleRate > wavMaximumSampleRate) {
        throw WavFileError(WavFileError::sampleRateOutOfRange,
                           fmt::format("A WAV file cannot hold the sample rate {} Hz (0 to {}).", sampleRate,
                                       wavMaximumSampleRate));
    }
    if (samples.size() > static_cast<std::size_t>(wavMaximumSampleCount)) {
        throw WavFileError(WavFileError::tooManySamples,
                           fmt::format("A WAV file cannot hold {} samples (at most {}).", samples.size(),
                                       wavMaximumSampleCount));
    }

    std::vector<std::int16_t> data(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) data[i] = pcm16(samples[i]);

    FileOpenOptions options;
    options.create = true;
    options.truncate = true;
    auto handle = fileManager.openForWriting(path, options);
    detail::SndfileHandleIO io{*handle, nullptr};
    SF_VIRTUAL_IO callbacks = detail::SndfileHandleIO::callbacks();

    // libsndfile refuses a rate of 0, which the format itself allows: such a
    // file is encoded at 1 Hz and its two rate fields are set to 0 after.
    SF_INFO info{};
    info.samplerate = sampleRate == 0 ? 1 : static_cast<int>(sampleRate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const auto fail = [&](const std::string& reason) {
        if (io.failure) std::rethrow_exception(io.failure);
        throw WavFileError(WavFileError::encodingFailed,
                           fmt::format("Could not write the WAV file {}: {}", path, reason));
    };
    SNDFILE* file = sf_open_virtual(&callbacks, SFM_WRITE, &info, &io);
    if (!file) fail(sf_strerror(nullptr));
    const sf_count_t written = sf_write_short(file, data.data(), static_cast<sf_count_t>(data.size()));
    const std::string writeError = written == static_cast<sf_count_t>(data.size()) ? "" : sf_strerror(file);
    const int closed = sf_close(file); // rewrites the header with the final sizes
    if (!writeError.empty()) fail(writeError);
    if (closed != 0) fail(sf_error_number(closed));
    if (io.failure) std::rethrow_exception(io.failure);

    if (sampleRate == 0) {
        const std::uint8_t zeros[8] = {};
        handle->writeAt(24, zeros, sizeof zeros); // rate and byte rate
    }
    handle->close();
}

} // namespace voxlet
