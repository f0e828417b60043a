/*
 * Turns text into its Unicode NFD form, so that strings which differ only in how their characters
 * are composed share a key or compare equal; pure ASCII skips ICU, and text that is invalid UTF-8
 * or fails to normalize keeps its own bytes as its key.
 */
#include "OrgCore/Tree/detail/OrgStrings.hpp"

#include "Base/UTF8.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>

namespace voxlet::org::detail {

namespace {

bool isASCII(std::string_view text) noexcept {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

bool normalizedNFD(std::string_view text, std::string& out) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || nfd == nullptr) return false;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    nfd->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                       status);
    return U_SUCCESS(status);
}

} // namespace

std::string canonicalKey(std::string_view text) {
    std::string out;
    if (isASCII(text) || !isValidUTF8(text) || !normalizedNFD(text, out)) return std::string(text);
    return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // An ASCII text is its own canonical form.
    if (isASCII(a) && isASCII(b)) return false;
    // With only one side ASCII the texts can still match: the Kelvin sign U+212A normalizes to a
    // plain K.
    if (!isValidUTF8(a) || !isValidUTF8(b)) return false;
    std::string na;
    std::string nb;
    if (!normalizedNFD(a, na) || !normalizedNFD(b, nb)) return false;
    return na == nb;
}

} // namespace voxlet::org::detail
