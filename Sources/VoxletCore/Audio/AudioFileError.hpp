#pragma once

#include "VoxletCore/Export.hpp"

#include "Base/Error.hpp"

#include <string>

namespace voxlet {

// An audio file that could not be opened, read or written; the description
// carries the encoder's or the file system's own text.
class VOXLET_CORE_EXPORT AudioFileError : public Error {
public:
    enum Code { openFailed = 1, readFailed = 2, writeFailed = 3 };

    AudioFileError(Code code, std::string description) : Error("AudioFile", code, std::move(description)) {}
};

} // namespace voxlet
