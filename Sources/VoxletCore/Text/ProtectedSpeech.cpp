#include "VoxletCore/Text/TextNormalizer.hpp"

namespace voxlet::TextNormalizer {

namespace {
constexpr std::string_view kOpen = "\xEE\x80\x80";   // U+E000
constexpr std::string_view kClose = "\xEE\x80\x81";  // U+E001
} // namespace

std::string ProtectedSpeech::protect(std::string piece) {
    std::string placeholder(kOpen);
    placeholder += std::to_string(segments.size());
    placeholder += kClose;
    segments.push_back(std::move(piece));
    return placeholder;
}

// The closing mark ends every index, so one left-to-right scan finds each
// placeholder whole; the pieces come from input that has no private-use
// marks left, so a restored piece never holds a placeholder of its own.
std::string ProtectedSpeech::restore(std::string_view text) const {
    if (segments.empty()) return std::string(text);
    std::string result;
    result.reserve(text.size());
    std::size_t offset = 0;
    while (offset < text.size()) {
        const std::size_t open = text.find(kOpen, offset);
        if (open == std::string_view::npos) break;
        std::size_t cursor = open + kOpen.size();
        std::size_t index = 0;
        bool digits = false;
        bool overflow = false;
        while (cursor < text.size() && text[cursor] >= '0' && text[cursor] <= '9') {
            if (index > segments.size()) overflow = true;
            index = index * 10 + static_cast<std::size_t>(text[cursor] - '0');
            digits = true;
            ++cursor;
        }
        if (digits && !overflow && index < segments.size() && text.substr(cursor, kClose.size()) == kClose) {
            result.append(text.substr(offset, open - offset));
            result.append(segments[index]);
            offset = cursor + kClose.size();
        } else {
            result.append(text.substr(offset, cursor - offset));
            offset = cursor;
        }
    }
    result.append(text.substr(offset));
    return result;
}

} // namespace voxlet::TextNormalizer
