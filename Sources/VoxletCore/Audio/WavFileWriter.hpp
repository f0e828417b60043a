#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Audio/WavFileError.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace voxlet {

// The largest values whose RIFF sizes still fit 32 bits.
inline constexpr std::int64_t wavMaximumSampleRate = 268'435'455;
inline constexpr std::int64_t wavMaximumSampleCount = 2'147'483'629;

// Writes the samples as a 16-bit PCM, one-channel RIFF/WAVE file of exactly
// 44 header bytes and the data, replacing any file at the path. Each sample
// is clamped to [-1, 1], scaled by 32767 and truncated toward zero; a NaN is
// written as 0 rather than as a full-scale click. A rate outside
// [0, wavMaximumSampleRate] or more than wavMaximumSampleCount samples throws
// WavFileError before the file is touched; the file manager's failures
// (missing folder, no permission, full disk) are thrown unchanged, and may
// leave a partly written file behind.
VOXLET_CORE_EXPORT void writeWavFile(const std::string& path, std::span<const float> samples, std::int64_t sampleRate,
                                     FileManagerProviding& fileManager = liveFileManager());

} // namespace voxlet
