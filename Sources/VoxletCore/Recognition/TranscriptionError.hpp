#pragma once

#include "VoxletCore/Export.hpp"

#include "Base/Error.hpp"

#include <string>

namespace voxlet {

// The failures of the recognition engines. The payload is a message; the
// error has no descriptions of its own, so what a log shows is the generic
// text naming the type and the case number.
class VOXLET_CORE_EXPORT TranscriptionError : public Error {
public:
    enum class Kind { modelNotFound, binaryMissing, processFailed, engineError, audioEmpty };

    static TranscriptionError modelNotFound(std::string text);
    static TranscriptionError binaryMissing(std::string text);
    static TranscriptionError processFailed(std::string text);
    static TranscriptionError engineError(std::string text);
    static TranscriptionError audioEmpty();

    Kind kind() const noexcept { return kind_; }
    // The payload (empty for audioEmpty).
    const std::string& message() const noexcept { return message_; }

    friend bool operator==(const TranscriptionError& a, const TranscriptionError& b) noexcept {
        return a.kind_ == b.kind_ && a.message_ == b.message_;
    }

private:
    TranscriptionError(Kind kind, std::string message);

    Kind kind_;
    std::string message_;
};

} // namespace voxlet
