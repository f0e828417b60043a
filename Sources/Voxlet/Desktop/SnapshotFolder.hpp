#pragma once

#include "Voxlet/Desktop/PasteboardProviding.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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

// The folder for large snapshot items: "ClipboardSnapshots" below the
// temporary folder, made 0700 and used only when it is a real folder (no
// link) owned by this user with no access for others. Its files are made
// 0600 with O_EXCL and O_NOFOLLOW, named by a new UUID.
class SnapshotFolder {
public:
    explicit SnapshotFolder(std::filesystem::path temporaryDirectory);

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

private:
    int openChecked() const;

    std::filesystem::path path_;
};

// One snapshot file being written: its pieces appended in order, then
// finished into a SnapshotFile. A writer let go of unfinished removes its
// file. Any thread, one at a time.
class SnapshotWriter {
public:
    SnapshotWriter(SnapshotWriter&& other) noexcept;
    SnapshotWriter& operator=(SnapshotWriter&&) = delete;
    ~SnapshotWriter();

    // Throws std::filesystem::filesystem_error when the write fails; the
    // file then holds the pieces appended before, none of this one.
    void append(const std::uint8_t* bytes, std::size_t size);
    std::shared_ptr<SnapshotFile> finish();
    // After a failed append: the pieces appended whole until then, read
    // back, and the file removed.
    Bytes takeBack();

private:
    friend class SnapshotFolder;
    SnapshotWriter(int folder, int file, std::string name, std::filesystem::path path);
    void discard();

    int folder_ = -1;
    int file_ = -1;
    std::string name_;
    std::filesystem::path path_;
    std::uint64_t size_ = 0;
};

} // namespace voxlet::app
