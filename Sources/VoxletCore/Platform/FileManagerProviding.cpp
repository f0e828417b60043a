/*
 * Builds compound file operations on the interface's virtual calls, so that they follow the same
 * steps over any implementation: bounded whole-file reads, atomic replacement, and creation that
 * does not write through links. The kind of an item is checked either at its path, through typeAt,
 * or on the open handle. Since a path can change between a look and the next step, the creating
 * functions rely on the open or create call itself to refuse a surprise, and then look again.
 */
#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include "VoxletCore/Extensions/UUID.hpp"

#include <algorithm>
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

// For code 0 strerror would describe a success, so the description is used instead.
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
        // A read falls short only at the end of the file. A file of exactly 65536 bytes therefore
        // takes a second read, which returns 0.
        if (got < sizeof buffer) return contents;
    }
}

namespace {

FileManagerError refused(int errnoValue, const fs::path& path, const std::string& found) {
    return FileManagerError(errnoValue, "Refused \"" + path.string() + "\": " + found);
}

} // namespace

std::optional<std::vector<std::uint8_t>> FileManagerProviding::contentsOfRegularFile(const fs::path& path,
                                                                                    std::int64_t maxBytes) {
    FileOpenOptions options;
    options.noFollow = true;
    options.nonBlocking = true;
    std::unique_ptr<FileHandle> file;
    try {
        file = openForReading(path, options);
    } catch (const FileManagerError& error) {
        if (error.code() == ENOENT || error.code() == ENOTDIR) return std::nullopt;
        if (error.code() == ELOOP) throw refused(ELOOP, path, "a symbolic link, which is not followed");
        throw;
    }
    // What the descriptor is, not what the path names now: nothing can be
    // swapped in between.
    const FileAttributes attributes = file->attributes();
    if (attributes.type == FileType::directory) throw refused(EISDIR, path, "a folder, not a regular file");
    // A type that could not be read is empty, which differs from regular, so it is refused here
    // too.
    if (attributes.type != FileType::regular) {
        throw refused(EINVAL, path, "not a regular file (a FIFO, a socket or a device)");
    }
    const auto tooLarge = [&] {
        return refused(EFBIG, path, "larger than " + std::to_string(maxBytes) + " bytes");
    };
    // Refuses by the reported size before any buffer is allocated. An unknown size counts as 0 and
    // is left to the bound in the loop.
    if (attributes.size.value_or(0) > maxBytes) throw tooLarge();
    // The file may grow while it is read: at most one byte past the bound.
    const auto most = static_cast<std::size_t>(std::max<std::int64_t>(maxBytes, 0)) + 1;
    // The spare byte lets an unchanged file finish in one pass: for 10 bytes the buffer is 11, the
    // read returns 10, and that short read ends the loop.
    std::vector<std::uint8_t> contents(static_cast<std::size_t>(attributes.size.value_or(0)) + 1);
    std::size_t done = 0;
    for (;;) {
        if (done == contents.size()) {
            if (done >= most) throw tooLarge();
            // With maxBytes 10000 and a file of 100 bytes that keeps growing, the buffer goes from
            // 101 to 4298 to 10001 bytes; once that is full the file is refused.
            contents.resize(std::min(most, done * 2 + 4096));
        }
        const std::size_t wanted = contents.size() - done;
        const std::size_t got = file->read(contents.data() + done, wanted);
        done += got;
        if (got < wanted) break;
    }
    if (done >= most) throw tooLarge();
    contents.resize(done);
    return contents;
}

void FileManagerProviding::writeAtomically(const fs::path& destination, const std::vector<std::uint8_t>& contents,
                                           std::optional<std::uint32_t> posixPermissions) {
    // The staging file must lie in the destination's own folder, because replaceItem needs both on
    // one file system. A bare file name has no parent path and means the current folder.
    const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    const fs::path staging = folder / (".voxlet-write-" + UUID::random().uuidString());
    FileOpenOptions options;
    options.create = true;
    options.exclusive = true;
    options.noFollow = true;
    // Without a requested mode the new file gets 0666 less the umask; the mode of the file being
    // replaced is not carried over.
    options.posixPermissions = posixPermissions.value_or(0666);
    bool created = false;
    try {
        const auto file = openForWriting(staging, options);
        created = true;
        if (!contents.empty()) file->write(contents.data(), contents.size());
        // The umask has already cut the mode given at creation: 0644 under umask 027 made 0640.
        // Setting it on the handle restores 0644.
        if (posixPermissions) file->setPosixPermissions(*posixPermissions);
        // The bytes must be on disk before the rename, or a power cut could leave the destination
        // naming an incomplete file. Closing before the rename lets a late error still stop the
        // replacement.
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

// Empty when nothing is at the path, and also when the item's type could not be read. Errors other
// than ENOENT are passed on, so a folder that may not be searched is not taken for a missing item.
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
        // A folder is never removed; the exclusive open below then fails with EEXIST, which is
        // thrown at once.
        if (type && *type != FileType::directory) removeItem(path);
        try {
            return openForWriting(path, options);
        } catch (const FileManagerError& error) {
            // Attempts 0 and 1 make two rounds at most, so a path that something else keeps
            // filling ends in EEXIST and not in an endless loop.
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
        // ELOOP can also come from links in the folders above, so the item itself must prove to be
        // a link before it is removed.
        if (!create || error.code() != ELOOP || typeAt(*this, path) != FileType::symbolicLink) throw;
        removeItem(path);
        // This open still refuses links and stands outside the try, so a link put back meanwhile
        // makes the call fail.
        file = openForWriting(path, options);
    }
    // Checked on the open handle, so the answer is about the very file that will be written. A
    // throw here closes it through the unique_ptr.
    if (file->attributes().type != FileType::regular) {
        throw FileManagerError(EINVAL, "Not a regular file: \"" + path.string() + "\"");
    }
    return file;
}

void FileManagerProviding::createFoldersWithoutLinks(const fs::path& root, const fs::path& relative) {
    // A root that exists is taken as it is, even when it is a link; only the components below it
    // are checked.
    if (!typeAt(*this, root)) createDirectory(root, true);
    auto folder = root;
    for (const auto& component : relative) {
        // A trailing slash gives an empty component and "a/./b" gives a dot; neither names a
        // folder to make.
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
        // Looks afresh because the first answer may be out of date. If another process made the
        // folder in between, type is empty, the creation fails with EEXIST and this look finds a
        // directory. An item that has vanished again ends in ENOTDIR below.
        const auto now = typeAt(*this, folder);
        if (now == FileType::directory) continue;
        if (now == FileType::symbolicLink) {
            throw FileManagerError(ELOOP, "\"" + folder.string() + "\" is a symbolic link; nothing is written through it");
        }
        throw FileManagerError(ENOTDIR, "\"" + folder.string() + "\" is not a folder");
    }
}

} // namespace voxlet
