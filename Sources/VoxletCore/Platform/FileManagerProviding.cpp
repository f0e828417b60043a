#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include "VoxletCore/Extensions/UUID.hpp"

#include <cerrno>
#include <cstring>

namespace voxlet {

namespace fs = std::filesystem;

std::vector<std::uint8_t> FileManagerProviding::contentsOfFile(const fs::path& path,
                                                               std::optional<std::int64_t> maxBytes) {
    const auto file = openForReading(path);
    std::vector<std::uint8_t> contents;
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const std::size_t got = file->read(buffer, sizeof buffer);
        contents.insert(contents.end(), buffer, buffer + got);
        if (maxBytes && static_cast<std::int64_t>(contents.size()) > *maxBytes) {
            throw FileManagerError(EFBIG, "Could not read \"" + path.string() + "\": " + std::strerror(EFBIG));
        }
        if (got < sizeof buffer) return contents;
    }
}

void FileManagerProviding::writeAtomically(const fs::path& destination, const std::vector<std::uint8_t>& contents,
                                           std::optional<std::uint32_t> posixPermissions) {
    const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    const fs::path staging = folder / (".voxlet-write-" + UUID::random().uuidString());
    FileOpenOptions options;
    options.create = true;
    options.exclusive = true;
    options.noFollow = true;
    options.posixPermissions = posixPermissions.value_or(0666);
    bool created = false;
    try {
        const auto file = openForWriting(staging, options);
        created = true;
        if (!contents.empty()) file->write(contents.data(), contents.size());
        if (posixPermissions) file->setPosixPermissions(*posixPermissions);
        file->synchronize();
        file->close();
        replaceItem(destination, staging);
    } catch (...) {
        // Only a staging file this call made is removed, and a failure to
        // remove it does not hide the first one.
        if (created) {
            try {
                if (fileExists(staging.string())) removeItem(staging);
            } catch (const std::exception&) {
            }
        }
        throw;
    }
    try {
        synchronizeDirectory(folder);
    } catch (const Error&) {
        // The new file is in place; only the durability of its name across a
        // power cut is in doubt, as with any folder that cannot be synced.
    }
}

} // namespace voxlet
