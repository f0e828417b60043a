#pragma once

#include "VoxletCore/Export.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet {

// The digests a model file can be checked by, and the one text form the
// store keeps an expected digest in: 32 hexadecimal digits for MD5 (what the
// manifest host lists), "sha256:" and 64 digits for a SHA-256, "gitblob:" and
// 40 digits for the SHA-1 git names a file's bytes by ("blob <size>\0" and
// the bytes), as publishers list the small files of a repository.
enum class DigestKind { md5, sha256, gitBlob };

namespace ContentDigest {

// The kind an expected digest names by its prefix (MD5 without one).
VOXLET_CORE_EXPORT DigestKind kindOf(std::string_view expected);
// The digits of an expected digest, without the prefix.
VOXLET_CORE_EXPORT std::string_view digitsOf(std::string_view expected);
// The text form of `digits` of `kind`.
VOXLET_CORE_EXPORT std::string tagged(DigestKind kind, std::string_view digits);
// The name a user reads: "MD5", "SHA-256", "git blob id".
VOXLET_CORE_EXPORT std::string_view displayName(DigestKind kind);
// `count` bytes as lower-case hexadecimal digits.
VOXLET_CORE_EXPORT std::string hexDigits(const unsigned char* bytes, std::size_t count);
// Whether `digits` are lower-case hexadecimal of the kind's length.
VOXLET_CORE_EXPORT bool isWellFormed(DigestKind kind, std::string_view digits);

} // namespace ContentDigest

// A digest of one kind fed piece by piece (OpenSSL EVP). A git blob id needs
// the file's size before its first byte.
class VOXLET_CORE_EXPORT IncrementalDigest {
public:
    explicit IncrementalDigest(DigestKind kind, std::int64_t blobSize = 0);
    ~IncrementalDigest();
    IncrementalDigest(IncrementalDigest&&) noexcept;
    IncrementalDigest& operator=(IncrementalDigest&&) noexcept;

    DigestKind kind() const noexcept { return kind_; }
    // False once the digest has failed (it then stays failed).
    bool update(const void* data, std::size_t count);
    // The text form (ContentDigest) of everything fed so far; empty when the
    // digest failed.
    std::string taggedDigest() const;

private:
    struct Impl;
    DigestKind kind_;
    std::unique_ptr<Impl> impl_;
};

} // namespace voxlet
