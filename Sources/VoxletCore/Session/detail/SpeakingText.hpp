#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace voxlet::speaking_detail {

// The first `count` characters (grapheme clusters) of a text, for titles
// and log lines; only the text's beginning is examined.
std::string characterPrefix(std::string_view text, std::size_t count);

// The voice-style file of a voice id under the models folder.
std::filesystem::path voiceStyleFile(const std::filesystem::path& modelsFolder, const std::string& id);

} // namespace voxlet::speaking_detail
