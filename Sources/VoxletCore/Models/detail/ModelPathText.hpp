#pragma once

// The text helpers the model store's parts share for catalogue paths.

#include <string>
#include <string_view>

namespace voxlet::detail {

inline bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

inline bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// `text` with every `from` replaced by `to`, scanning once from the front.
inline std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

// "models/supertonic/voice_styles/": where the voice style files live.
inline constexpr std::string_view voiceStylePrefix = "models/supertonic/voice_styles/";

} // namespace voxlet::detail
