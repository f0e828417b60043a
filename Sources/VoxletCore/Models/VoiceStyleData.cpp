#include "VoxletCore/Models/VoiceStyleData.hpp"

#include "Base/Error.hpp"
#include "VoxletCore/Extensions/detail/JSONReading.hpp"
#include "VoxletCore/Extensions/detail/SimdJSON.hpp"
#include "Base/JSONNumber.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <limits>
#include <optional>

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

// The file read with simdjson, in the shape the exporter writes: the two
// tensors, each of data, dims and type. Absent for anything else (a fault, a
// missing or null member, a value of another type, a member holding a
// container it does not know): the reader above then reads the text, and
// its verdict and message stand. Every value is read, none skipped, so
// nothing unchecked passes.
namespace fast {

namespace sj = json::sj;

bool number(sj::value value, float& out) {
    const std::string_view token = value.raw_json_token();
    double parsed = 0;
    if (value.get_double().get(parsed)) return false;
    const auto read = jsonNumberValue(token, parsed);
    if (!read) return false;
    double number = *read;
    // An integer is the reference's exact value: -0 is 0.
    if (number == 0 && std::signbit(number) && token.find_first_of(".eE") == std::string_view::npos) number = 0;
    if (!std::isfinite(number) || std::fabs(number) > std::numeric_limits<float>::max()) return false;
    out = static_cast<float>(number);
    return true;
}

bool data(sj::value value, std::vector<std::vector<std::vector<float>>>& out) {
    out.clear();
    return json::eachElement(value, [&](sj::value middle) {
        auto& rows = out.emplace_back();
        return json::eachElement(middle, [&](sj::value inner) {
            auto& values = rows.emplace_back();
            return json::eachElement(inner, [&](sj::value item) { return number(item, values.emplace_back()); });
        });
    });
}

bool dims(sj::value value, std::vector<std::int64_t>& out) {
    out.clear();
    return json::eachElement(value, [&](sj::value item) {
        sj::number_type kind{};
        std::int64_t dim = 0;
        if (item.get_number_type().get(kind) || kind != sj::number_type::signed_integer || item.get_int64().get(dim)) {
            return false;
        }
        out.push_back(dim);
        return true;
    });
}

bool component(sj::value value, VoiceStyleComponent& out) {
    bool hasData = false;
    bool hasDims = false;
    bool hasType = false;
    const bool read = json::eachMember(value, [&](std::string_view key, sj::value inner) {
        if (key == "data") return hasData = data(inner, out.data);
        if (key == "dims") return hasDims = dims(inner, out.dims);
        if (key == "type") {
            std::string_view type;
            if (inner.get_string().get(type)) return false;
            out.type = std::string(type);
            return hasType = true;
        }
        return json::readChecked(inner);
    });
    return read && hasData && hasDims && hasType;
}

std::optional<VoiceStyleData> decode(std::string_view text) {
    if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) return std::nullopt;  // a byte order mark
    json::SimdJSONText reading(text);
    if (!reading.opened()) return std::nullopt;
    sj::object root;
    if (reading.document().get_object().get(root)) return std::nullopt;
    VoiceStyleData style;
    bool hasTTL = false;
    bool hasDP = false;
    const bool read = json::eachMember(root, [&](std::string_view key, sj::value value) {
        if (key == "style_ttl") return hasTTL = component(value, style.styleTTL);
        if (key == "style_dp") return hasDP = component(value, style.styleDP);
        return json::readChecked(value);
    });
    if (!read) return std::nullopt;
    if (!hasTTL || !hasDP || !reading.atEnd()) return std::nullopt;
    return style;
}

} // namespace fast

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
    if (auto style = fast::decode(text)) return std::move(*style);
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
