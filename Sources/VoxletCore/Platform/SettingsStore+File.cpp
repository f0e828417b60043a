#include "VoxletCore/Platform/detail/SettingsFile.hpp"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <random>

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace voxlet::settings_detail {

namespace {

// Deeper nesting than this was not written by us; the file is treated as damaged.
constexpr std::size_t maximumDepth = 64;
// Settings files larger than this were not written by us and are not read.
constexpr std::int64_t maximumFileSize = 16 * 1024 * 1024;

std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &parts);
    return buffer;
}

// A name for a temporary file that no other write picks at the same time.
std::string randomSuffix() {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string suffix(6, 'X');
    for (char& c : suffix) c = alphabet[pick(random)];
    return suffix;
}

std::string nextAsideName(FileManagerProviding& files, const fs::path& file) {
    fs::path aside = file;
    aside += ".corrupt-" + utcStamp();
    for (int n = 2; files.fileExists(aside.string()); ++n) {
        aside = file;
        aside += ".corrupt-" + utcStamp() + "-" + std::to_string(n);
    }
    return aside.string();
}

// A file that cannot serve as the settings is moved aside under the
// ".corrupt-" name, so the user keeps it and the store starts afresh; where
// that is impossible the file is left as it is and never written over.
void setAside(FileManagerProviding& files, const fs::path& file, const std::string& problem, Loaded& result) {
    const std::string aside = nextAsideName(files, file);
    try {
        files.moveItem(file, aside);
        result.warnings.push_back("SettingsStore: " + file.string() + " " + problem + "; moved it to " + aside +
                                  " and started from the defaults");
    } catch (const std::exception& error) {
        result.leaveUntouched = true;
        result.warnings.push_back("SettingsStore: " + file.string() + " " + problem +
                                  " and could not be moved aside (" + FileManagerError::reasonOf(error) +
                                  "); running on the defaults in memory and leaving the file as it is");
    }
}

} // namespace

// Replaces `file` by `text`: a private temporary file in the same folder,
// written and flushed to disk, renamed over the old one, and the folder
// flushed, so a crash leaves either the old file or the new one.
std::optional<std::string> writeAtomically(FileManagerProviding& files, const fs::path& file, const std::string& text) {
    const fs::path folder = file.parent_path();
    try {
        files.createDirectory(folder, true);
    } catch (const std::exception& error) {
        return "cannot create " + folder.string() + ": " + FileManagerError::reasonOf(error);
    }

    FileOpenOptions options;
    options.create = true;
    options.exclusive = true;
    options.noFollow = true;
    options.posixPermissions = 0600;
    std::unique_ptr<FileHandle> handle;
    fs::path temporary;
    for (int attempt = 0; !handle; ++attempt) {
        temporary = folder / ("." + file.filename().string() + ".tmp-" + randomSuffix());
        try {
            handle = files.openForWriting(temporary, options);
        } catch (const FileManagerError& error) {
            if (error.code() != EEXIST || attempt >= 100) return error.reason();
        } catch (const std::exception& error) {
            return FileManagerError::reasonOf(error);
        }
    }
    try {
        handle->setPosixPermissions(0600);
        handle->write(text.data(), text.size());
        handle->synchronize();
        handle->close();
        files.replaceItem(file, temporary);
    } catch (const std::exception& error) {
        handle.reset();
        try {
            files.removeItem(temporary);
        } catch (const std::exception&) {
        }
        return FileManagerError::reasonOf(error);
    }
    try {
        files.synchronizeDirectory(folder);
    } catch (const std::exception&) {
        // The new file is in place; only the durability of its name is in doubt.
    }
    return std::nullopt;
}

// Temporary files of writes that a crash interrupted.
void removeStaleTemporaries(FileManagerProviding& files, const fs::path& file) {
    const std::string prefix = "." + file.filename().string() + ".tmp-";
    std::vector<fs::path> entries;
    try {
        entries = files.contentsOfDirectory(file.parent_path());
    } catch (const std::exception&) {
        return;
    }
    for (const auto& entry : entries) {
        if (entry.filename().string().rfind(prefix, 0) != 0) continue;
        try {
            // The item itself: a link is never followed, nor removed.
            if (files.attributesOfItem(entry.string()).type == FileType::regular) files.removeItem(entry);
        } catch (const std::exception&) {
        }
    }
}

Loaded load(FileManagerProviding& files, const fs::path& file) {
    Loaded result;
    // Opened without following a link and without waiting on a FIFO, checked
    // on the open descriptor, read no further than the bound.
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
        bytes = files.contentsOfRegularFile(file, maximumFileSize);
    } catch (const FileManagerError& error) {
        switch (error.code()) {
        case ELOOP:
            // Another program may have put it there, pointing at any file of
            // the user's: nothing is read through it, nor written; the next
            // write puts a settings file in place of the link.
            result.warnings.push_back("SettingsStore: " + file.string() +
                                      " is a symbolic link, which is not followed; starting from the defaults");
            return result;
        case EISDIR: setAside(files, file, "is a folder, not a settings file", result); return result;
        case EINVAL:
            // A device or a FIFO is no file of ours to move or replace.
            result.leaveUntouched = true;
            result.warnings.push_back("SettingsStore: " + file.string() +
                                      " is not a regular file; running on the defaults in memory and leaving it as "
                                      "it is");
            return result;
        case EFBIG:
            setAside(files, file, "is larger than 16 MiB, too large for a settings file", result);
            return result;
        default: setAside(files, file, "cannot be read (" + error.reason() + ")", result); return result;
        }
    } catch (const std::exception& error) {
        setAside(files, file, "cannot be read (" + FileManagerError::reasonOf(error) + ")", result);
        return result;
    }
    // Nothing there (or a file where a folder of the path should be): nothing
    // to lose, the first write makes the file.
    if (!bytes) return result;
    const std::string text(bytes->begin(), bytes->end());
    bytes.reset();

    bool tooDeep = false;
    const json::parser_callback_t depthGuard = [&tooDeep](int depth, json::parse_event_t, json&) {
        if (static_cast<std::size_t>(depth) > maximumDepth) tooDeep = true;
        return !tooDeep;
    };
    json parsed = json::parse(text, depthGuard, /*allow_exceptions=*/false);
    if (!tooDeep && parsed.is_object()) {
        result.values = std::move(parsed);
        return result;
    }
    setAside(files, file, "is not a valid settings file", result);
    return result;
}

void removeFile(FileManagerProviding& files, const fs::path& file) {
    try {
        if (files.attributesOfItem(file.string()).type != FileType::directory) files.removeItem(file);
    } catch (const std::exception&) {
        // Nothing there.
    }
}

} // namespace voxlet::settings_detail
