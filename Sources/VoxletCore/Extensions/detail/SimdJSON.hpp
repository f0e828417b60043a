#pragma once

// simdjson's On-Demand API for the core's readers of JSON text (a private
// header: simdjson is a private dependency). On-Demand checks what it is
// asked to read, not what it skips, and does not bound nesting: a reader
// visits every value it accepts, opens no container it does not expect, and
// leaves anything else to its reference reader (nlohmann's), whose values
// and messages stand.

#include <simdjson.h>

#include "Base/LentParser.hpp"

#include <cstddef>
#include <string_view>
#include <utility>

namespace voxlet::json {

namespace sj = simdjson::ondemand;

// The readers here open a few levels at most (a voice style's three).
using SimdJSONText = LentParser<sj::parser, sj::document, simdjson::SIMDJSON_PADDING, 16, simdjson::OUT_OF_BOUNDS>;

// Each member of an object in order: read(key, value) reads the value whole
// and says whether it could. False at the first it could not, or a fault.
template <class Read>
bool eachMember(sj::object object, Read read) {
    for (auto member : object) {
        sj::field field;
        std::string_view key;
        if (std::move(member).get(field) || field.unescaped_key().get(key) || !read(key, field.value())) return false;
    }
    return true;
}

template <class Read>
bool eachMember(sj::value value, Read read) {
    sj::object object;
    return !value.get_object().get(object) && eachMember(object, read);
}

// Each element of an array in order, as eachMember.
template <class Read>
bool eachElement(sj::array array, Read read) {
    for (auto element : array) {
        sj::value value;
        if (element.get(value) || !read(value)) return false;
    }
    return true;
}

template <class Read>
bool eachElement(sj::value value, Read read) {
    sj::array array;
    return !value.get_array().get(array) && eachElement(array, read);
}

// A value a reader does not need (an unknown member), read all the same so
// that nothing unchecked passes; false for a fault, and for containers
// nested deeper than a few levels, which are left to the reference reader.
bool readChecked(sj::value value, int depth = 0);

} // namespace voxlet::json
