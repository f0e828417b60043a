#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Audio/WavFileError.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace voxlet {

// The largest values whose RIFF sizes still fit 32 bits.
inline constexpr std::int64_t wavMaximumSampleRate = 268'435'455;
inline constexpr std::int64_t wavMaximumSampleCount = 2'147'483'629;

// A 16-bit PCM, one-channel RIFF/WAVE file of exactly 44 header bytes and the
// data, written as its samples come, so a long stretch of audio never has to
// be held whole. Each sample is clamped to [-1, 1], scaled by 32767 and
// truncated toward zero; a NaN is written as 0 rather than as a full-scale
// click. The header's sizes are written by finish(); a file never finished
// says it holds no samples. The file manager's failures (missing folder, no
// permission, full disk) are thrown unchanged.
class VOXLET_CORE_EXPORT WavFileWriter {
public:
    // Creates or replaces the file and writes its header. A rate outside
    // [0, wavMaximumSampleRate] throws WavFileError before the file is
    // touched. With permissions, the file gets exactly those, whatever an
    // earlier file at the path had.
    WavFileWriter(const std::filesystem::path& path, std::int64_t sampleRate,
                  FileManagerProviding& fileManager = liveFileManager(),
                  std::optional<std::uint32_t> posixPermissions = std::nullopt);
    ~WavFileWriter();
    WavFileWriter(const WavFileWriter&) = delete;
    WavFileWriter& operator=(const WavFileWriter&) = delete;

    // Appends the samples; more than wavMaximumSampleCount in all throws
    // WavFileError before any of them is written.
    void append(std::span<const float> samples);
    std::int64_t sampleCount() const noexcept { return count_; }
    // Writes the sizes into the header and closes the file; reports the
    // close's failure.
    void finish();

private:
    std::unique_ptr<FileHandle> handle_;
    std::int64_t count_ = 0;
    std::vector<std::uint8_t> block_;
};

// Writes the samples as one WavFileWriter file, replacing any file at the
// path. A bad rate or more than wavMaximumSampleCount samples throws
// WavFileError before the file is touched; a failed write may leave a partly
// written file behind.
VOXLET_CORE_EXPORT void writeWavFile(const std::string& path, std::span<const float> samples, std::int64_t sampleRate,
                                     FileManagerProviding& fileManager = liveFileManager(),
                                     std::optional<std::uint32_t> posixPermissions = std::nullopt);

} // namespace voxlet
