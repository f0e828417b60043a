#pragma once

#include "VoxletCore/Export.hpp"

#include "Base/Error.hpp"

namespace voxlet {

// A metadata value that cannot be written as JSON (a duration that is NaN or
// infinite); the write that needed it fails and stores nothing.
class VOXLET_CORE_EXPORT TranscriptionMetadataEncodingError : public Error {
public:
    explicit TranscriptionMetadataEncodingError(std::string description)
        : Error("TranscriptionMetadata", 1, std::move(description)) {}
};

} // namespace voxlet
