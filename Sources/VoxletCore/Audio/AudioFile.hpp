#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Audio/AudioFileError.hpp"
#include "VoxletCore/Audio/AudioPCMBuffer.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace voxlet {

// An audio file read or written through libsndfile over a handle of the file
// manager. A written file is a WAVE file of 32-bit float samples whose header
// is brought up to date after every write, so what was written stays
// readable even if the process ends without closing it.
class VOXLET_CORE_EXPORT AudioFile {
public:
    // Creates (or replaces) a 32-bit float WAVE file; with permissions it gets
    // exactly those, whatever an earlier file at the path had. Throws
    // AudioFileError or the file manager's error.
    static std::unique_ptr<AudioFile> createForWriting(const std::filesystem::path& path, AudioFormat format,
                                                       FileManagerProviding& fileManager = liveFileManager(),
                                                       std::optional<std::uint32_t> posixPermissions = std::nullopt);
    // Opens any file libsndfile reads; samples come as 32-bit floats.
    static std::unique_ptr<AudioFile> openForReading(const std::filesystem::path& path,
                                                     FileManagerProviding& fileManager = liveFileManager());
    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    const AudioFormat& processingFormat() const noexcept;
    // Frames in the file (for a written file: frames written so far); any thread.
    std::int64_t length() const noexcept;

    // Appends frames (interleaved for more than one channel). Throws
    // AudioFileError with the file system's text.
    void write(const float* frames, std::uint32_t count);
    // Reads the whole file into a buffer of its processing format.
    std::unique_ptr<AudioPCMBuffer> readAll();

    struct Impl;

private:
    explicit AudioFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace voxlet
