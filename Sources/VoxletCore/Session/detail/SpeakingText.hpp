#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::speaking_detail {

// The first `count` characters (grapheme clusters) of a text, for titles
// and log lines; only the text's beginning is examined.
std::string characterPrefix(std::string_view text, std::size_t count);

// A reading's title: the first words of its prepared chunks (so no markup),
// runs of white space as one space, at most `count` characters and cut
// after a whole word (a first word longer than that is cut at `count`).
std::string titleOfChunks(const std::vector<std::string>& chunks, std::size_t count);

// The voice-style file of a voice id under the models folder.
std::filesystem::path voiceStyleFile(const std::filesystem::path& modelsFolder, const std::string& id);

} // namespace voxlet::speaking_detail
