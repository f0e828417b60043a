#pragma once

#include "VoxletCore/Export.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

// The Parakeet transducer model of the catalogue: its name (identity) and the
// language codes it recognises.
struct VOXLET_CORE_EXPORT ParakeetModel {
    std::string name;
    std::vector<std::string> languages;

    // The one catalogue entry, "parakeet-v3" with its 25 languages.
    static const std::vector<ParakeetModel>& allModels();

    std::string displayName() const { return "Parakeet V3"; }

    // JSON object with the keys "name" and "languages".
    std::string encode() const;
    static ParakeetModel decode(std::string_view json);

    friend bool operator==(const ParakeetModel&, const ParakeetModel&) = default;
};

} // namespace voxlet
