#include "VoxletCore/Models/VoiceStyle.hpp"

#include "Base/Error.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Models/VoiceIdentifier.hpp"
#include "VoxletCore/Models/VoiceStyleData.hpp"

#include <system_error>

namespace voxlet {

VoiceStyle VoiceStyle::load(std::string_view name, const std::filesystem::path& file,
                            FileManagerProviding& fileManager) {
    // The id names the file and the voice everywhere after this; one that
    // could leave the voice folder, or no id at all, is no voice.
    if (!VoiceIdentifier::isValid(name)) throw Error("VoiceStyle", 3, "Voice style missing");
    std::string contents;
    try {
        const auto handle = fileManager.openForReading(file);
        const std::int64_t size = handle->size();
        const auto& expectedSizes = Constants::Models::voiceSizes();
        if (auto expected = expectedSizes.find(name); expected != expectedSizes.end()) {
            if (size != expected->second) {
                throw Error("VoiceStyle", 2,
                            "Voice style " + std::string(name) + " size " + std::to_string(size) +
                                " does not match Supertonic 3 expected " + std::to_string(expected->second) +
                                " (outdated non-v3; ~420KB vs ~292KB)");
            }
        } else if (size > maximumUncheckedSize) {
            // A voice of our own has no expected size; a real one is some
            // hundred kilobytes, so a far larger file is not read into memory.
            throw Error("VoiceStyle", 4,
                        "Voice style " + std::string(name) + " size " + std::to_string(size) + " exceeds " +
                            std::to_string(maximumUncheckedSize) + " bytes");
        }
        contents.resize(static_cast<std::size_t>(size));
        contents.resize(handle->read(contents.data(), contents.size()));
    } catch (const FileManagerError& error) {
        throw std::filesystem::filesystem_error("Cannot read the voice style", file,
                                                std::error_code(error.code(), std::generic_category()));
    }
    return parse(contents, name);
}

VoiceStyle VoiceStyle::parse(std::string_view data, std::string_view name) {
    const auto decoded = VoiceStyleData::decode(data);
    OrtFloatTensor ttl(decoded.styleTTL.flattenedValues(std::string(name) + " style_ttl"), decoded.styleTTL.dims);
    OrtFloatTensor dp(decoded.styleDP.flattenedValues(std::string(name) + " style_dp"), decoded.styleDP.dims);
    return VoiceStyle{std::string(name), std::move(ttl), std::move(dp)};
}

} // namespace voxlet
