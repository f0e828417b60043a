#include "VoxletCore/Extensions/detail/JSONReading.hpp"

#include <cmath>
#include <limits>

namespace voxlet::json {

Value parse(std::string_view text) {
    try {
        return Value::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error& error) {
        throw DecodingError::dataCorrupted("", std::string("The given data was not valid JSON: ") + error.what());
    }
}

const Value* optionalMember(const Value& object, const std::string& key, const std::string& path) {
    if (!object.is_object()) {
        throw DecodingError::typeMismatch(path, "an object");
    }
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

const Value& member(const Value& object, const std::string& key, const std::string& path) {
    const Value* found = optionalMember(object, key, path);
    if (found == nullptr) {
        throw DecodingError::keyNotFound(path, key);
    }
    return *found;
}

std::string string(const Value& value, const std::string& path) {
    if (!value.is_string()) {
        throw DecodingError::typeMismatch(path, "a string");
    }
    return value.get<std::string>();
}

bool boolean(const Value& value, const std::string& path) {
    if (!value.is_boolean()) {
        throw DecodingError::typeMismatch(path, "a Boolean");
    }
    return value.get<bool>();
}

std::int64_t int64(const Value& value, const std::string& path) {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(unsignedValue);
        }
    } else if (value.is_number_float()) {
        const double number = value.get<double>();
        // 2^63 is the first double outside the range; -2^63 is inside.
        if (std::isfinite(number) && std::floor(number) == number && number >= -9223372036854775808.0 &&
            number < 9223372036854775808.0) {
            return static_cast<std::int64_t>(number);
        }
    }
    throw DecodingError::typeMismatch(path, "a 64-bit integer");
}

float float32(const Value& value, const std::string& path) {
    if (value.is_number()) {
        const double number = value.get<double>();
        if (std::isfinite(number) && std::fabs(number) <= std::numeric_limits<float>::max()) {
            return static_cast<float>(number);
        }
    }
    throw DecodingError::typeMismatch(path, "a 32-bit float");
}

const Value& array(const Value& value, const std::string& path) {
    if (!value.is_array()) {
        throw DecodingError::typeMismatch(path, "an array");
    }
    return value;
}

std::string joinPath(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
}

std::string joinPath(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

} // namespace voxlet::json
