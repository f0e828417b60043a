#pragma once

#include "Voxlet/Desktop/PasteboardProviding.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace voxlet::app {

class SnapshotFolder;
class SnapshotWriter;

// A file holding one large item's bytes. Deleted when the last owner (a
// snapshot item, or a restored item still promising it) lets go.
class SnapshotFile {
public:
    ~SnapshotFile();
    SnapshotFile(const SnapshotFile&) = delete;
    SnapshotFile& operator=(const SnapshotFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t size() const { return size_; }
    // The bytes, read without following a link; none when the file is gone
    // or no longer the one written.
    std::optional<Bytes> read() const;
    // The same into the buffer `allocate` makes for the file's size.
    bool readInto(const std::function<std::uint8_t*(std::size_t)>& allocate) const;
    // The file mapped read-only (checked as read() checks it); none when it
    // is gone, empty or cannot be mapped. The mapping stays valid after the
    // file is deleted.
    std::shared_ptr<const PasteboardDataProviding::Mapping> map() const;

private:
    friend class SnapshotFolder;
    friend class SnapshotWriter;
    SnapshotFile(std::filesystem::path path, std::uint64_t size, std::uint64_t device, std::uint64_t inode);

    std::filesystem::path path_;
    std::uint64_t size_;
    std::uint64_t device_;
    std::uint64_t inode_;
};

// How much disk the snapshot files may take in all: at most `mostInTotal`,
// and at most a quarter of the free space of the folder's file system, less
// what the folder holds already (files a restored item still promises). A
// large type that cannot be kept on disk (no room there, no inode left, a
// failed write) is kept in memory instead, up to `mostInMemory` bytes for
// all such types of one snapshot together.
struct SnapshotSpace {
    static constexpr std::uint64_t oneGiB = 1ull << 30;
    static constexpr std::uint64_t inMemoryByDefault = 64ull << 20;
    std::uint64_t mostInTotal = oneGiB;
    std::uint64_t mostInMemory = inMemoryByDefault;
    // The free bytes of the file system holding the path (statvfs when
    // unset); none when it cannot be told, and then nothing is written.
    std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> freeSpace;
};

// A piece that would take the snapshot files past their space.
class SnapshotSpaceExceeded : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The folder for large snapshot items: "ClipboardSnapshots" below the given
// folder (the program's cache folder: on disk, not in the session's RAM
// folder), made 0700 and used only when it is a real folder (no link) owned
// by this user with no access for others. Its files are made 0600 with
// O_EXCL and O_NOFOLLOW, named by a new UUID. A folder and its copies share
// one allowance of space, reckoned at the first file.
class SnapshotFolder {
public:
    explicit SnapshotFolder(std::filesystem::path base, SnapshotSpace space = {});

    const std::filesystem::path& path() const { return path_; }
    // Writes the bytes to a new file. Throws std::filesystem::filesystem_error
    // (with the reason) when the folder is unfit or the write fails.
    std::shared_ptr<SnapshotFile> write(const std::uint8_t* bytes, std::size_t size) const;
    std::shared_ptr<SnapshotFile> write(const Bytes& bytes) const { return write(bytes.data(), bytes.size()); }
    // A new file written piece by piece, for bytes that arrive in pieces.
    // Throws as write() does.
    SnapshotWriter create() const;
    // Removes the files an earlier run left behind (regular files only).
    void removeLeftovers() const;

    // Takes `size` bytes of the memory allowance (types kept in memory in
    // place of a file); false, taking nothing, when they do not fit.
    bool reserveMemory(std::uint64_t size) const;
    void releaseMemory(std::uint64_t size) const;
    const SnapshotSpace& space() const { return allowance_->space; }

    // What the files written through this folder may still take, and the
    // memory left for types that could not go to a file.
    struct Allowance {
        std::mutex mutex;
        std::optional<std::uint64_t> left;
        std::uint64_t memoryLeft = 0;
        SnapshotSpace space;
    };

private:
    int openChecked() const;

    std::filesystem::path path_;
    std::shared_ptr<Allowance> allowance_;
};

// One snapshot file being written: its pieces appended in order, then
// finished into a SnapshotFile. A writer let go of unfinished removes its
// file. Any thread, one at a time.
class SnapshotWriter {
public:
    SnapshotWriter(SnapshotWriter&& other) noexcept;
    SnapshotWriter& operator=(SnapshotWriter&&) = delete;
    ~SnapshotWriter();

    // Throws std::filesystem::filesystem_error when the write fails, and
    // SnapshotSpaceExceeded when the piece does not fit in the folder's
    // allowance; the file then holds the pieces appended before, none of
    // this one.
    void append(const std::uint8_t* bytes, std::size_t size);
    std::shared_ptr<SnapshotFile> finish();
    // After a failed append: the pieces appended whole until then, read
    // back, and the file removed.
    Bytes takeBack();

private:
    friend class SnapshotFolder;
    SnapshotWriter(int folder, int file, std::string name, std::filesystem::path path,
                   std::shared_ptr<SnapshotFolder::Allowance> allowance);
    void discard();
    void reserve(std::size_t size);
    void release(std::uint64_t size);

    std::shared_ptr<SnapshotFolder::Allowance> allowance_;
    int folder_ = -1;
    int file_ = -1;
    std::string name_;
    std::filesystem::path path_;
    std::uint64_t size_ = 0;
};

} // namespace voxlet::app
