#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Models/VoiceCatalog.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace voxlet {

// A voice of the synthesiser, identified by its id ("F1", "M3"); what users
// see of it comes from the voice catalogue's personas.
struct VOXLET_CORE_EXPORT VoiceInfo {
    std::string name;

    VoiceInfo() = default;
    explicit VoiceInfo(std::string name) : name(std::move(name)) {}

    // The persona's given name, else the id.
    std::string displayName() const;
    std::optional<std::string> descriptor() const;
    // The persona's gender; without a persona, female for "F" and male for
    // "M" followed only by digits (in any letter case).
    std::optional<VoiceGender> gender() const;

    // A query of blanks matches every voice; otherwise the trimmed query is
    // looked for, without regard to case, in the id, the display name, the
    // descriptor and the gender word ("Female", "Male").
    bool matchesSearch(std::string_view query) const;

    // {"name": id}
    std::string encode() const;
    static VoiceInfo decode(std::string_view json);

    friend bool operator==(const VoiceInfo&, const VoiceInfo&) = default;
};

} // namespace voxlet
