#include "OrgCore/Parser/detail/ScalarSlice.hpp"

#include "Base/UTF8.hpp"

namespace voxlet::org {

std::string stringFromScalars(const ScalarSlice& slice) { return encodeUTF8(slice.view()); }

std::string stringFromScalars(std::u32string_view scalars) { return encodeUTF8(scalars); }

} // namespace voxlet::org
