#include "VoxletCore/Audio/WavFileWriter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace voxlet {

namespace {

constexpr std::size_t headerBytes = 44;
// Samples converted and written at a time.
constexpr std::size_t blockSamples = 8192;

std::int16_t pcm16(float x) {
    if (std::isnan(x)) return 0;
    if (x >= 1.0f) return 32767;
    return static_cast<std::int16_t>(std::max(x, -1.0f) * 32767.0f);
}

void put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::array<std::uint8_t, headerBytes> header(std::uint32_t sampleRate, std::uint32_t dataBytes) {
    std::array<std::uint8_t, headerBytes> bytes{};
    auto* b = bytes.data();
    std::copy_n("RIFF", 4, b);
    put32(b + 4, 36 + dataBytes);
    std::copy_n("WAVEfmt ", 8, b + 8);
    put32(b + 16, 16);
    put16(b + 20, 1); // PCM
    put16(b + 22, 1); // one channel
    put32(b + 24, sampleRate);
    put32(b + 28, sampleRate * 2);
    put16(b + 32, 2);
    put16(b + 34, 16);
    std::copy_n("data", 4, b + 36);
    put32(b + 40, dataBytes);
    return bytes;
}

void checkSampleCount(std::int64_t count) {
    if (count > wavMaximumSampleCount) {
        throw WavFileError(WavFileError::tooManySamples,
                           fmt::format("A WAV file cannot hold {} samples (at most {}).", count, wavMaximumSampleCount));
    }
}

} // namespace

WavFileWriter::WavFileWriter(const std::filesystem::path& path, std::int64_t sampleRate,
                             FileManagerProviding& fileManager, std::optional<std::uint32_t> posixPermissions) {
    if (sampleRate < 0 || sampleRate > wavMaximumSampleRate) {
        throw WavFileError(WavFileError::sampleRateOutOfRange,
                           fmt::format("A WAV file cannot hold the sample rate {} Hz (0 to {}).", sampleRate,
                                       wavMaximumSampleRate));
    }
    FileOpenOptions options;
    options.create = true;
    options.truncate = true;
    if (posixPermissions) options.posixPermissions = *posixPermissions;
    handle_ = fileManager.openForWriting(path, options);
    // A file that was there before keeps its mode through the truncation.
    if (posixPermissions) handle_->setPosixPermissions(*posixPermissions);
    const auto bytes = header(static_cast<std::uint32_t>(sampleRate), 0);
    handle_->write(bytes.data(), bytes.size());
}

WavFileWriter::~WavFileWriter() = default;

void WavFileWriter::append(std::span<const float> samples) {
    checkSampleCount(count_ + static_cast<std::int64_t>(std::min<std::size_t>(
                                  samples.size(), static_cast<std::size_t>(wavMaximumSampleCount) + 1)));
    block_.resize(2 * std::min(samples.size(), blockSamples));
    for (std::size_t at = 0; at < samples.size(); at += blockSamples) {
        const std::size_t count = std::min(blockSamples, samples.size() - at);
        for (std::size_t i = 0; i < count; ++i) {
            put16(block_.data() + 2 * i, static_cast<std::uint16_t>(pcm16(samples[at + i])));
        }
        handle_->write(block_.data(), 2 * count);
        count_ += static_cast<std::int64_t>(count);
    }
}

void WavFileWriter::finish() {
    const auto dataBytes = static_cast<std::uint32_t>(2 * count_);
    std::uint8_t sizes[4];
    put32(sizes, 36 + dataBytes);
    handle_->writeAt(4, sizes, 4);
    put32(sizes, dataBytes);
    handle_->writeAt(40, sizes, 4);
    handle_->close();
}

void writeWavFile(const std::string& path, std::span<const float> samples, std::int64_t sampleRate,
                  FileManagerProviding& fileManager, std::optional<std::uint32_t> posixPermissions) {
    // Both limits are checked before the file is touched.
    if (sampleRate >= 0 && sampleRate <= wavMaximumSampleRate) {
        checkSampleCount(static_cast<std::int64_t>(
            std::min<std::size_t>(samples.size(), static_cast<std::size_t>(wavMaximumSampleCount) + 1)));
    }
    WavFileWriter writer(path, sampleRate, fileManager, posixPermissions);
    writer.append(samples);
    writer.finish();
}

} // namespace voxlet
