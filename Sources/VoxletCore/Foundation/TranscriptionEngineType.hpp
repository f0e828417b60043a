#pragma once

#include "VoxletCore/Export.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet {

// The two recognition engines, stored and coded as their raw texts.
class VOXLET_CORE_EXPORT TranscriptionEngineType {
public:
    enum Case : std::uint8_t { whisper, parakeet };

    constexpr TranscriptionEngineType(Case value) noexcept : value_(value) {}
    constexpr operator Case() const noexcept { return value_; }

    // Exactly "whisper" or "parakeet"; none for any other text.
    static std::optional<TranscriptionEngineType> fromRawValue(std::string_view raw);
    // A stored setting: "whisper" gives whisper, every other text parakeet.
    static TranscriptionEngineType fromPersisted(std::string_view stored);
    // "whisper" or "parakeet".
    std::string_view rawValue() const noexcept;
    // "Parakeet", "Whisper (Tiny)", or "Whisper (<Name> Neural|CPU)".
    std::string displayName(std::string_view whisperModel, bool enableCoreML) const;

private:
    Case value_;
};

} // namespace voxlet
