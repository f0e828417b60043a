#pragma once

#include "VoxletCore/Export.hpp"

// Helpers for reading outside JSON with nlohmann::json: every failure is a
// DecodingError that names where it happened. A private header: for the
// core's .cpp files and its own tests only (nlohmann::json is a private
// dependency).

#include "VoxletCore/Extensions/DecodingError.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace voxlet::json {

using Value = nlohmann::json;

// Parses a whole document. nlohmann's parser and destructor are iterative,
// so deep nesting cannot overflow the stack.
VOXLET_CORE_EXPORT Value parse(std::string_view text);

// The member `key` of an object; keyNotFound when missing, typeMismatch when
// `object` is not an object.
VOXLET_CORE_EXPORT const Value& member(const Value& object, const std::string& key, const std::string& path);
// The member or nullptr when absent (or null).
VOXLET_CORE_EXPORT const Value* optionalMember(const Value& object, const std::string& key, const std::string& path);

VOXLET_CORE_EXPORT std::string string(const Value& value, const std::string& path);
VOXLET_CORE_EXPORT bool boolean(const Value& value, const std::string& path);
// A JSON number that is a whole number within the signed 64-bit range.
VOXLET_CORE_EXPORT std::int64_t int64(const Value& value, const std::string& path);
// A JSON number that fits a finite 32-bit float.
VOXLET_CORE_EXPORT float float32(const Value& value, const std::string& path);
VOXLET_CORE_EXPORT const Value& array(const Value& value, const std::string& path);

// "a.b" / "[3]" joined onto a coding path.
VOXLET_CORE_EXPORT std::string joinPath(const std::string& path, const std::string& key);
VOXLET_CORE_EXPORT std::string joinPath(const std::string& path, std::size_t index);

} // namespace voxlet::json
