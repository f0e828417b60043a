#pragma once

#include "VoxletCore/Export.hpp"

#include "Base/Error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

// A failed file-system call: the domain "FileManager", the errno value as the
// code and a description naming the operation and the path. Every text made
// of such a failure comes from here: its description, and the system's words
// for it that other messages quote.
class VOXLET_CORE_EXPORT FileManagerError : public Error {
public:
    FileManagerError(int errnoValue, std::string description)
        : Error("FileManager", errnoValue, std::move(description)) {}

    // The failure of `operation` on `path`, described as
    // `Could not read "/a/b": No such file or directory`.
    static FileManagerError failed(int errnoValue, std::string_view operation, const std::filesystem::path& path);
    // The failure of `operation` from one path to another, described as
    // `Could not move "/a" to "/b": File exists`.
    static FileManagerError failed(int errnoValue, std::string_view operation, const std::filesystem::path& from,
                                   const std::filesystem::path& to);

    // The system's words for the failure ("No space left on device"); the
    // description when it has no errno value.
    std::string reason() const;
    // Why a caught failure happened, in the words a message quotes: the
    // reason() of a FileManagerError, the text of any other exception.
    static std::string reasonOf(const std::exception& error);
};

// The standard folders a file manager can name.
enum class SearchPathDirectory { applicationSupportDirectory };
enum class SearchPathDomainMask { userDomainMask };

enum class FileType { regular, directory, symbolicLink, other };

// The attributes of one item, as far as they could be read. The item itself
// is described (a link is not followed).
struct VOXLET_CORE_EXPORT FileAttributes {
    std::optional<std::int64_t> size;
    std::optional<std::chrono::system_clock::time_point> modificationDate;
    std::optional<FileType> type;
    std::optional<std::uint32_t> posixPermissions;
    std::optional<std::uint32_t> ownerAccountID;
};

// The attributes of the volume that holds a path, in bytes.
struct VOXLET_CORE_EXPORT FileSystemAttributes {
    std::optional<std::int64_t> systemSize;
    std::optional<std::int64_t> systemFreeSize;
};

struct VOXLET_CORE_EXPORT DirectoryEnumerationOptions {
    bool skipsHiddenFiles = false;
};

// How a file is opened. Reading handles ignore the creation fields.
struct VOXLET_CORE_EXPORT FileOpenOptions {
    bool create = false;    // make the file when it is missing
    bool exclusive = false; // with create: fail when anything is at the path
    bool truncate = false;  // start from an empty file
    bool append = false;    // every write() goes to the end
    bool noFollow = false;  // fail when the path itself is a symbolic link
    // Opening never waits (a FIFO at the path, for one); reads and writes
    // after the open block as usual.
    bool nonBlocking = false;
    // The file will be read from front to back: the kernel may read further
    // ahead (a hint; reading handles only).
    bool sequential = false;
    std::uint32_t posixPermissions = 0644; // of a created file, before the umask
};

// One open file. Reads and writes go on after interrupted and short calls;
// a failure throws FileManagerError naming the operation and the path. The
// destructor closes the file and ignores errors; close() reports them.
class VOXLET_CORE_EXPORT FileHandle {
public:
    virtual ~FileHandle() = default;

    // Up to `count` bytes from the current offset; fewer only at the end.
    virtual std::size_t read(void* buffer, std::size_t count) = 0;
    // Up to `count` bytes from `offset`, leaving the current offset alone.
    virtual std::size_t readAt(std::int64_t offset, void* buffer, std::size_t count) = 0;
    // All `count` bytes at the current offset (at the end when appending).
    virtual void write(const void* data, std::size_t count) = 0;
    // All `count` bytes at `offset`, leaving the current offset alone.
    virtual void writeAt(std::int64_t offset, const void* data, std::size_t count) = 0;

    virtual std::int64_t offset() = 0;
    virtual void seek(std::int64_t offset) = 0;
    virtual std::int64_t seekToEnd() = 0;

    // What the open file is (fstat of the descriptor, not of the path).
    virtual FileAttributes attributes() = 0;
    virtual std::int64_t size() = 0;
    virtual void truncate(std::int64_t size) = 0;
    // Sets the mode bits exactly (the umask does not apply).
    virtual void setPosixPermissions(std::uint32_t permissions) = 0;
    // Forces the written bytes to disk (fsync).
    virtual void synchronize() = 0;
    // Asks the kernel to start writing `length` bytes from `offset` back to
    // disk without waiting for them, so that a later synchronize() has less
    // left to do. A hint: nothing fails, and a handle may ignore it.
    virtual void startWriteBack(std::int64_t offset, std::int64_t length) {
        (void)offset;
        (void)length;
    }
    virtual void close() = 0;
    // Takes an exclusive advisory lock on the whole file (flock) without
    // waiting: false when another open of the file, in this process or
    // another, holds it. The lock goes when the handle closes. A handle
    // whose files no other process can see may always say true.
    virtual bool tryLock() { return true; }

    // The path the file was opened by, for messages.
    virtual const std::filesystem::path& path() const = 0;
};

// Every file the core reads or writes itself goes through this interface
// (files a library opens by path, such as the database, aside), so tests can
// inject faults. Each
// throwing operation throws FileManagerError (or another voxlet::Error).
// Implementations must be safe for concurrent use.
class VOXLET_CORE_EXPORT FileManagerProviding {
public:
    virtual ~FileManagerProviding() = default;

    // Whether an item exists at the path (a link counts when its target does).
    virtual bool fileExists(const std::string& path) const = 0;
    // Moves or renames; fails when the destination exists.
    virtual void moveItem(const std::filesystem::path& source, const std::filesystem::path& destination) = 0;
    // Copies a file or a folder tree; fails when the destination exists.
    virtual void copyItem(const std::filesystem::path& source, const std::filesystem::path& destination) = 0;
    // Removes a file or a folder tree; fails when nothing is there.
    virtual void removeItem(const std::filesystem::path& path) = 0;
    virtual void createDirectory(const std::filesystem::path& path, bool withIntermediateDirectories,
                                 std::optional<std::uint32_t> posixPermissions = std::nullopt) = 0;
    virtual FileAttributes attributesOfItem(const std::string& path) const = 0;
    virtual FileSystemAttributes attributesOfFileSystem(const std::string& path) const = 0;
    // A shallow listing, in no defined order.
    virtual std::vector<std::filesystem::path> contentsOfDirectory(const std::filesystem::path& path,
                                                                   DirectoryEnumerationOptions options = {}) const = 0;
    // Creates or replaces a file with the bytes; true on success.
    virtual bool createFile(const std::string& path, const std::optional<std::vector<std::uint8_t>>& contents,
                            std::optional<std::uint32_t> posixPermissions = std::nullopt) = 0;
    // Standard folders, the first one preferred; empty when none is known.
    virtual std::vector<std::filesystem::path> urls(SearchPathDirectory directory, SearchPathDomainMask domain) const = 0;
    // The process's temporary folder.
    virtual std::filesystem::path temporaryDirectory() const = 0;

    virtual std::unique_ptr<FileHandle> openForReading(const std::filesystem::path& path,
                                                       FileOpenOptions options = {}) = 0;
    virtual std::unique_ptr<FileHandle> openForWriting(const std::filesystem::path& path,
                                                       FileOpenOptions options = {}) = 0;
    // Renames `source` over `destination`, replacing whatever is there: the
    // last step of an atomic write. Both must be on one file system.
    virtual void replaceItem(const std::filesystem::path& destination, const std::filesystem::path& source) = 0;
    // Forces a folder's entries (a rename, a new file) to disk.
    virtual void synchronizeDirectory(const std::filesystem::path& path) = 0;

    // The whole file, through openForReading. A file larger than `maxBytes`
    // fails with EFBIG before more than `maxBytes` + 1 bytes are read.
    std::vector<std::uint8_t> contentsOfFile(const std::filesystem::path& path,
                                             std::optional<std::int64_t> maxBytes = std::nullopt);
    // The regular file at `path`, read whole, for a file another program
    // could have replaced: opened without following a link and without
    // waiting (a FIFO there never holds the caller up), checked to be a
    // regular file on the open descriptor, and read no further than one byte
    // past `maxBytes`. None when nothing is at the path (ENOENT, or ENOTDIR
    // for a file where a folder of the path should be). Anything else that
    // is there is refused with a FileManagerError that names the path and
    // what was found, meant for a warning, after which the caller treats the
    // file as absent: ELOOP for a symbolic link (whatever it points to),
    // EISDIR for a folder, EINVAL for any other file that is not a regular
    // one (a FIFO, a socket, a device), EFBIG for more than `maxBytes`
    // bytes; a failing open or read throws its own error.
    std::optional<std::vector<std::uint8_t>> contentsOfRegularFile(const std::filesystem::path& path,
                                                                   std::int64_t maxBytes);

    // Replaces the file at `destination` by one holding `contents`: written
    // to a hidden sibling, forced to disk, renamed into place, the folder
    // synchronised. A reader sees the old file or the whole new one.
    void writeAtomically(const std::filesystem::path& destination, const std::vector<std::uint8_t>& contents,
                         std::optional<std::uint32_t> posixPermissions = std::nullopt);

    // A new, empty regular file at `path`, made afresh: a file or symbolic
    // link already there is removed first (a link itself, never what it
    // points to), and the file is created exclusively, so nothing that
    // appears at the path meanwhile is written through. A folder there is
    // left alone and fails with EEXIST.
    std::unique_ptr<FileHandle> createFileAfresh(const std::filesystem::path& path,
                                                 std::uint32_t posixPermissions = 0644);
    // The regular file at `path`, open for writing without following a link
    // and without waiting on a special file; anything else there fails
    // (ELOOP for a link, EISDIR, ENXIO, EINVAL). With `create`, a missing
    // file is made, and a symbolic link found at the path is removed and
    // replaced by a new file.
    std::unique_ptr<FileHandle> openRegularFileForWriting(const std::filesystem::path& path, bool create = false,
                                                          std::uint32_t posixPermissions = 0644);
    // The folders of `relative` below `root` (made with its parents when
    // missing), each component looked at and made one at a time, so nothing
    // below `root` is reached through a link: a symbolic link at a component
    // fails with ELOOP, anything else that is not a folder with ENOTDIR, the
    // description naming it; what is found there is left alone.
    void createFoldersWithoutLinks(const std::filesystem::path& root, const std::filesystem::path& relative);
};

// The platform's file manager, for code that is not handed one (and as the
// default of the constructors that can be). Defined with the other live
// bindings in FileManagerProviding+Live.cpp; never destroyed.
VOXLET_CORE_EXPORT FileManagerProviding& liveFileManager();

} // namespace voxlet
