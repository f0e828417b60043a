#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include "VoxletCore/Extensions/UUID.hpp"

#include <cerrno>
#include <cstring>

namespace voxlet {

namespace fs = std::filesystem;

FileManagerError FileManagerError::failed(int errnoValue, std::string_view operation, const fs::path& path) {
    return FileManagerError(errnoValue,
                            std::string(operation) + " \"" + path.string() + "\": " + std::strerror(errnoValue));
}

FileManagerError FileManagerError::failed(int errnoValue, std::string_view operation, const fs::path& from,
                                          const fs::path& to) {
    return FileManagerError(errnoValue, std::string(operation) + " \"" + from.string() + "\" to \"" + to.string() +
                                            "\": " + std::strerror(errnoValue));
}

std::string FileManagerError::reason() const { return code() != 0 ? std::strerror(code()) : description(); }

std::string FileManagerError::reasonOf(const std::exception& error) {
    if (const auto* failure = dynamic_cast<const FileManagerError*>(&error)) return failure->reason();
    return error.what();
}

std::vector<std::uint8_t> FileManagerProviding::contentsOfFile(const fs::path& path,
                                                               std::optional<std::int64_t> maxBytes) {
    const auto file = openForReading(path);
    std::vector<std::uint8_t> contents;
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const std::size_t got = file->read(buffer, sizeof buffer);
        contents.insert(contents.end(), buffer, buffer + got);
        if (maxBytes && static_cast<std::int64_t>(contents.size()) > *maxBytes) {
            throw FileManagerError::failed(EFBIG, "Could not read", path);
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

namespace {

std::optional<FileType> typeAt(const FileManagerProviding& files, const fs::path& path) {
    try {
        return files.attributesOfItem(path.string()).type;
    } catch (const FileManagerError& error) {
        if (error.code() == ENOENT) return std::nullopt;
        throw;
    }
}

} // namespace

std::unique_ptr<FileHandle> FileManagerProviding::createFileAfresh(const fs::path& path,
                                                                   std::uint32_t posixPermissions) {
    FileOpenOptions options;
    options.create = true;
    options.exclusive = true;
    options.noFollow = true;
    options.posixPermissions = posixPermissions;
    // Something may appear at the path between the removal and the
    // creation; the exclusive creation then refuses it, and one more round
    // clears it.
    for (int attempt = 0;; ++attempt) {
        const auto type = typeAt(*this, path);
        if (type && *type != FileType::directory) removeItem(path);
        try {
            return openForWriting(path, options);
        } catch (const FileManagerError& error) {
            if (error.code() != EEXIST || attempt == 1 || type == FileType::directory) throw;
        }
    }
}

std::unique_ptr<FileHandle> FileManagerProviding::openRegularFileForWriting(const fs::path& path, bool create,
                                                                            std::uint32_t posixPermissions) {
    FileOpenOptions options;
    options.create = create;
    options.noFollow = true;
    options.nonBlocking = true;
    options.posixPermissions = posixPermissions;
    std::unique_ptr<FileHandle> file;
    try {
        file = openForWriting(path, options);
    } catch (const FileManagerError& error) {
        if (!create || error.code() != ELOOP || typeAt(*this, path) != FileType::symbolicLink) throw;
        removeItem(path);
        file = openForWriting(path, options);
    }
    if (file->attributes().type != FileType::regular) {
        throw FileManagerError(EINVAL, "Not a regular file: \"" + path.string() + "\"");
    }
    return file;
}

void FileManagerProviding::createFoldersWithoutLinks(const fs::path& root, const fs::path& relative) {
    if (!typeAt(*this, root)) createDirectory(root, true);
    auto folder = root;
    for (const auto& component : relative) {
        if (component.empty() || component == ".") continue;
        folder /= component;
        const auto type = typeAt(*this, folder);
        if (!type) {
            try {
                createDirectory(folder, false);
                continue;
            } catch (const FileManagerError& error) {
                // Made meanwhile: looked at again below.
                if (error.code() != EEXIST) throw;
            }
        }
        const auto now = typeAt(*this, folder);
        if (now == FileType::directory) continue;
        if (now == FileType::symbolicLink) {
            throw FileManagerError(ELOOP, "\"" + folder.string() + "\" is a symbolic link; nothing is written through it");
        }
        throw FileManagerError(ENOTDIR, "\"" + folder.string() + "\" is not a folder");
    }
}

} // namespace voxlet
