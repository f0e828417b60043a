#include "VoxletCore/Models/VoiceStyle.hpp"

#include "Base/Error.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Synthesis/VoiceStyleData.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace voxlet {

VoiceStyle VoiceStyle::load(std::string_view name, const std::filesystem::path& file) {
    const auto size = std::filesystem::file_size(file); // throws filesystem_error (missing, no permission)
    const auto& expectedSizes = Constants::Models::voiceSizes();
    if (auto expected = expectedSizes.find(name); expected != expectedSizes.end()) {
        if (static_cast<std::int64_t>(size) != expected->second) {
            throw Error("VoiceStyle", 2,
                        "Voice style " + std::string(name) + " size " + std::to_string(size) +
                            " does not match Supertonic 3 expected " + std::to_string(expected->second) +
                            " (outdated non-v3; ~420KB vs ~292KB)");
        }
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::filesystem::filesystem_error("Cannot read the voice style", file,
                                                std::error_code(errno, std::generic_category()));
    }
    const std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw std::filesystem::filesystem_error("Cannot read the voice style", file,
                                                std::make_error_code(std::errc::io_error));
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
