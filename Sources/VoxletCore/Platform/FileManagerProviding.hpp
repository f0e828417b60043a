#pragma once

#include "VoxletCore/Export.hpp"

#include "Base/Error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace voxlet {

// A failed file-system call: the domain "FileManager", the errno value as the
// code and a description naming the operation and the path.
class VOXLET_CORE_EXPORT FileManagerError : public Error {
public:
    FileManagerError(int errnoValue, std::string description)
        : Error("FileManager", errnoValue, std::move(description)) {}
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

// Every file-system call of the core's serialised file operations and of the
// logger goes through this interface, so tests can inject faults. Each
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
};

} // namespace voxlet
