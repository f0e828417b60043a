#include "VoxletCore/Audio/AudioFile.hpp"

#include <sndfile.h>

#include <atomic>
#include <exception>
#include <limits>
#include <string>

namespace voxlet {

struct AudioFile::Impl {
    std::unique_ptr<FileHandle> handle;
    SNDFILE* file = nullptr;
    AudioFormat format;
    // Read from any thread while the capture queue writes.
    std::atomic<std::int64_t> frames{0};
    // The first failure of the handle inside a libsndfile callback.
    std::string ioError;

    ~Impl() {
        if (file) sf_close(file);
        if (handle) {
            try {
                handle->close();
            } catch (const std::exception&) {
                // The destructor has no one to tell; writes reported their own failures.
            }
        }
    }

    template <typename F>
    auto guarded(F&& f, decltype(f()) failed) -> decltype(f()) {
        try {
            return f();
        } catch (const std::exception& error) {
            if (ioError.empty()) ioError = error.what();
            return failed;
        }
    }

    static sf_count_t length(void* user) {
        auto* self = static_cast<Impl*>(user);
        return self->guarded([&] { return static_cast<sf_count_t>(self->handle->size()); }, sf_count_t{-1});
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* user) {
        auto* self = static_cast<Impl*>(user);
        return self->guarded(
            [&]() -> sf_count_t {
                std::int64_t target = offset;
                if (whence == SEEK_CUR) target += self->handle->offset();
                else if (whence == SEEK_END) target += self->handle->size();
                self->handle->seek(target);
                return static_cast<sf_count_t>(target);
            },
            sf_count_t{-1});
    }
    static sf_count_t read(void* buffer, sf_count_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        return self->guarded(
            [&] { return static_cast<sf_count_t>(self->handle->read(buffer, static_cast<std::size_t>(count))); },
            sf_count_t{0});
    }
    static sf_count_t write(const void* buffer, sf_count_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        return self->guarded(
            [&] {
                self->handle->write(buffer, static_cast<std::size_t>(count));
                return count;
            },
            sf_count_t{0});
    }
    static sf_count_t tell(void* user) {
        auto* self = static_cast<Impl*>(user);
        return self->guarded([&] { return static_cast<sf_count_t>(self->handle->offset()); }, sf_count_t{-1});
    }

    std::string failureText() const {
        if (!ioError.empty()) return ioError;
        return sf_strerror(file);
    }
};

namespace {

SF_VIRTUAL_IO virtualIO() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = AudioFile::Impl::length;
    io.seek = AudioFile::Impl::seek;
    io.read = AudioFile::Impl::read;
    io.write = AudioFile::Impl::write;
    io.tell = AudioFile::Impl::tell;
    return io;
}

} // namespace

AudioFile::AudioFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioFile::~AudioFile() = default;

std::unique_ptr<AudioFile> AudioFile::createForWriting(const std::filesystem::path& path, AudioFormat format,
                                                       FileManagerProviding& fileManager) {
    if (format.channelCount == 0 || !(format.sampleRate > 0) ||
        format.sampleRate > static_cast<double>(std::numeric_limits<int>::max())) {
        throw AudioFileError(AudioFileError::openFailed, "Unusable audio file format");
    }
    auto impl = std::make_unique<Impl>();
    FileOpenOptions options;
    options.create = true;
    options.truncate = true;
    impl->handle = fileManager.openForWriting(path, options);
    impl->format = format;
    SF_INFO info{};
    info.samplerate = static_cast<int>(format.sampleRate);
    info.channels = static_cast<int>(format.channelCount);
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SF_VIRTUAL_IO io = virtualIO();
    impl->file = sf_open_virtual(&io, SFM_WRITE, &info, impl.get());
    if (!impl->file) {
        const std::string text = impl->ioError.empty() ? sf_strerror(nullptr) : impl->ioError;
        throw AudioFileError(AudioFileError::openFailed, text);
    }
    sf_command(impl->file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    return std::unique_ptr<AudioFile>(new AudioFile(std::move(impl)));
}

std::unique_ptr<AudioFile> AudioFile::openForReading(const std::filesystem::path& path,
                                                     FileManagerProviding& fileManager) {
    auto impl = std::make_unique<Impl>();
    impl->handle = fileManager.openForReading(path);
    SF_INFO info{};
    SF_VIRTUAL_IO io = virtualIO();
    impl->file = sf_open_virtual(&io, SFM_READ, &info, impl.get());
    if (!impl->file) {
        const std::string text = impl->ioError.empty() ? sf_strerror(nullptr) : impl->ioError;
        throw AudioFileError(AudioFileError::openFailed, text);
    }
    if (info.channels <= 0 || info.samplerate <= 0) throw AudioFileError(AudioFileError::openFailed, "No audio in the file");
    impl->format = AudioFormat{static_cast<double>(info.samplerate), static_cast<std::uint32_t>(info.channels)};
    impl->frames = info.frames;
    return std::unique_ptr<AudioFile>(new AudioFile(std::move(impl)));
}

const AudioFormat& AudioFile::processingFormat() const noexcept { return impl_->format; }

std::int64_t AudioFile::length() const noexcept { return impl_->frames.load(); }

void AudioFile::write(const float* frames, std::uint32_t count) {
    if (count == 0) return;
    impl_->ioError.clear();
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
    sf_seek(impl_->file, 0, SEEK_SET);
    const sf_count_t read = sf_readf_float(impl_->file, interleaved.data(), frames);
    if (read <= 0) throw AudioFileError(AudioFileError::readFailed, impl_->failureText());
    auto buffer = AudioPCMBuffer::make(impl_->format, static_cast<std::uint32_t>(read));
    if (!buffer) throw AudioFileError(AudioFileError::readFailed, "Out of memory");
    buffer->assignInterleaved(interleaved.data(), static_cast<std::uint32_t>(read));
    return buffer;
}

} // namespace voxlet
