/*
 * Computes file digests through OpenSSL and converts them to and from one tagged text form, in
 * which a prefix names the kind and bare digits mean MD5. An IncrementalDigest is set up for one
 * kind, takes bytes through update, and hands its result to hexDigits and tagged. A failure at any
 * step of feeding is remembered in the shared Impl, so callers may check only the final text,
 * which is then empty.
 */
#include "VoxletCore/Models/ContentDigest.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace voxlet {

namespace {

constexpr std::string_view sha256Prefix = "sha256:";
constexpr std::string_view gitBlobPrefix = "gitblob:";

const EVP_MD* algorithm(DigestKind kind) {
    switch (kind) {
    case DigestKind::md5: return EVP_md5();
    case DigestKind::sha256: return EVP_sha256();
    case DigestKind::gitBlob: return EVP_sha1();
    }
    return EVP_md5();
}

std::size_t digitCount(DigestKind kind) {
    switch (kind) {
    case DigestKind::md5: return 32;
    case DigestKind::sha256: return 64;
    case DigestKind::gitBlob: return 40;
    }
    return 32;
}

} // namespace

namespace ContentDigest {

// Looks at the prefix alone and checks no digits, so text with an unknown prefix also counts as
// MD5; isWellFormed then rejects it by length or by character.
DigestKind kindOf(std::string_view expected) {
    if (expected.starts_with(sha256Prefix)) return DigestKind::sha256;
    if (expected.starts_with(gitBlobPrefix)) return DigestKind::gitBlob;
    return DigestKind::md5;
}

// The result points into the caller's text and must not outlive it.
std::string_view digitsOf(std::string_view expected) {
    switch (kindOf(expected)) {
    case DigestKind::sha256: return expected.substr(sha256Prefix.size());
    case DigestKind::gitBlob: return expected.substr(gitBlobPrefix.size());
    case DigestKind::md5: break;
    }
    return expected;
}

std::string tagged(DigestKind kind, std::string_view digits) {
    switch (kind) {
    case DigestKind::sha256: return std::string(sha256Prefix) + std::string(digits);
    case DigestKind::gitBlob: return std::string(gitBlobPrefix) + std::string(digits);
    case DigestKind::md5: break;
    }
    return std::string(digits);
}

std::string_view displayName(DigestKind kind) {
    switch (kind) {
    case DigestKind::sha256: return "SHA-256";
    case DigestKind::gitBlob: return "git blob id";
    case DigestKind::md5: break;
    }
    return "MD5";
}

std::string hexDigits(const unsigned char* bytes, std::size_t count) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        // High half first: the byte 0xaf becomes "af", and 0x05 keeps its leading zero as "05".
        text.push_back(hex[bytes[i] >> 4]);
        text.push_back(hex[bytes[i] & 0x0f]);
    }
    return text;
}

// Upper-case digits are refused, matching what hexDigits produces, so digests can be compared as
// plain text.
bool isWellFormed(DigestKind kind, std::string_view digits) {
    return digits.size() == digitCount(kind) && std::all_of(digits.begin(), digits.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

} // namespace ContentDigest

struct IncrementalDigest::Impl {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool failed = false;
    ~Impl() { EVP_MD_CTX_free(context); }
};

IncrementalDigest::IncrementalDigest(DigestKind kind, std::int64_t blobSize)
    : kind_(kind), impl_(std::make_unique<Impl>()) {
    impl_->failed = !impl_->context || EVP_DigestInit_ex(impl_->context, algorithm(kind), nullptr) != 1;
    // The size goes in before any content, so blobSize must equal the number of bytes fed later;
    // otherwise the id differs from git's.
    if (kind == DigestKind::gitBlob) {
        // git hashes a header naming the size, then the bytes.
        const std::string header = "blob " + std::to_string(blobSize);
        // The extra byte is the terminating zero of c_str(), which belongs to the header: size 12
        // gives "blob 12" and a zero, 8 bytes.
        update(header.c_str(), header.size() + 1);
    }
}

IncrementalDigest::~IncrementalDigest() = default;
IncrementalDigest::IncrementalDigest(IncrementalDigest&&) noexcept = default;
IncrementalDigest& IncrementalDigest::operator=(IncrementalDigest&&) noexcept = default;

bool IncrementalDigest::update(const void* data, std::size_t count) {
    // A moved-from digest has no Impl and reports failure here instead of dereferencing null.
    if (!impl_ || impl_->failed) return false;
    if (count > 0 && EVP_DigestUpdate(impl_->context, data, count) != 1) impl_->failed = true;
    return !impl_->failed;
}

std::string IncrementalDigest::taggedDigest() const {
    if (!impl_ || impl_->failed) return {};
    // Finishing consumes a context: finish a copy, so feeding can go on.
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = copy && EVP_MD_CTX_copy_ex(copy, impl_->context) == 1 &&
                    EVP_DigestFinal_ex(copy, digest, &length) == 1;
    // Freed before the result is checked, so both outcomes release the copy; freeing null does
    // nothing.
    EVP_MD_CTX_free(copy);
    if (!ok) return {};
    return ContentDigest::tagged(kind_, ContentDigest::hexDigits(digest, length));
}

} // namespace voxlet
