#include "VoxletCore/Models/VoiceIdentifier.hpp"

namespace voxlet {

bool VoiceIdentifier::isValid(std::string_view identifier) noexcept {
    if (identifier.empty() || identifier.size() > maximumLength) {
        return false;
    }
    for (const char c : identifier) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                             c == '-';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

} // namespace voxlet
