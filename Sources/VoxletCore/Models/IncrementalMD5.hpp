#pragma once

#include "VoxletCore/Export.hpp"

#include <cstddef>
#include <memory>
#include <string>

namespace voxlet {

// An MD5 digest fed piece by piece (OpenSSL EVP), so that a file can be
// hashed as its bytes are written rather than read back afterwards. A copy
// continues from the same point on its own.
class VOXLET_CORE_EXPORT IncrementalMD5 {
public:
    IncrementalMD5();
    ~IncrementalMD5();
    IncrementalMD5(const IncrementalMD5& other);
    IncrementalMD5& operator=(const IncrementalMD5& other);
    IncrementalMD5(IncrementalMD5&&) noexcept;
    IncrementalMD5& operator=(IncrementalMD5&&) noexcept;

    // False once the digest has failed (it then stays failed).
    bool update(const void* data, std::size_t count);
    // 32 lower-case hexadecimal digits of everything fed so far; empty when
    // the digest failed. The object can be fed further afterwards.
    std::string hexDigest() const;
    bool isValid() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace voxlet
