#include "VoxletCore/Models/ValidatedModelFileLedger.hpp"

#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Extensions/detail/JSONReading.hpp"
#include "VoxletCore/Foundation/VLog.hpp"

#include <algorithm>

namespace voxlet::ValidatedModelFileLedger {

namespace {

using Clock = std::chrono::system_clock;

// A whole number within 64 bits, or none.
std::optional<std::int64_t> wholeNumber(const json::Value& value) {
    try {
        return json::int64(value, "");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<ValidatedModelFile> decodeRecord(const json::Value& value) {
    if (!value.is_object()) return std::nullopt;
    const auto md5 = value.find("md5");
    const auto size = value.find("size");
    const auto modified = value.find("modified");
    const auto inode = value.find("inode");
    if (md5 == value.end() || !md5->is_string() || md5->get_ref<const std::string&>().empty() ||
        size == value.end()) {
        return std::nullopt;
    }
    ValidatedModelFile record;
    record.expectedMD5 = md5->get<std::string>();
    const auto bytes = wholeNumber(*size);
    if (!bytes || *bytes <= 0) return std::nullopt;
    record.fingerprint.size = *bytes;
    if (modified != value.end() && !modified->is_null()) {
        const auto nanoseconds = wholeNumber(*modified);
        if (!nanoseconds) return std::nullopt;
        record.fingerprint.modificationDate = Clock::time_point(
            std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(*nanoseconds)));
    }
    // A record written before file numbers were kept has none, and matches
    // no file until the file is checked again.
    if (inode != value.end() && !inode->is_null()) {
        // The parser reads every whole number from 0 up as unsigned.
        if (!inode->is_number_unsigned()) return std::nullopt;
        record.fingerprint.fileNumber = inode->get<std::uint64_t>();
    }
    return record;
}

} // namespace

Records decode(std::string_view text) {
    Records records;
    json::Value document;
    try {
        document = json::parse(text);
    } catch (const std::exception&) {
        return records;
    }
    if (!document.is_object()) return records;
    const auto files = document.find("files");
    if (files == document.end() || !files->is_object()) return records;
    for (const auto& [key, value] : files->items()) {
        if (auto record = decodeRecord(value)) records.emplace(key, std::move(*record));
    }
    return records;
}

std::vector<std::uint8_t> encode(const Records& records) {
    json::Value files = json::Value::object();
    for (const auto& [key, record] : records) {
        json::Value entry = json::Value::object();
        entry["md5"] = record.expectedMD5;
        entry["size"] = record.fingerprint.size;
        if (record.fingerprint.modificationDate) {
            entry["modified"] = static_cast<std::int64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(record.fingerprint.modificationDate->time_since_epoch())
                    .count());
        } else {
            entry["modified"] = nullptr;
        }
        if (record.fingerprint.fileNumber) entry["inode"] = *record.fingerprint.fileNumber;
        files[key] = std::move(entry);
    }
    json::Value document = json::Value::object();
    document["files"] = std::move(files);
    const std::string text = document.dump(1) + "\n";
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

Records read(FileManagerProviding& fileManager, const std::filesystem::path& modelsDir) {
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
        // No link followed, no wait on a FIFO, one byte past the limit at most.
        bytes = fileManager.contentsOfRegularFile(modelsDir / fileName, maximumBytes);
    } catch (const FileManagerError& error) {
        vlog(VLogLevel::warning, "{}", "ModelManager: The verified-files list is not read: " + error.description());
        return {};
    } catch (const std::exception&) {
        return {};
    }
    if (!bytes) return {};
    return decode(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

void write(FileManagerProviding& fileManager, const std::filesystem::path& modelsDir, const Records& records) {
    const auto bytes = encode(records);
    const auto staging = modelsDir / (std::string(fileName) + "." + UUID::random().uuidString());
    try {
        auto file = fileManager.createFileAfresh(staging, 0644);
        file->write(bytes.data(), bytes.size());
        file->close();
        fileManager.replaceItem(modelsDir / fileName, staging);
    } catch (...) {
        try {
            if (fileManager.fileExists(staging.string())) fileManager.removeItem(staging);
        } catch (const std::exception&) {
        }
        throw;
    }
}

} // namespace voxlet::ValidatedModelFileLedger
