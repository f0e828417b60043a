#include "VoxletCore/Session/detail/SpeakingText.hpp"

#include "VoxletCore/Text/TextScalars.hpp"

#include <algorithm>

namespace voxlet::speaking_detail {

std::string characterPrefix(std::string_view text, std::size_t count) {
    // A character is rarely longer than a few scalars; a window of 64 bytes
    // per character keeps the cost independent of the text's length.
    std::size_t window = std::min(text.size(), count * 64);
    while (window < text.size() && window > 0 && (static_cast<unsigned char>(text[window]) & 0xC0) == 0x80) --window;
    const std::string_view head = text.substr(0, window);
    text_detail::Graphemes graphemes;
    const auto boundaries = graphemes.boundaries(head);
    if (boundaries.size() <= count + 1) return std::string(head);
    return std::string(head.substr(0, boundaries[count]));
}

std::string titleOfChunks(const std::vector<std::string>& chunks, std::size_t count) {
    // Only as much text as `count` characters can take is joined.
    const std::size_t enough = count * 64;
    std::string joined;
    for (const auto& chunk : chunks) {
        for (const char c : chunk) {
            const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
            if (blank) {
                if (!joined.empty() && joined.back() != ' ') joined += ' ';
            } else {
                joined += c;
            }
        }
        if (!joined.empty() && joined.back() != ' ') joined += ' ';
        if (joined.size() >= enough) break;
    }
    while (!joined.empty() && joined.back() == ' ') joined.pop_back();
    std::string head = characterPrefix(joined, count);
    if (head.size() == joined.size() || joined[head.size()] == ' ') return head;
    const auto lastBlank = head.rfind(' ');
    if (lastBlank == std::string::npos) return head;
    head.resize(lastBlank);
    return head;
}

std::filesystem::path voiceStyleFile(const std::filesystem::path& modelsFolder, const std::string& id) {
    return modelsFolder / "models/supertonic/voice_styles" / (id + ".json");
}

} // namespace voxlet::speaking_detail
