#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/Task.hpp"
#include "VoxletCore/Models/ContentDigest.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace voxlet {

// The digest (MD5 unless told otherwise) of a file taken while it is being written: a job on the I/O
// executor reads the file from its first byte, never past what the writer
// has reported written, so hashing runs beside the transfer instead of after
// it (and a resumed file's kept part is hashed while the rest arrives). The
// writer reports progress from any thread; result() gives the digest of the
// finished file, or none when the file could not be read, was abandoned, or
// ended up shorter or longer than it was said to be.
class VOXLET_CORE_EXPORT FollowingDigest {
public:
    // `fileManager` must outlive the job.
    // `expectedSize` is the size a git blob id is taken for (it names the
    // size first); a file that ends at another size has none.
    static std::shared_ptr<FollowingDigest> start(FileManagerProviding& fileManager, std::filesystem::path path,
                                                  DigestKind kind = DigestKind::md5, std::int64_t expectedSize = 0);
    ~FollowingDigest();

    // Bytes [0, writtenUpTo) are in the file.
    void advance(std::int64_t writtenUpTo);
    // The file is complete at `size` bytes.
    void finish(std::int64_t size);
    // No digest is wanted any more; the job ends at its next look.
    void abandon();

    concurrency::Task<std::optional<std::string>> result();

    struct State;

private:
    explicit FollowingDigest(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

} // namespace voxlet
