/*
 * Encodes Unicode scalars as UTF-8 strings; the slice overload encodes what its view covers.
 */
#include "OrgCore/ScalarSlice.hpp"

#include "OrgCore/OrgUtf8.hpp"

namespace voxlet::org {

std::string stringFromScalars(const ScalarSlice& slice) { return encodeUtf8(slice.view()); }

std::string stringFromScalars(std::u32string_view scalars) { return encodeUtf8(scalars); }

} // namespace voxlet::org
