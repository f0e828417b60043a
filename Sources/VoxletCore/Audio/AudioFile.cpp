#include "VoxletCore/Audio/AudioFile.hpp"

#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Platform/detail/SndfileHandleIO.hpp"

#include <sndfile.h>

#include <atomic>
#include <exception>
#include <limits>
#include <optional>
#include <string>

namespace voxlet {

struct AudioFile::Impl {
    std::unique_ptr<FileHandle> handle;
    // libsndfile's callbacks over `handle`, made once it is open; they keep
    // the handle's first failure.
    std::optional<detail::SndfileHandleIO> io;
    SNDFILE* file = nullptr;
    AudioFormat format;
    // Read from any thread while the capture queue writes.
    std::atomic<std::int64_t> frames{0};

    ~Impl() {
        if (file) {
            // The header's last rewrite gets its chance even after a failed
            // write.
            io->failure = nullptr;
            sf_close(file);
        }
        if (handle) {
            try {
                handle->close();
            } catch (const std::exception&) {
                // The destructor has no one to tell; writes reported their own failures.
            }
        }
    }

    // Opens libsndfile over the handle; a failure names the handle's own
    // error when it had one.
    void open(int mode, SF_INFO& info) {
        io.emplace(detail::SndfileHandleIO{*handle, nullptr});
        SF_VIRTUAL_IO callbacks = detail::SndfileHandleIO::callbacks();
        file = sf_open_virtual(&callbacks, mode, &info, &*io);
        if (!file) {
            const std::string text = io->failure ? errorDescription(io->failure) : sf_strerror(nullptr);
            throw AudioFileError(AudioFileError::openFailed, text);
        }
    }

    std::string failureText() const {
        if (io->failure) return errorDescription(io->failure);
        return sf_strerror(file);
    }
};

AudioFile::AudioFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioFile::~AudioFile() = default;

std::unique_ptr<AudioFile> AudioFile::createForWriting(const std::filesystem::path& path, AudioFormat format,
                                                       FileManagerProviding& fileManager,
                                                       std::optional<std::uint32_t> posixPermissions) {
    if (format.channelCount == 0 || !(format.sampleRate > 0) ||
        format.sampleRate > static_cast<double>(std::numeric_limits<int>::max())) {
        throw AudioFileError(AudioFileError::openFailed, "Unusable audio file format");
    }
    auto impl = std::make_unique<Impl>();
    FileOpenOptions options;
    options.create = true;
    options.truncate = true;
    if (posixPermissions) options.posixPermissions = *posixPermissions;
    impl->handle = fileManager.openForWriting(path, options);
    if (posixPermissions) impl->handle->setPosixPermissions(*posixPermissions);
    impl->format = format;
    SF_INFO info{};
    info.samplerate = static_cast<int>(format.sampleRate);
    info.channels = static_cast<int>(format.channelCount);
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    impl->open(SFM_WRITE, info);
    sf_command(impl->file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    return std::unique_ptr<AudioFile>(new AudioFile(std::move(impl)));
}

std::unique_ptr<AudioFile> AudioFile::openForReading(const std::filesystem::path& path,
                                                     FileManagerProviding& fileManager) {
    auto impl = std::make_unique<Impl>();
    impl->handle = fileManager.openForReading(path);
    SF_INFO info{};
    impl->open(SFM_READ, info);
    if (info.channels <= 0 || info.samplerate <= 0) throw AudioFileError(AudioFileError::openFailed, "No audio in the file");
    impl->format = AudioFormat{static_cast<double>(info.samplerate), static_cast<std::uint32_t>(info.channels)};
    impl->frames = info.frames;
    return std::unique_ptr<AudioFile>(new AudioFile(std::move(impl)));
}

const AudioFormat& AudioFile::processingFormat() const noexcept { return impl_->format; }

std::int64_t AudioFile::length() const noexcept { return impl_->frames.load(); }

void AudioFile::write(const float* frames, std::uint32_t count) {
    if (count == 0) return;
    // Each write reports its own failure, not an earlier one.
    impl_->io->failure = nullptr;
    const sf_count_t written = sf_writef_float(impl_->file, frames, count);
    if (written > 0) impl_->frames.fetch_add(written);
    if (written != static_cast<sf_count_t>(count)) {
        throw AudioFileError(AudioFileError::writeFailed, impl_->failureText());
    }
}

std::unique_ptr<AudioPCMBuffer> AudioFile::readAll() {
    const std::int64_t frames = impl_->frames.load();
    if (frames <= 0 || frames > std::numeric_limits<std::uint32_t>::max()) {
        throw AudioFileError(AudioFileError::readFailed, "The audio file is empty or too long");
    }
    const std::uint32_t channels = impl_->format.channelCount;
    std::vector<float> interleaved(static_cast<std::size_t>(frames) * channels);
    impl_->io->failure = nullptr;
    sf_seek(impl_->file, 0, SEEK_SET);
    const sf_count_t read = sf_readf_float(impl_->file, interleaved.data(), frames);
    if (read <= 0) throw AudioFileError(AudioFileError::readFailed, impl_->failureText());
    auto buffer = AudioPCMBuffer::make(impl_->format, static_cast<std::uint32_t>(read));
    if (!buffer) throw AudioFileError(AudioFileError::readFailed, "Out of memory");
    buffer->assignInterleaved(interleaved.data(), static_cast<std::uint32_t>(read));
    return buffer;
}

} // namespace voxlet
