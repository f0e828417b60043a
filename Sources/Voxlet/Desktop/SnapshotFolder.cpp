/*
 * Keeps clipboard snapshots as files in a folder private to the user, within limits on disk and
 * memory. SnapshotFolder::create() checks the folder, works out the disk allowance on first use
 * and returns a writer; append() charges each piece to that allowance, and finish() turns the
 * writer into a SnapshotFile. A writer that is not finished removes its file and gives its bytes
 * back. The folder and its writers share one Allowance, guarded by its mutex. A SnapshotFile knows
 * its file by device and inode, so a different file under the same name is neither read nor
 * removed.
 */
#include "Voxlet/Desktop/SnapshotFolder.hpp"

#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/Constants.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace voxlet::app {

namespace {

// Takes the error as a value because callers may have to close a descriptor first, and close() can
// change errno.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Closes its descriptor on each way out, exceptions included. Setting fd to -1 hands the
// descriptor over to someone else.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

SnapshotFile::SnapshotFile(std::filesystem::path path, std::uint64_t size, std::uint64_t device, std::uint64_t inode)
    : path_(std::move(path)), size_(size), device_(device), inode_(inode) {}

SnapshotFile::~SnapshotFile() {
    // Only the file written, never whatever may have taken its name.
    struct stat info {};
    // lstat looks at the name itself, so a link put there is seen as a link and left alone. An
    // inode number is unique within one device only, hence both comparisons.
    if (::lstat(path_.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uint64_t>(info.st_dev) == device_ && static_cast<std::uint64_t>(info.st_ino) == inode_) {
        ::unlink(path_.c_str());
    }
}

std::optional<Bytes> SnapshotFile::read() const {
    Bytes bytes;
    if (!readInto([&bytes](std::size_t size) {
            bytes.resize(size);
            return bytes.data();
        })) {
        return std::nullopt;
    }
    return bytes;
}

// `allocate` is called once, after the file has been checked, and must return room for the size it
// is given. It is not called when the file is gone or replaced. On false after that call the
// buffer may be partly filled, which is why read() drops its bytes.
bool SnapshotFile::readInto(const std::function<std::uint8_t*(std::size_t)>& allocate) const {
    Descriptor file{::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (file.fd < 0) return false;
    struct stat info {};
    // Checks the open descriptor rather than the name, so the file checked is the file read even
    // if the name changes hands in between.
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_dev) != device_ || static_cast<std::uint64_t>(info.st_ino) != inode_) {
        return false;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    std::uint8_t* destination = allocate(size);
    std::size_t done = 0;
    while (done < size) {
        const auto n = ::read(file.fd, destination + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero means that the file ended before the size fstat gave; a short result is a failure,
        // not shorter data.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

struct FileMapping final : PasteboardDataProviding::Mapping {
    ~FileMapping() override {
        if (bytes) ::munmap(const_cast<std::uint8_t*>(bytes), size);
    }
};

} // namespace

std::shared_ptr<const PasteboardDataProviding::Mapping> SnapshotFile::map() const {
    Descriptor file{::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (file.fd < 0) return nullptr;
    struct stat info {};
    // mmap refuses a length of zero, so an empty snapshot gives null here, while read() returns it
    // as empty bytes.
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
        static_cast<std::uint64_t>(info.st_dev) != device_ || static_cast<std::uint64_t>(info.st_ino) != inode_) {
        return nullptr;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    // The mapping stays valid after the descriptor is closed and after the file is unlinked, so it
    // may outlive the SnapshotFile.
    void* bytes = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (bytes == MAP_FAILED) return nullptr;
    auto mapping = std::make_shared<FileMapping>();
    mapping->bytes = static_cast<const std::uint8_t*>(bytes);
    mapping->size = size;
    return mapping;
}

// Touches no disk: the folder is made, and the disk allowance worked out, by create().
SnapshotFolder::SnapshotFolder(std::filesystem::path base, SnapshotSpace space)
    : path_(std::move(base) / std::string(Constants::Clipboard::tempDirectoryName)),
      allowance_(std::make_shared<Allowance>()) {
    allowance_->memoryLeft = space.mostInMemory;
    allowance_->space = std::move(space);
}

// All or nothing: with 100 left, 60 is granted and leaves 40, and a second 60 is refused and still
// leaves 40. Comparing first keeps the unsigned subtraction from wrapping.
bool SnapshotFolder::reserveMemory(std::uint64_t size) const {
    const std::lock_guard lock(allowance_->mutex);
    if (size > allowance_->memoryLeft) return false;
    allowance_->memoryLeft -= size;
    return true;
}

// Nothing caps the sum, so give back exactly what reserveMemory() granted, and once.
void SnapshotFolder::releaseMemory(std::uint64_t size) const {
    const std::lock_guard lock(allowance_->mutex);
    allowance_->memoryLeft += size;
}

namespace {

std::optional<std::uint64_t> freeSpaceOf(const std::filesystem::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    // f_bavail leaves out the blocks kept for root and counts in units of f_frsize: 1000 blocks of
    // 4096 give 4096000 bytes.
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

// The bytes of the regular files the folder holds now.
std::uint64_t bytesIn(int folder) {
    std::uint64_t total = 0;
    // closedir() closes the descriptor the stream was given, so it gets a duplicate and the
    // caller's stays open.
    DIR* directory = ::fdopendir(::dup(folder));
    if (!directory) return 0;
    while (const dirent* entry = ::readdir(directory)) {
        struct stat item {};
        if (::fstatat(folder, entry->d_name, &item, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(item.st_mode)) {
            total += static_cast<std::uint64_t>(item.st_size);
        }
    }
    ::closedir(directory);
    return total;
}

} // namespace

// Returns an open descriptor that the caller must close, or throws. The folder is opened first and
// its owner and mode are checked through the descriptor, so swapping the path afterwards changes
// nothing.
int SnapshotFolder::openChecked() const {
    // A failure here needs no report of its own: mkdir below then fails and names the reason.
    std::error_code ignored;
    std::filesystem::create_directories(path_.parent_path(), ignored);
    if (::mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot create the snapshot folder", path_, errno);
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) fail("the snapshot folder cannot be opened (or is a link)", path_, errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        fail("cannot inspect the snapshot folder", path_, error);
    }
    if (info.st_uid != ::geteuid()) {
        ::close(fd);
        fail("the snapshot folder belongs to another user", path_, EPERM);
    }
    // mkdir's mode applies to a new folder only. One found with 0755 has 055 left after the mask
    // and is narrowed to 0700.
    if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        const int error = errno;
        ::close(fd);
        fail("the snapshot folder is open to others", path_, error);
    }
    return fd;
}

std::shared_ptr<SnapshotFile> SnapshotFolder::write(const std::uint8_t* bytes, std::size_t size) const {
    // If append() throws, the writer's destructor removes the partial file and returns the bytes
    // already charged.
    auto writer = create();
    writer.append(bytes, size);
    return writer.finish();
}

SnapshotWriter SnapshotFolder::create() const {
    Descriptor folder{openChecked()};
    const auto name = UUID::random().uuidString();
    const auto path = path_ / name;
    // Opened relative to the checked folder, not by path. O_EXCL refuses a name that exists, and
    // reading is allowed because takeBack() reads through this same descriptor.
    const int file = ::openat(folder.fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) fail("cannot create a snapshot file", path, errno);
    {
        const std::lock_guard lock(allowance_->mutex);
        // Worked out once for the folder object; afterwards just reserve() and release() change
        // it, and later changes in free space are not looked at.
        if (!allowance_->left) {
            const auto& space = allowance_->space;
            const auto free = space.freeSpace ? space.freeSpace(path_) : freeSpaceOf(path_);
            // With a limit of 1000 and 2000 bytes free, most is min(1000, 500) = 500; files
            // already holding 100 leave 400. Unknown free space counts as 0, so any piece that is
            // not empty is then refused.
            const auto most = std::min(space.mostInTotal, free.value_or(0) / 4);
            const auto held = bytesIn(folder.fd);
            allowance_->left = most > held ? most - held : 0;
        }
    }
    // The writer takes over both descriptors; clearing folder.fd keeps the local owner from
    // closing the one passed on.
    const int kept = folder.fd;
    folder.fd = -1;
    return SnapshotWriter(kept, file, name, path, allowance_);
}

SnapshotWriter::SnapshotWriter(int folder, int file, std::string name, std::filesystem::path path,
                               std::shared_ptr<SnapshotFolder::Allowance> allowance)
    : allowance_(std::move(allowance)), folder_(folder), file_(file), name_(std::move(name)), path_(std::move(path)) {}

// The source is left with -1 for both descriptors, so its destructor neither closes nor unlinks
// what now belongs to this writer.
SnapshotWriter::SnapshotWriter(SnapshotWriter&& other) noexcept
    : allowance_(std::move(other.allowance_)), folder_(std::exchange(other.folder_, -1)),
      file_(std::exchange(other.file_, -1)), name_(std::move(other.name_)), path_(std::move(other.path_)),
      size_(std::exchange(other.size_, 0)) {}

SnapshotWriter::~SnapshotWriter() { discard(); }

// Relies on create() having set `left`. When the size does not fit it throws before changing
// anything.
void SnapshotWriter::reserve(std::size_t size) {
    const std::lock_guard lock(allowance_->mutex);
    auto& left = *allowance_->left;
    if (size > left) {
        throw SnapshotSpaceExceeded("the clipboard snapshots would take more than their space (" +
                                    std::to_string(allowance_->space.mostInTotal) +
                                    " bytes at most, and a quarter of the disk's free space)");
    }
    left -= size;
}

void SnapshotWriter::release(std::uint64_t size) {
    if (!allowance_ || size == 0) return;
    const std::lock_guard lock(allowance_->mutex);
    *allowance_->left += size;
}

// May be called again without effect, as both descriptors end at -1. The file must be unlinked
// before folder_ is closed, since the name is resolved against that descriptor.
void SnapshotWriter::discard() {
    if (file_ >= 0) {
        ::close(file_);
        ::unlinkat(folder_, name_.c_str(), 0);
        release(size_);
        size_ = 0;
    }
    if (folder_ >= 0) ::close(folder_);
    file_ = -1;
    folder_ = -1;
}

// Charges the whole piece before writing, so writers running side by side cannot pass the limit
// together. If the write fails, the charge is returned and size_ stays as it was, so earlier
// pieces can still be fetched with takeBack().
void SnapshotWriter::append(const std::uint8_t* bytes, std::size_t size) {
    reserve(size);
    std::size_t done = 0;
    while (done < size) {
        const auto n = ::write(file_, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Only whole pieces count: the caller keeps this one again, so
            // its part on disk is cut off rather than kept twice.
            const int error = n < 0 ? errno : ENOSPC;
            // takeBack() reads the first size_ bytes only; a failed cut
            // leaves nothing that is read.
            [[maybe_unused]] const int cut = ::ftruncate(file_, static_cast<off_t>(size_));
            ::lseek(file_, static_cast<off_t>(size_), SEEK_SET);
            release(size);
            fail("cannot write a snapshot file", path_, error);
        }
        done += static_cast<std::size_t>(n);
    }
    size_ += size;
}

// Brings what was written back into memory and removes the file, which also frees its disk
// allowance. pread ignores the write position. A read that fails early gives the bytes got so far,
// so the result can be shorter than size_.
Bytes SnapshotWriter::takeBack() {
    Bytes bytes(size_);
    std::size_t done = 0;
    while (file_ >= 0 && done < bytes.size()) {
        const auto n = ::pread(file_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    discard();
    return bytes;
}

std::shared_ptr<SnapshotFile> SnapshotWriter::finish() {
    struct stat info {};
    // The identity must be taken while the descriptor is open; it is what SnapshotFile later
    // compares.
    if (::fstat(file_, &info) != 0) {
        // The file stays open, so that takeBack() can still read what was
        // written; the writer's end removes it.
        fail("cannot inspect a snapshot file", path_, errno);
    }
    ::close(file_);
    // From here discard() does nothing to the file: it stays on disk, and its bytes stay charged.
    file_ = -1;
    ::close(folder_);
    folder_ = -1;
    return std::shared_ptr<SnapshotFile>(new SnapshotFile(path_, size_, static_cast<std::uint64_t>(info.st_dev),
                                                          static_cast<std::uint64_t>(info.st_ino)));
}

// Removes this user's regular files whatever their names, snapshots still in use included, so it
// belongs before the first create(). That also keeps leftovers out of the allowance, which counts
// the files present at that moment. Failures are passed over in silence, and a missing folder is
// not created.
void SnapshotFolder::removeLeftovers() const {
    Descriptor folder{::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (folder.fd < 0) return;
    struct stat info {};
    if (::fstat(folder.fd, &info) != 0 || info.st_uid != ::geteuid()) return;
    DIR* directory = ::fdopendir(::dup(folder.fd));
    if (!directory) return;
    while (const dirent* entry = ::readdir(directory)) {
        struct stat item {};
        if (::fstatat(folder.fd, entry->d_name, &item, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Links, subfolders and other users' files are left in place.
        if (S_ISREG(item.st_mode) && item.st_uid == ::geteuid()) ::unlinkat(folder.fd, entry->d_name, 0);
    }
    ::closedir(directory);
}

} // namespace voxlet::app
