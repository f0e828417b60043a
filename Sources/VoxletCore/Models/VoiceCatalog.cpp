#include "VoxletCore/Models/VoiceCatalog.hpp"

namespace voxlet {

std::optional<VoiceGender> VoiceGender::fromRawValue(std::string_view raw) {
    if (raw == "female") return VoiceGender(female);
    if (raw == "male") return VoiceGender(male);
    return std::nullopt;
}

std::string_view VoiceGender::rawValue() const noexcept { return value_ == female ? "female" : "male"; }

std::string_view VoiceGender::sectionTitle() const noexcept { return value_ == female ? "Female" : "Male"; }

const std::vector<std::string>& VoiceCatalog::builtinStyleIDs() {
    static const std::vector<std::string> ids{"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"};
    return ids;
}

const std::map<std::string, VoicePersona, std::less<>>& VoiceCatalog::personas() {
    static const std::map<std::string, VoicePersona, std::less<>> table{
        {"F1", {"Clara", "Balanced and warm", VoiceGender::female}},
        {"F2", {"Chloe", "Bright and lively", VoiceGender::female}},
        {"F3", {"Elena", "Soft and subdued", VoiceGender::female}},
        {"F4", {"Maya", "Crisp and expressive", VoiceGender::female}},
        {"F5", {"Nora", "Deep and smooth", VoiceGender::female}},
        {"M1", {"Julian", "Resonant and confident", VoiceGender::male}},
        {"M2", {"Marcus", "Steady and grounded", VoiceGender::male}},
        {"M3", {"Liam", "Casual and clear", VoiceGender::male}},
        {"M4", {"Oliver", "Light and gentle", VoiceGender::male}},
        {"M5", {"Ethan", "Deep and even", VoiceGender::male}},
    };
    return table;
}

std::optional<VoicePersona> VoiceCatalog::persona(std::string_view voiceID) {
    const auto& table = personas();
    if (auto it = table.find(voiceID); it != table.end()) return it->second;
    // The ids are ASCII, so ASCII upper case finds every one that can match.
    std::string upper(voiceID);
    for (auto& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (auto it = table.find(upper); it != table.end()) return it->second;
    return std::nullopt;
}

std::string VoiceCatalog::hudName(std::optional<std::string_view> voiceID) {
    if (voiceID) {
        if (auto found = persona(*voiceID)) return found->givenName;
    }
    return "Reading";
}

} // namespace voxlet
