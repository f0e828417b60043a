#include "VoxletCore/Extensions/detail/SimdJSON.hpp"

#include <string_view>

namespace voxlet::json {

bool readChecked(sj::value value, int depth) {
    sj::json_type type{};
    if (value.type().get(type)) return false;
    switch (type) {
    case sj::json_type::string: {
        std::string_view text;
        return !value.get_string().get(text);
    }
    case sj::json_type::number: {
        double number = 0;
        return !value.get_double().get(number);
    }
    case sj::json_type::boolean: {
        bool flag = false;
        return !value.get_bool().get(flag);
    }
    case sj::json_type::null: {
        bool isNull = false;
        return !value.is_null().get(isNull) && isNull;
    }
    case sj::json_type::array:
        return depth < 8 && eachElement(value, [&](sj::value element) { return readChecked(element, depth + 1); });
    case sj::json_type::object:
        return depth < 8 &&
               eachMember(value, [&](std::string_view, sj::value member) { return readChecked(member, depth + 1); });
    }
    return false;
}

} // namespace voxlet::json
