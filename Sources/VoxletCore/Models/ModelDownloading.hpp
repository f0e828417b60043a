#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/Task.hpp"
#include "VoxletCore/Models/DownloadOptions.hpp"
#include "VoxletCore/Models/ManifestItem.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace voxlet {

// How the model store talks to the remote file tree of model files.
class VOXLET_CORE_EXPORT ModelDownloading {
public:
    // Called with the number of the file's bytes on disk; from any thread.
    using ProgressHandler = std::function<void(std::int64_t)>;

    virtual ~ModelDownloading() = default;

    // The remote "manifest.json".
    virtual concurrency::Task<std::vector<ManifestItem>> fetchManifest() = 0;

    // Downloads the file named `key` (its manifest path) to `destination`,
    // which is written only by the final move, after the size and MD5 checks.
    virtual concurrency::Task<void> downloadFile(std::string key, std::filesystem::path destination,
                                                 DownloadOptions options, ProgressHandler onProgress) = 0;

    // Whether a download that returns normally has matched the bytes it
    // wrote against `options.md5` (when one was given), so the file need
    // not be hashed again.
    virtual bool verifiesDigest() const { return false; }
};

} // namespace voxlet
