#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Platform/FileManagerProviding.hpp"

namespace voxlet {

// The platform's file manager over POSIX calls.
// - Moves never replace an existing destination (renameat2 with
//   RENAME_NOREPLACE); a move across file systems copies to a hidden sibling
//   of the destination, forces it to disk, renames it into place and only
//   then removes the source.
// - Copies are made under a hidden name and renamed into place, so a
//   half-made copy never appears at the destination.
// - Application Support is $XDG_DATA_HOME (default ~/.local/share) and the
//   temporary folder the user's private one (StandardDirectories).
// Stateless; safe for concurrent use.
class VOXLET_CORE_EXPORT DefaultFileManager final : public FileManagerProviding {
public:
    // The process-wide instance; never destroyed, so threads still running
    // at exit may use it.
    static DefaultFileManager& shared();

    bool fileExists(const std::string& path) const override;
    void moveItem(const std::filesystem::path& source, const std::filesystem::path& destination) override;
    void copyItem(const std::filesystem::path& source, const std::filesystem::path& destination) override;
    void removeItem(const std::filesystem::path& path) override;
    void createDirectory(const std::filesystem::path& path, bool withIntermediateDirectories,
                         std::optional<std::uint32_t> posixPermissions = std::nullopt) override;
    FileAttributes attributesOfItem(const std::string& path) const override;
    FileSystemAttributes attributesOfFileSystem(const std::string& path) const override;
    std::vector<std::filesystem::path> contentsOfDirectory(const std::filesystem::path& path,
                                                           DirectoryEnumerationOptions options = {}) const override;
    bool createFile(const std::string& path, const std::optional<std::vector<std::uint8_t>>& contents,
                    std::optional<std::uint32_t> posixPermissions = std::nullopt) override;
    std::vector<std::filesystem::path> urls(SearchPathDirectory directory, SearchPathDomainMask domain) const override;
    std::filesystem::path temporaryDirectory() const override;
    std::unique_ptr<FileHandle> openForReading(const std::filesystem::path& path, FileOpenOptions options = {}) override;
    std::unique_ptr<FileHandle> openForWriting(const std::filesystem::path& path, FileOpenOptions options = {}) override;
    void replaceItem(const std::filesystem::path& destination, const std::filesystem::path& source) override;
    void synchronizeDirectory(const std::filesystem::path& path) override;

    // The move across file systems, reachable directly so it can be tested
    // on one file system.
    static void moveAcrossFileSystems(const std::filesystem::path& source, const std::filesystem::path& destination);
};

} // namespace voxlet
