#include "VoxletCore/Models/IncrementalMD5.hpp"

#include "VoxletCore/Models/ContentDigest.hpp"

#include <openssl/evp.h>

namespace voxlet {

struct IncrementalMD5::Impl {
    EVP_MD_CTX* context = nullptr;
    bool failed = false;

    Impl() : context(EVP_MD_CTX_new()) {
        failed = !context || EVP_DigestInit_ex(context, EVP_md5(), nullptr) != 1;
    }
    Impl(const Impl& other) : context(EVP_MD_CTX_new()), failed(other.failed) {
        failed = failed || !context || EVP_MD_CTX_copy_ex(context, other.context) != 1;
    }
    ~Impl() { EVP_MD_CTX_free(context); }
    Impl& operator=(const Impl&) = delete;
};

IncrementalMD5::IncrementalMD5() : impl_(std::make_unique<Impl>()) {}
IncrementalMD5::~IncrementalMD5() = default;
IncrementalMD5::IncrementalMD5(const IncrementalMD5& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
IncrementalMD5& IncrementalMD5::operator=(const IncrementalMD5& other) {
    if (this != &other) {
        impl_ = std::make_unique<Impl>(*other.impl_);
    }
    return *this;
}
IncrementalMD5::IncrementalMD5(IncrementalMD5&&) noexcept = default;
IncrementalMD5& IncrementalMD5::operator=(IncrementalMD5&&) noexcept = default;

bool IncrementalMD5::isValid() const noexcept { return impl_ && !impl_->failed; }

bool IncrementalMD5::update(const void* data, std::size_t count) {
    if (!isValid()) {
        return false;
    }
    if (count > 0 && EVP_DigestUpdate(impl_->context, data, count) != 1) {
        impl_->failed = true;
    }
    return !impl_->failed;
}

std::string IncrementalMD5::hexDigest() const {
    if (!isValid()) {
        return {};
    }
    // Finishing consumes a context: finish a copy, so feeding can go on.
    Impl copy(*impl_);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (copy.failed || EVP_DigestFinal_ex(copy.context, digest, &length) != 1) {
        return {};
    }
    return ContentDigest::hexDigits(digest, length);
}

} // namespace voxlet
