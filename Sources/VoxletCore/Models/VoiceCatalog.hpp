#pragma once

#include "VoxletCore/Export.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

// The gender of a voice, as voice ids and catalogues spell it.
class VOXLET_CORE_EXPORT VoiceGender {
public:
    enum Case : std::uint8_t { female, male };

    constexpr VoiceGender(Case value) noexcept : value_(value) {}
    constexpr operator Case() const noexcept { return value_; }

    // Exactly "female" or "male"; anything else gives none.
    static std::optional<VoiceGender> fromRawValue(std::string_view raw);
    // "female" or "male".
    std::string_view rawValue() const noexcept;
    // The title voices are grouped under: "Female" or "Male".
    std::string_view sectionTitle() const noexcept;

private:
    Case value_;
};

// The character of a built-in voice: the name users see instead of its id.
struct VOXLET_CORE_EXPORT VoicePersona {
    std::string givenName;
    std::string descriptor;
    VoiceGender gender;

    bool operator==(const VoicePersona&) const = default;
};

// The ten built-in voices of the synthesiser.
class VOXLET_CORE_EXPORT VoiceCatalog {
public:
    // "F1" to "F5", then "M1" to "M5"; also the names of the voice-style
    // files (id + ".json").
    static const std::vector<std::string>& builtinStyleIDs();

    static const std::map<std::string, VoicePersona, std::less<>>& personas();

    // The persona of a voice id, looked up as given and then in upper case.
    static std::optional<VoicePersona> persona(std::string_view voiceID);

    // The given name of the voice's persona; "Reading" without an id or a
    // persona.
    static std::string hudName(std::optional<std::string_view> voiceID);
};

} // namespace voxlet
