#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Platform/FileManagerProviding.hpp"
#include "VoxletCore/Models/Style.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace voxlet {

// A loaded voice style: the voice id and its two tensors, owned by the style
// and shared with every Style made from it.
struct VOXLET_CORE_EXPORT VoiceStyle {
    std::string name;
    OrtFloatTensor styleTTL;
    OrtFloatTensor styleDP;

    Style ortStyle() const { return Style(styleTTL, styleDP); }

    // The largest voice-style file read for an id without an expected size.
    static constexpr std::int64_t maximumUncheckedSize = std::int64_t{16} << 20;

    // Reads and parses a voice-style file. An id that VoiceIdentifier
    // refuses fails first (domain "VoiceStyle", code 3, "Voice style
    // missing"). A built-in voice whose file has another size than expected
    // is refused before its JSON is read (code 2), any other voice whose
    // file is larger than maximumUncheckedSize too (code 4); a file that cannot be opened or read fails with
    // std::filesystem::filesystem_error carrying the system's error.
    static VoiceStyle load(std::string_view name, const std::filesystem::path& file,
                           FileManagerProviding& fileManager = liveFileManager());
    // Decodes file contents (DecodingError) and builds the two tensors
    // (voxlet::Error of domain "VoiceStyle" when the values do not fit the
    // shape).
    static VoiceStyle parse(std::string_view data, std::string_view name);
};

} // namespace voxlet
