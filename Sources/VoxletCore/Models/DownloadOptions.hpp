#pragma once

#include "VoxletCore/Export.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace voxlet {

// What the model store tells the downloader about one file.
struct VOXLET_CORE_EXPORT DownloadOptions {
    std::optional<std::int64_t> requiredSize; // expected size in bytes
    std::optional<std::string> etag;          // validator sent with a resumed request ("If-Range")
    bool forceRestart = false;                // discard any partial download first
    // The expected digest in the store's text form (ContentDigest): an MD5
    // as 32 lower-case hexadecimal digits, or a tagged SHA-256 or git blob id.
    std::optional<std::string> md5;

    DownloadOptions() = default;
    DownloadOptions(std::optional<std::int64_t> requiredSize, std::optional<std::string> etag, bool forceRestart,
                    std::optional<std::string> md5)
        : requiredSize(requiredSize), etag(std::move(etag)), forceRestart(forceRestart), md5(std::move(md5)) {}

    friend bool operator==(const DownloadOptions&, const DownloadOptions&) = default;
};

} // namespace voxlet
