#pragma once

#include "VoxletCore/Export.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

// A signed 64-bit integer that decodes from a JSON whole number or from a
// text of decimal digits with an optional sign; encodes as a JSON number.
struct VOXLET_CORE_EXPORT LenientInt64 {
    std::int64_t wrappedValue = 0;
    friend bool operator==(const LenientInt64&, const LenientInt64&) = default;
};

// A Boolean that decodes from a JSON Boolean or from a text (true only for
// "true" in any letter case); encodes as a JSON Boolean.
struct VOXLET_CORE_EXPORT LenientBool {
    bool wrappedValue = false;
    friend bool operator==(const LenientBool&, const LenientBool&) = default;
};

// One entry of the remote "manifest.json" (a JSON array of such objects
// with the case-sensitive keys "Path", "Size", "Hashes", "ID", "IsDir").
struct VOXLET_CORE_EXPORT ManifestItem {
    std::string path;                                  // "Path", required
    LenientInt64 size;                                 // "Size", required
    std::optional<std::map<std::string, std::string>> hashes; // "Hashes"
    std::optional<std::string> id;                     // "ID"
    LenientBool isDir;                                 // "IsDir", required

    // The "md5" member of `hashes`, else `id`.
    std::optional<std::string> md5() const;
    // The digest a file is checked by, in the store's text form
    // (ContentDigest): `md5`, else a "sha256" member of `hashes`, else a
    // "gitblob" member (the publishers' listings give those).
    std::optional<std::string> digest() const;
    // The digits of `digest` in double quotes (an entity tag), or none.
    std::optional<std::string> etag() const;

    // One JSON object; throws DecodingError.
    static ManifestItem decode(std::string_view json);
    // A JSON array of entries; throws DecodingError (one bad entry fails all).
    static std::vector<ManifestItem> decodeManifest(std::string_view json);
    // The same keys, leaving out "Hashes" and "ID" when absent.
    std::string encode() const;

    // Whether a manifest path may name a file below the models folder: not
    // empty, relative, without a NUL and without a ".." segment.
    static bool isSafeRelativePath(std::string_view path);

    // The largest size an entry may give: 1 PiB, more than any disk holds,
    // and small enough that a sum of sizes, or a size and one byte more,
    // stays far inside 64 bits.
    static constexpr std::int64_t maximumSize = std::int64_t{1} << 50;
    // Whether a file can have `size` bytes: from 0 up to maximumSize.
    static constexpr bool isPlausibleSize(std::int64_t size) { return size >= 0 && size <= maximumSize; }

    friend bool operator==(const ManifestItem&, const ManifestItem&) = default;
};

} // namespace voxlet
