#pragma once

#include "VoxletCore/Export.hpp"

#include "Base/Error.hpp"

#include <string>

namespace voxlet {

// A WAV file the writer will not make (its header fields would not fit), or
// one the encoder failed on for a reason of its own. Failures of the file
// itself reach the caller as the file manager's errors, unchanged.
class VOXLET_CORE_EXPORT WavFileError : public Error {
public:
    enum Code { sampleRateOutOfRange = 1, tooManySamples = 2, encodingFailed = 3 };

    WavFileError(Code code, std::string description) : Error("AudioEngine", code, std::move(description)) {}
};

} // namespace voxlet
