#include "VoxletCore/Platform/DefaultFileManager.hpp"

#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Platform/StandardDirectories.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <utility>

namespace voxlet {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int error, std::string_view operation, const fs::path& path) {
    throw FileManagerError::failed(error, operation, path);
}

[[noreturn]] void fail(int error, std::string_view operation, const fs::path& from, const fs::path& to) {
    throw FileManagerError::failed(error, operation, from, to);
}

// Closes the descriptor on every path out of a scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

private:
    int fd_;
};

// Writes all `size` bytes to the descriptor, going on after interrupted and
// short writes. 0, or the errno of the write that failed.
int writeFully(int fd, const void* data, std::size_t size) noexcept {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

// Forces the folder's entries (a rename, a new file) to disk; best effort.
void syncFolder(const fs::path& folder) noexcept {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

fs::path parentOf(const fs::path& path) {
    fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

fs::path hiddenSibling(const fs::path& destination, std::string_view purpose) {
    return parentOf(destination) / (std::string(".voxlet-") + std::string(purpose) + "-" + UUID::random().uuidString());
}

// rename that never replaces: EEXIST when the destination is taken.
int renameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without the flag: test, then rename.
        struct stat info {};
        if (::lstat(to.c_str(), &info) == 0) return EEXIST;
        if (::rename(from.c_str(), to.c_str()) == 0) return 0;
        error = errno;
    }
    return error;
}

void writeAll(int fd, const std::uint8_t* data, std::size_t size, const fs::path& path) {
    const int error = writeFully(fd, data, size);
    if (error != 0) fail(error, "Could not write", path);
}

void copyFileContents(int from, int to, const fs::path& source) {
    for (;;) {
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (copied > 0) continue;
        if (copied == 0) return;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
        fail(errno, "Could not copy", source);
    }
    // Plain reads and writes where the kernel cannot copy between the two.
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got == 0) return;
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(errno, "Could not read", source);
        }
        writeAll(to, buffer, static_cast<std::size_t>(got), source);
    }
}

void copyTimes(int fd, const struct stat& info) {
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    ::futimens(fd, times);
}

// Copies one item (a file, a link as a link, or a folder tree) to a path that
// does not exist yet; every file and folder is forced to disk.
void copyTree(const fs::path& source, const fs::path& destination) {
    struct stat info {};
    if (::lstat(source.c_str(), &info) != 0) fail(errno, "Could not read", source);

    if (S_ISLNK(info.st_mode)) {
        std::error_code error;
        const fs::path target = fs::read_symlink(source, error);
        if (error) fail(error.value(), "Could not read the link", source);
        if (::symlink(target.c_str(), destination.c_str()) != 0) fail(errno, "Could not create the link", destination);
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        if (::mkdir(destination.c_str(), 0700) != 0) fail(errno, "Could not create the folder", destination);
        std::error_code error;
        for (fs::directory_iterator it(source, error), end; !error && it != end; it.increment(error)) {
            copyTree(it->path(), destination / it->path().filename());
        }
        if (error) fail(error.value(), "Could not list", source);
        FileDescriptor fd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd) {
            ::fchmod(fd.get(), info.st_mode & 07777);
            copyTimes(fd.get(), info);
            ::fsync(fd.get());
        }
        return;
    }
    if (!S_ISREG(info.st_mode)) fail(ENOTSUP, "Cannot copy a special file", source);

    FileDescriptor from(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!from) fail(errno, "Could not open", source);
    FileDescriptor to(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!to) fail(errno, "Could not create", destination);
    copyFileContents(from.get(), to.get(), source);
    ::fchmod(to.get(), info.st_mode & 07777);
    copyTimes(to.get(), info);
    if (::fsync(to.get()) != 0) fail(errno, "Could not write", destination);
}

// Copies to a hidden sibling of the destination and renames it into place.
void copyIntoPlace(const fs::path& source, const fs::path& destination, std::string_view purpose) {
    const fs::path staging = hiddenSibling(destination, purpose);
    try {
        copyTree(source, staging);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw;
    }
    if (const int error = renameNoReplace(staging, destination); error != 0) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        fail(error, "Could not place", source, destination);
    }
    syncFolder(parentOf(destination));
}

FileAttributes attributesOf(const struct stat& info) {
    FileAttributes attributes;
    attributes.size = static_cast<std::int64_t>(info.st_size);
    attributes.modificationDate = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    if (S_ISREG(info.st_mode)) {
        attributes.type = FileType::regular;
    } else if (S_ISDIR(info.st_mode)) {
        attributes.type = FileType::directory;
    } else if (S_ISLNK(info.st_mode)) {
        attributes.type = FileType::symbolicLink;
    } else {
        attributes.type = FileType::other;
    }
    attributes.posixPermissions = static_cast<std::uint32_t>(info.st_mode & 07777);
    attributes.ownerAccountID = static_cast<std::uint32_t>(info.st_uid);
    return attributes;
}

// A file open on a descriptor of its own, closed with the handle.
class PosixFileHandle final : public FileHandle {
public:
    PosixFileHandle(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
    ~PosixFileHandle() override {
        if (fd_ >= 0) ::close(fd_);
    }

    std::size_t read(void* buffer, std::size_t count) override {
        return readAll(buffer, count, [this](std::uint8_t* into, std::size_t size, std::size_t) {
            return ::read(open(), into, size);
        });
    }

    std::size_t readAt(std::int64_t offset, void* buffer, std::size_t count) override {
        return readAll(buffer, count, [this, offset](std::uint8_t* into, std::size_t size, std::size_t done) {
            return ::pread(open(), into, size, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        });
    }

    void write(const void* data, std::size_t count) override {
        writeAll(open(), static_cast<const std::uint8_t*>(data), count, path_);
    }

    void writeAt(std::int64_t offset, const void* data, std::size_t count) override {
        const auto* in = static_cast<const std::uint8_t*>(data);
        std::size_t done = 0;
        while (done < count) {
            const ssize_t put = ::pwrite(open(), in + done, count - done, static_cast<off_t>(offset + done));
            if (put < 0) {
                if (errno == EINTR) continue;
                fail(errno, "Could not write", path_);
            }
            done += static_cast<std::size_t>(put);
        }
    }

    std::int64_t offset() override { return seekTo(0, SEEK_CUR); }
    void seek(std::int64_t offset) override { seekTo(offset, SEEK_SET); }
    std::int64_t seekToEnd() override { return seekTo(0, SEEK_END); }

    FileAttributes attributes() override {
        struct stat info {};
        if (::fstat(open(), &info) != 0) fail(errno, "Could not read the attributes of", path_);
        return attributesOf(info);
    }

    std::int64_t size() override { return attributes().size.value_or(0); }

    void truncate(std::int64_t size) override {
        while (::ftruncate(open(), static_cast<off_t>(size)) != 0) {
            if (errno != EINTR) fail(errno, "Could not truncate", path_);
        }
    }

    void setPosixPermissions(std::uint32_t permissions) override {
        if (::fchmod(open(), static_cast<mode_t>(permissions)) != 0) fail(errno, "Could not set the permissions of", path_);
    }

    void synchronize() override {
        if (::fsync(open()) != 0) fail(errno, "Could not write", path_);
    }

    void startWriteBack(std::int64_t offset, std::int64_t length) override {
        if (fd_ < 0 || length <= 0) return;
        ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
    }

    bool tryLock() override {
        while (::flock(open(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return false;
            if (errno != EINTR) fail(errno, "Could not lock", path_);
        }
        return true;
    }

    void close() override {
        const int fd = std::exchange(fd_, -1);
        if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) fail(errno, "Could not close", path_);
    }

    const fs::path& path() const override { return path_; }

private:
    // Reads until `count` bytes or the end, going on after interrupted and
    // short reads; `step(into, size, done)` is one read(2) or pread(2).
    template <class Step>
    std::size_t readAll(void* buffer, std::size_t count, Step step) {
        auto* out = static_cast<std::uint8_t*>(buffer);
        std::size_t done = 0;
        while (done < count) {
            const ssize_t got = step(out + done, count - done, done);
            if (got == 0) break;
            if (got < 0) {
                if (errno == EINTR) continue;
                fail(errno, "Could not read", path_);
            }
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

    int open() const {
        if (fd_ < 0) fail(EBADF, "The file is closed:", path_);
        return fd_;
    }

    std::int64_t seekTo(std::int64_t offset, int whence) {
        const off_t at = ::lseek(open(), static_cast<off_t>(offset), whence);
        if (at < 0) fail(errno, "Could not seek in", path_);
        return static_cast<std::int64_t>(at);
    }

    int fd_;
    fs::path path_;
};

std::unique_ptr<FileHandle> openHandle(const fs::path& path, int access, const FileOpenOptions& options) {
    int flags = access | O_CLOEXEC;
    if (access != O_RDONLY) {
        if (options.create) flags |= O_CREAT;
        if (options.create && options.exclusive) flags |= O_EXCL;
        if (options.truncate) flags |= O_TRUNC;
        if (options.append) flags |= O_APPEND;
    }
    if (options.noFollow) flags |= O_NOFOLLOW;
    if (options.nonBlocking) flags |= O_NONBLOCK;
    int fd;
    do {
        fd = ::open(path.c_str(), flags, static_cast<mode_t>(options.posixPermissions));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fail(errno, access == O_RDONLY ? "Could not open" : "Could not open for writing", path);
    if (options.nonBlocking) {
        // Only the open must not wait; what follows blocks as usual.
        const int current = ::fcntl(fd, F_GETFL);
        if (current >= 0) ::fcntl(fd, F_SETFL, current & ~O_NONBLOCK);
    }
    if (options.sequential && access == O_RDONLY) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::make_unique<PosixFileHandle>(fd, path);
}

} // namespace

DefaultFileManager& DefaultFileManager::shared() {
    static auto* instance = new DefaultFileManager();
    return *instance;
}

bool DefaultFileManager::fileExists(const std::string& path) const {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

void DefaultFileManager::moveItem(const fs::path& source, const fs::path& destination) {
    struct stat info {};
    if (::lstat(source.c_str(), &info) != 0) fail(errno, "Could not move", source, destination);
    const int error = renameNoReplace(source, destination);
    if (error == 0) {
        syncFolder(parentOf(destination));
        if (parentOf(source) != parentOf(destination)) syncFolder(parentOf(source));
        return;
    }
    if (error == EXDEV) {
        moveAcrossFileSystems(source, destination);
        return;
    }
    fail(error, "Could not move", source, destination);
}

void DefaultFileManager::moveAcrossFileSystems(const fs::path& source, const fs::path& destination) {
    struct stat info {};
    if (::lstat(destination.c_str(), &info) == 0) fail(EEXIST, "Could not move", source, destination);
    copyIntoPlace(source, destination, "move");
    // The destination is complete and durable; a source that cannot be
    // removed is left behind rather than reported as a failed move, which
    // would make a caller restore an older file over the new one.
    std::error_code ignored;
    fs::remove_all(source, ignored);
    syncFolder(parentOf(source));
}

void DefaultFileManager::copyItem(const fs::path& source, const fs::path& destination) {
    struct stat info {};
    if (::lstat(source.c_str(), &info) != 0) fail(errno, "Could not copy", source, destination);
    if (::lstat(destination.c_str(), &info) == 0) fail(EEXIST, "Could not copy", source, destination);
    copyIntoPlace(source, destination, "copy");
}

void DefaultFileManager::removeItem(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) fail(errno, "Could not remove", path);
    std::error_code error;
    fs::remove_all(path, error);
    if (error) fail(error.value(), "Could not remove", path);
}

void DefaultFileManager::createDirectory(const fs::path& path, bool withIntermediateDirectories,
                                         std::optional<std::uint32_t> posixPermissions) {
    const mode_t mode = posixPermissions ? static_cast<mode_t>(*posixPermissions) : 0777;
    if (!withIntermediateDirectories) {
        if (::mkdir(path.c_str(), mode) != 0) fail(errno, "Could not create the folder", path);
    } else {
        std::error_code error;
        fs::create_directories(path, error);
        if (error) fail(error.value(), "Could not create the folder", path);
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) fail(errno, "Could not create the folder", path);
        if (!S_ISDIR(info.st_mode)) fail(ENOTDIR, "Could not create the folder", path);
    }
    if (posixPermissions && ::chmod(path.c_str(), static_cast<mode_t>(*posixPermissions)) != 0) {
        fail(errno, "Could not set the permissions of", path);
    }
}

FileAttributes DefaultFileManager::attributesOfItem(const std::string& path) const {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) fail(errno, "Could not read the attributes of", path);
    return attributesOf(info);
}

FileSystemAttributes DefaultFileManager::attributesOfFileSystem(const std::string& path) const {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) fail(errno, "Could not read the volume of", path);
    FileSystemAttributes attributes;
    attributes.systemSize = static_cast<std::int64_t>(info.f_blocks) * static_cast<std::int64_t>(info.f_frsize);
    attributes.systemFreeSize = static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
    return attributes;
}

std::vector<fs::path> DefaultFileManager::contentsOfDirectory(const fs::path& path,
                                                              DirectoryEnumerationOptions options) const {
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (options.skipsHiddenFiles && !name.empty() && name.front() == '.') continue;
        entries.push_back(it->path());
    }
    if (error) fail(error.value(), "Could not list", path);
    return entries;
}

bool DefaultFileManager::createFile(const std::string& path, const std::optional<std::vector<std::uint8_t>>& contents,
                                    std::optional<std::uint32_t> posixPermissions) {
    try {
        static const std::vector<std::uint8_t> empty;
        writeAtomically(path, contents ? *contents : empty, posixPermissions);
        return true;
    } catch (const FileManagerError&) {
        return false;
    }
}

std::vector<fs::path> DefaultFileManager::urls(SearchPathDirectory directory, SearchPathDomainMask) const {
    switch (directory) {
    case SearchPathDirectory::applicationSupportDirectory:
        if (auto folder = StandardDirectories::dataHome()) return {*folder};
        return {};
    }
    return {};
}

fs::path DefaultFileManager::temporaryDirectory() const {
    return StandardDirectories::temporaryDirectory();
}

std::unique_ptr<FileHandle> DefaultFileManager::openForReading(const fs::path& path, FileOpenOptions options) {
    return openHandle(path, O_RDONLY, options);
}

std::unique_ptr<FileHandle> DefaultFileManager::openForWriting(const fs::path& path, FileOpenOptions options) {
    return openHandle(path, O_WRONLY, options);
}

void DefaultFileManager::replaceItem(const fs::path& destination, const fs::path& source) {
    if (::rename(source.c_str(), destination.c_str()) != 0) fail(errno, "Could not move", source, destination);
}

void DefaultFileManager::synchronizeDirectory(const fs::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) fail(errno, "Could not open", path);
    if (::fsync(fd.get()) != 0 && errno != EINVAL) fail(errno, "Could not synchronise", path);
}

} // namespace voxlet
