#include "VoxletCore/Models/VoiceInfo.hpp"

#include "Base/UTF8.hpp"
#include "VoxletCore/Extensions/WhitespaceTrimming.hpp"
#include "VoxletCore/Extensions/detail/JSONReading.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace voxlet {

namespace {

icu::UnicodeString lowered(std::string_view text) {
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toLower(icu::Locale::getDefault());
    return unicode;
}

bool containsIgnoringCase(std::string_view haystack, const icu::UnicodeString& loweredNeedle) {
    return lowered(haystack).indexOf(loweredNeedle) >= 0;
}

} // namespace

std::string VoiceInfo::displayName() const {
    auto persona = VoiceCatalog::persona(name);
    return persona ? persona->givenName : name;
}

std::optional<std::string> VoiceInfo::descriptor() const {
    auto persona = VoiceCatalog::persona(name);
    if (!persona) {
        return std::nullopt;
    }
    return persona->descriptor;
}

std::optional<VoiceGender> VoiceInfo::gender() const {
    if (auto persona = VoiceCatalog::persona(name)) {
        return persona->gender;
    }
    // The id in upper case: a first character and at least one more, every
    // further one numeric (in Unicode's sense, as in "F2" or "M١").
    auto upper = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    upper.toUpper(icu::Locale::getDefault());
    if (upper.countChar32() < 2) {
        return std::nullopt;
    }
    const UChar32 first = upper.char32At(0);
    for (int32_t i = upper.moveIndex32(0, 1); i < upper.length(); i = upper.moveIndex32(i, 1)) {
        if (u_getIntPropertyValue(upper.char32At(i), UCHAR_NUMERIC_TYPE) == U_NT_NONE) {
            return std::nullopt;
        }
    }
    if (first == 'F') {
        return VoiceGender::female;
    }
    if (first == 'M') {
        return VoiceGender::male;
    }
    return std::nullopt;
}

bool VoiceInfo::matchesSearch(std::string_view query) const {
    const std::string_view trimmed = trimmedWhitespaceAndNewlines(query);
    if (trimmed.empty()) {
        return true;
    }
    const auto needle = lowered(trimmed);
    if (containsIgnoringCase(name, needle)) {
        return true;
    }
    const auto persona = VoiceCatalog::persona(name);
    if (containsIgnoringCase(persona ? persona->givenName : name, needle)) {
        return true;
    }
    if (persona && containsIgnoringCase(persona->descriptor, needle)) {
        return true;
    }
    if (const auto voiceGender = gender()) {
        return containsIgnoringCase(*voiceGender == VoiceGender::female ? "Female" : "Male", needle);
    }
    return false;
}

std::string VoiceInfo::encode() const { return json::Value{{"name", name}}.dump(); }

VoiceInfo VoiceInfo::decode(std::string_view text) {
    const auto document = json::parse(text);
    return VoiceInfo(json::string(json::member(document, "name", ""), "name"));
}

} // namespace voxlet
