#pragma once

namespace voxlet::app::detail {

// One address per type, to key tables and ids by type. std::type_index is not
// enough: clang names a type of an unnamed namespace alike in every file, and
// libstdc++'s type_info then takes two files' `CancelID` for one type. A type
// of an unnamed namespace gets one key per file, any other type one for the
// whole process.
using TypeKey = const void*;

template <class T>
TypeKey typeKey() noexcept {
    static const char key = 0;
    return &key;
}

} // namespace voxlet::app::detail
