#include "VoxletCore/Models/VoiceStyleData.hpp"

#include "Base/Error.hpp"
#include "VoxletCore/Extensions/detail/JSONReading.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace voxlet {

namespace {

VoiceStyleComponent decodeComponent(const json::Value& object, const std::string& path) {
    VoiceStyleComponent component;
    const std::string dataPath = json::joinPath(path, "data");
    const auto& outer = json::array(json::member(object, "data", path), dataPath);
    component.data.reserve(outer.size());
    for (std::size_t i = 0; i < outer.size(); ++i) {
        const std::string middlePath = json::joinPath(dataPath, i);
        const auto& middle = json::array(outer[i], middlePath);
        auto& rows = component.data.emplace_back();
        rows.reserve(middle.size());
        for (std::size_t j = 0; j < middle.size(); ++j) {
            const std::string innerPath = json::joinPath(middlePath, j);
            const auto& inner = json::array(middle[j], innerPath);
            auto& values = rows.emplace_back();
            values.reserve(inner.size());
            for (std::size_t k = 0; k < inner.size(); ++k) {
                values.push_back(json::float32(inner[k], json::joinPath(innerPath, k)));
            }
        }
    }
    const std::string dimsPath = json::joinPath(path, "dims");
    const auto& dims = json::array(json::member(object, "dims", path), dimsPath);
    for (std::size_t i = 0; i < dims.size(); ++i) {
        component.dims.push_back(json::int64(dims[i], json::joinPath(dimsPath, i)));
    }
    component.type = json::string(json::member(object, "type", path), json::joinPath(path, "type"));
    return component;
}

json::Value encodeComponent(const VoiceStyleComponent& component) {
    return json::Value{{"data", component.data}, {"dims", component.dims}, {"type", component.type}};
}

[[noreturn]] void refuse(std::string_view what, const std::string& why) {
    throw Error("VoiceStyle", 3, fmt::format("Voice style {}: {}", what, why));
}

} // namespace

std::vector<float> VoiceStyleComponent::flattenedValues(std::string_view what) const {
    std::int64_t expected = 1;
    for (const std::int64_t dim : dims) {
        if (dim < 0) {
            refuse(what, fmt::format("dims [{}] hold a negative size", fmt::join(dims, ", ")));
        }
        if (__builtin_mul_overflow(expected, dim, &expected)) {
            refuse(what, fmt::format("dims [{}] describe more values than can exist", fmt::join(dims, ", ")));
        }
    }
    std::size_t count = 0;
    for (const auto& rows : data) {
        if (rows.size() != data.front().size()) {
            refuse(what, "the data's rows differ in length");
        }
        for (const auto& values : rows) {
            if (values.size() != data.front().front().size()) {
                refuse(what, "the data's innermost arrays differ in length");
            }
            count += values.size();
        }
    }
    if (static_cast<std::uint64_t>(expected) != count) {
        refuse(what, fmt::format("dims [{}] need {} values, the data holds {}", fmt::join(dims, ", "), expected, count));
    }
    std::vector<float> flat;
    flat.reserve(count);
    for (const auto& rows : data) {
        for (const auto& values : rows) {
            flat.insert(flat.end(), values.begin(), values.end());
        }
    }
    return flat;
}

VoiceStyleData VoiceStyleData::decode(std::string_view text) {
    const auto document = json::parse(text);
    VoiceStyleData style;
    style.styleTTL = decodeComponent(json::member(document, "style_ttl", ""), "style_ttl");
    style.styleDP = decodeComponent(json::member(document, "style_dp", ""), "style_dp");
    return style;
}

std::string VoiceStyleData::encode() const {
    return json::Value{{"style_ttl", encodeComponent(styleTTL)}, {"style_dp", encodeComponent(styleDP)}}.dump();
}

} // namespace voxlet
